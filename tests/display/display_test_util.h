// Pictures and windows the display tests share.
#pragma once

#include <cstdint>
#include <vector>

#include "display/display_types.h"
#include "display/yuv_rgb.h"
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

// Owns a layer window for the length of a test.
struct TestWindow {
  HWND hwnd;
  TestWindow(int32_t w, int32_t h, bool visible = true) : hwnd(plat::CreateMemoryWindow(w, h, visible)) {}
  ~TestWindow() { plat::DestroyWindow(hwnd); }
  operator HWND() const { return hwnd; }
};

}  // namespace kq::test
