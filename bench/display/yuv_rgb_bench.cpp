// YUY2 to 24-bit RGB at 1920x1080: the GDI renderer's conversion beside libswscale's
// unscaled conversion with the same matrix and ranges, on the same picture, the sides taking
// turns in one run; then the DirectDraw blitter's conversion into BGRX at 704x576.
extern "C" {
#include <libswscale/swscale.h>
}

#include <cstdint>
#include <cstdio>
#include <vector>

#include "bench/interleaved.h"
#include "display/display_types.h"
#include "display/gdi_renderer.h"
#include "display/yuv_rgb.h"
#include "platform/window/scaling.h"

namespace {

constexpr int kWidth = 1920, kHeight = 1080;

std::vector<uint8_t> Picture() {
  std::vector<uint8_t> p(size_t{kWidth} * kHeight * 2);
  uint32_t s = 12345;
  for (auto& b : p) b = static_cast<uint8_t>((s = s * 1103515245 + 12345) >> 16);
  return p;
}

// What the DirectDraw blitter does per picture at a D1 camera's size: YUY2 704x576 into
// BGRX words, converted and scaled (here 1:1, and 704 to 1000 wide) in one pass, beside the
// two passes it made before (the whole picture into 24-bit RGB, then each destination
// pixel picked from it), and libswscale converting to BGR0 at 1:1 with point scaling.
bool FusedAt704(const std::vector<uint8_t>& big) {
  constexpr int w = 704, h = 576;
  const std::vector<uint8_t> src(big.begin(), big.begin() + w * h * 2);
  std::vector<uint32_t> out(size_t{1000} * 818);
  std::vector<uint8_t> rgb(size_t{w} * 3 * h);
  const kq::RECT whole{0, 0, w, h};
  SwsContext* ctx =
      sws_getContext(w, h, AV_PIX_FMT_YUYV422, w, h, AV_PIX_FMT_BGR0, SWS_POINT, nullptr, nullptr, nullptr);
  if (!ctx) return false;
  sws_setColorspaceDetails(ctx, sws_getCoefficients(SWS_CS_ITU601), 0, sws_getCoefficients(SWS_CS_ITU601), 1, 0,
                           1 << 16, 1 << 16);
  const uint8_t* srcPlanes[] = {src.data()};
  const int srcStrides[] = {w * 2};
  uint8_t* dstPlanes[] = {reinterpret_cast<uint8_t*>(out.data())};
  const int dstStrides[] = {w * 4};
  auto twoPasses = [&](int dw, int dh) {
    kq::ConvertYuvToRgb24(kq::kFourCCYuy2, rgb.data(), w * 3, src.data(), h, w, kq::kMatrixBt601);
    for (int y = 0; y < dh; ++y) {
      const uint8_t* line = rgb.data() + size_t(kq::plat::NearestSource(0, y, h, dh)) * w * 3;
      for (int x = 0; x < dw; ++x) {
        const uint8_t* p = line + size_t(kq::plat::NearestSource(0, x, w, dw)) * 3;
        out[size_t(y) * dw + x] = uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16;
      }
    }
  };
  std::vector<kq::bench::Side> sides(5);
  sides[0].name = "one pass, 1:1";
  sides[0].once = [&] {
    kq::ConvertYuvToBgrxScaled(kq::kFourCCYuy2, src.data(), w, h, kq::kMatrixBt601, whole, w, h, whole, out.data(), w);
  };
  sides[1].name = "two passes, 1:1";
  sides[1].once = [&] { twoPasses(w, h); };
  sides[2].name = "libswscale BGR0, 1:1";
  sides[2].once = [&] { sws_scale(ctx, srcPlanes, srcStrides, 0, h, dstPlanes, dstStrides); };
  sides[3].name = "one pass, onto 1000x818";
  sides[3].once = [&] {
    const kq::RECT dest{0, 0, 1000, 818};
    kq::ConvertYuvToBgrxScaled(kq::kFourCCYuy2, src.data(), w, h, kq::kMatrixBt601, whole, 1000, 818, dest, out.data(),
                               1000);
  };
  sides[4].name = "two passes, onto 1000x818";
  sides[4].once = [&] { twoPasses(1000, 818); };
  kq::bench::RunInterleaved("yuy2_to_bgrx 704x576", "pictures", sides, {{0, 1}, {0, 2}, {3, 4}});
  sws_freeContext(ctx);
  return true;
}

}  // namespace

int main() {
  const std::vector<uint8_t> src = Picture();
  const int pitch = static_cast<int>(kq::CGdi::RgbPitch(kWidth));
  std::vector<uint8_t> ours(size_t(pitch) * kHeight), ref(ours.size());
  SwsContext* ctx = sws_getContext(kWidth, kHeight, AV_PIX_FMT_YUYV422, kWidth, kHeight, AV_PIX_FMT_BGR24, SWS_POINT,
                                   nullptr, nullptr, nullptr);
  if (!ctx) {
    std::fprintf(stderr, "no swscale context\n");
    return 1;
  }
  // The same matrix as the module uses at this size, limited range in and full range out.
  sws_setColorspaceDetails(ctx, sws_getCoefficients(SWS_CS_ITU709), 0, sws_getCoefficients(SWS_CS_ITU709), 1, 0,
                           1 << 16, 1 << 16);
  const uint8_t* srcPlanes[] = {src.data()};
  const int srcStrides[] = {kWidth * 2};
  uint8_t* dstPlanes[] = {ref.data()};
  const int dstStrides[] = {pitch};

  std::vector<kq::bench::Side> sides(2);
  sides[0].name = "ours";
  sides[0].once = [&] {
    kq::ConvertYuvToRgb24(kq::kFourCCYuy2, ours.data(), pitch, src.data(), kHeight, kWidth, kq::kMatrixBt709);
  };
  sides[1].name = "libswscale";
  sides[1].once = [&] { sws_scale(ctx, srcPlanes, srcStrides, 0, kHeight, dstPlanes, dstStrides); };
  kq::bench::RunInterleaved("yuy2_to_rgb24 1920x1080", "pictures", sides, {{0, 1}});
  sws_freeContext(ctx);
  return FusedAt704(src) ? 0 : 1;
}
