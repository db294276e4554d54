// YUY2 to 24-bit RGB at 1920x1080: the GDI renderer's conversion beside libswscale's
// unscaled conversion with the same matrix and ranges, on the same picture, the sides taking
// turns in one run.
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

namespace {

constexpr int kWidth = 1920, kHeight = 1080;

std::vector<uint8_t> Picture() {
  std::vector<uint8_t> p(size_t{kWidth} * kHeight * 2);
  uint32_t s = 12345;
  for (auto& b : p) b = static_cast<uint8_t>((s = s * 1103515245 + 12345) >> 16);
  return p;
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
  return 0;
}
