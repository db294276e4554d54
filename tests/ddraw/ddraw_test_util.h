// Pictures of every FourCC, what the module's own converter makes of them, and a clean
// slate of the DirectDraw layer for each test.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "display/ddraw_renderer.h"
#include "display/display_test_util.h"
#include "display/fourcc.h"
#include "display/yuv_rgb.h"
#include "platform/d3d9/d3d9.h"
#include "platform/ddraw/ddraw.h"
#include "platform/window/window.h"

namespace kq::test {

// A picture as BGRX words, rows of its width.
struct Image {
  int32_t width = 0, height = 0;
  std::vector<uint32_t> px;
  uint32_t At(int32_t x, int32_t y) const { return px[size_t(y) * width + x]; }
};

// The BT.601 conversion of a picture by the module's converter.
inline Image Converted(uint32_t fourcc, uint16_t w, uint16_t h, const std::vector<uint8_t>& bytes) {
  return Image{w, h, Bt601Pixels(fourcc, w, h, bytes)};
}

// Rectangle r of img scaled to w x h by nearest neighbour: destination pixel x takes
// source column r.left + x * width(r) / w.
inline Image Scaled(const Image& img, RECT r, int32_t w, int32_t h) {
  Image out{w, h, std::vector<uint32_t>(size_t(w) * h)};
  const int64_t rw = r.right - r.left, rh = r.bottom - r.top;
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x)
      out.px[size_t(y) * w + x] =
          img.At(int32_t(plat::NearestSource(r.left, x, rw, w)), int32_t(plat::NearestSource(r.top, y, rh, h)));
  return out;
}

// The window's client pixels.
inline Image WindowImage(HWND hwnd) {
  Image img;
  img.px = WindowPixels(hwnd, &img.width);
  img.height = img.width ? static_cast<int32_t>(img.px.size() / img.width) : 0;
  return img;
}

// Part of a window's pixels: w x h from (x, y).
inline Image Crop(const Image& img, int32_t x, int32_t y, int32_t w, int32_t h) {
  Image out{w, h, {}};
  for (int32_t r = 0; r < h; ++r)
    for (int32_t c = 0; c < w; ++c) out.px.push_back(img.At(x + c, y + r));
  return out;
}

// How many pixels of two images of one size differ.
inline size_t Mismatches(const Image& a, const Image& b) {
  if (a.width != b.width || a.height != b.height) return SIZE_MAX;
  size_t n = 0;
  for (size_t i = 0; i < a.px.size(); ++i) n += a.px[i] != b.px[i];
  return n;
}

// The default desktop, and DirectDraw (converting with the module's converter, as the
// renderer has it) and Direct3D 9 without faults.
inline void ResetDisplayLayer() {
  RegisterDDrawConverter();
  plat::DDrawResetForTest();
  plat::SetD3D9FaultsForTest({});
  plat::SetMonitorsForTest({});
  plat::FailMonitorEnumerationForTest(false);
}

// A machine where Direct3D 9 cannot start (no EGL), so DirectDraw 7 is first in line.
inline void WithoutDirect3D9() {
  plat::D3D9Faults f;
  f.noEgl = true;
  plat::SetD3D9FaultsForTest(f);
}

// A machine without DirectDraw hardware: no DirectDraw object can be made.
inline void WithoutDirectDraw() { plat::DDrawFailForTest(plat::DDrawCall::kCreate, plat::DDERR_NODIRECTDRAWHW); }

// The renderer ids that KQ_WINDOW_GetRenderer reports.
constexpr uint32_t kDrawnByD3D9 = 1, kDrawnByDDraw = 2, kDrawnByGdi = 3;
inline uint32_t DrawnBy(HWND hwnd) { return plat::GetWindowRenderer(hwnd, nullptr); }

// Every test starts and ends with the display layer as it is by default.
class DDrawTest : public testing::Test {
 protected:
  void SetUp() override { Clean(); }
  void TearDown() override { Clean(); }
  static void Clean() { ResetDisplayLayer(); }
  static plat::HMONITOR Monitor(uintptr_t n) { return reinterpret_cast<plat::HMONITOR>(n); }
};

}  // namespace kq::test
