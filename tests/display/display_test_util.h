// Pictures and windows the display tests share.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "display/display_types.h"
#include "display/fourcc.h"
#include "display/yuv_rgb.h"
#include "platform/d3d9/d3d9.h"
#include "platform/window/scaling.h"
#include "platform/window/window.h"

namespace kq::test {

// A YUY2 picture of one colour.
inline std::vector<uint8_t> Yuy2Fill(uint16_t w, uint16_t h, uint8_t y, uint8_t u, uint8_t v) {
  std::vector<uint8_t> p(size_t{w} * h * 2);
  for (size_t i = 0; i < p.size(); i += 4) {
    p[i] = y;
    p[i + 1] = u;
    p[i + 2] = y;
    p[i + 3] = v;
  }
  return p;
}

inline PictureDescriptor Describe(uint32_t fourcc, uint16_t w, uint16_t h, const std::vector<uint8_t>& bytes,
                                  uint32_t durationMs = 40) {
  PictureDescriptor d{};
  d.dwType = 3;
  d.dwFourCC = fourcc;
  d.wWidth = w;
  d.wHeight = h;
  d.pData = bytes.data();
  d.dwDataSize = static_cast<uint32_t>(bytes.size());
  d.dwDuration = durationMs;
  return d;
}

inline DisplayBlock Region(HWND hwnd) {
  DisplayBlock b{};
  b.dwType = 3;
  b.hWnd = hwnd;
  return b;
}

// BGRX word of what the converter makes of a colour.
inline uint32_t Bgrx(Bgr c) { return uint32_t{c.b} | uint32_t{c.g} << 8 | uint32_t{c.r} << 16; }

// The window's pixel at (x, y), or 0xFFFFFFFF when outside.
inline uint32_t PixelAt(HWND hwnd, int32_t x, int32_t y) {
  std::vector<uint32_t> px;
  int32_t w = 0, h = 0;
  if (!plat::ReadWindowPixels(hwnd, &px, &w, &h) || x < 0 || y < 0 || x >= w || y >= h) return 0xFFFFFFFFu;
  return px[size_t(y) * w + x];
}

// A picture of the format whose every byte is noise: colours of the whole range,
// clamped ones included.
inline std::vector<uint8_t> NoisePicture(uint32_t fourcc, uint16_t w, uint16_t h, uint32_t seed) {
  std::vector<uint8_t> p(PictureBytesNeeded(fourcc, w, h));
  for (auto& b : p) b = static_cast<uint8_t>((seed = seed * 1103515245 + 12345) >> 16);
  return p;
}

// The picture as the BT.601 converter makes it: BGRX words, top row first.
inline std::vector<uint32_t> Bt601Pixels(uint32_t fourcc, uint16_t w, uint16_t h, const std::vector<uint8_t>& bytes) {
  const int32_t pitch = 3 * w;
  std::vector<uint8_t> rgb(size_t(pitch) * h);
  std::vector<uint32_t> out(size_t{w} * h, 0xFFFFFFFFu);
  if (!ConvertYuvToRgb24(fourcc, rgb.data(), pitch, bytes.data(), h, w, kMatrixBt601)) return out;
  for (size_t i = 0; i < out.size(); ++i) out[i] = Bgrx(Bgr{rgb[3 * i], rgb[3 * i + 1], rgb[3 * i + 2]});
  return out;
}

// The source pixel every renderer shows in destination pixel d when `source` pixels are
// shown over `dest` pixels.
inline int32_t Nearest(int32_t d, int32_t source, int32_t dest) {
  return static_cast<int32_t>(plat::NearestSource(0, d, source, dest));
}

inline int ChannelDistance(uint32_t a, uint32_t b) {
  int most = 0;
  for (int shift = 0; shift < 24; shift += 8)
    most = std::max(most, std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF)));
  return most;
}

// Compares the `dest` rectangle of a window's pixels (rows of `stride` words) with the
// `source` rectangle of a reference picture (rows of `refWidth` words) scaled onto it by
// nearest neighbour; empty when every channel is within `tolerance`, else what differs.
inline std::string CompareScaled(const std::vector<uint32_t>& pixels, int32_t stride, RECT dest,
                                 const std::vector<uint32_t>& ref, int32_t refWidth, RECT source, int tolerance = 2) {
  std::ostringstream out;
  int bad = 0;
  const int32_t dw = dest.right - dest.left, dh = dest.bottom - dest.top;
  const int32_t sw = source.right - source.left, sh = source.bottom - source.top;
  for (int32_t y = 0; y < dh; ++y)
    for (int32_t x = 0; x < dw; ++x) {
      const uint32_t got = pixels[size_t(dest.top + y) * stride + dest.left + x];
      const uint32_t want = ref[size_t(source.top + Nearest(y, sh, dh)) * refWidth + source.left + Nearest(x, sw, dw)];
      if (ChannelDistance(got, want) > tolerance && bad++ < 3)
        out << std::hex << "(" << std::dec << x << "," << y << ") " << std::hex << got << " not " << want << "; ";
    }
  if (bad) out << std::dec << bad << " pixels differ";
  return out.str();
}

inline std::vector<uint32_t> WindowPixels(HWND hwnd, int32_t* width = nullptr) {
  std::vector<uint32_t> px;
  int32_t w = 0, h = 0;
  plat::ReadWindowPixels(hwnd, &px, &w, &h);
  if (width) *width = w;
  return px;
}

// Whether this machine gives the Direct3D 9 layer an OpenGL ES 3 context, in software
// (Mesa's llvmpipe under Xvfb) or not.
inline bool HaveD3D9() {
  plat::IDirect3D9* d3d = plat::Direct3DCreate9(plat::D3D_SDK_VERSION);
  if (!d3d) return false;
  d3d->Release();
  return true;
}
// Whether that GL is graphics hardware, so that Direct3D 9 draws without being asked for
// by name.
inline bool HaveHardwareD3D9() { return HaveD3D9() && !plat::D3D9SoftwareGl(); }
// The Direct3D 9 renderer takes a software GL when a user names it; its tests do so.
constexpr bool kSoftwareGlToo = true;

// Owns a layer window for the length of a test.
struct TestWindow {
  HWND hwnd;
  TestWindow(int32_t w, int32_t h, bool visible = true) : hwnd(plat::CreateMemoryWindow(w, h, visible)) {}
  ~TestWindow() { plat::DestroyWindow(hwnd); }
  operator HWND() const { return hwnd; }
};

}  // namespace kq::test
