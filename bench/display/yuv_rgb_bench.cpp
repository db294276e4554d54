// YUY2 to 24-bit RGB at 1920x1080: the GDI renderer's conversion beside libswscale's
// unscaled conversion of the same picture, in one run. The ratio counter of the
// module's case is libswscale's time over ours (above 1 is faster).
#include <benchmark/benchmark.h>

extern "C" {
#include <libswscale/swscale.h>
}

#include <atomic>
#include <chrono>
#include <cstdint>
#include <vector>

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

std::atomic<double> g_swscaleNsPerPicture{0};

void BM_Swscale(benchmark::State& state) {
  const std::vector<uint8_t> src = Picture();
  const int pitch = static_cast<int>(kq::CGdi::RgbPitch(kWidth));
  std::vector<uint8_t> dst(size_t(pitch) * kHeight);
  SwsContext* ctx = sws_getContext(kWidth, kHeight, AV_PIX_FMT_YUYV422, kWidth, kHeight, AV_PIX_FMT_BGR24, SWS_POINT,
                                   nullptr, nullptr, nullptr);
  if (!ctx) {
    state.SkipWithError("no swscale context");
    return;
  }
  // The same matrix as the module uses at this size, limited range in and full range out.
  sws_setColorspaceDetails(ctx, sws_getCoefficients(SWS_CS_ITU709), 0, sws_getCoefficients(SWS_CS_ITU709), 1, 0,
                           1 << 16, 1 << 16);
  const uint8_t* srcPlanes[] = {src.data()};
  const int srcStrides[] = {kWidth * 2};
  uint8_t* dstPlanes[] = {dst.data()};
  const int dstStrides[] = {pitch};
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    sws_scale(ctx, srcPlanes, srcStrides, 0, kHeight, dstPlanes, dstStrides);
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  const std::chrono::duration<double, std::nano> spent = std::chrono::steady_clock::now() - start;
  sws_freeContext(ctx);
  state.SetItemsProcessed(state.iterations());
  if (state.iterations()) g_swscaleNsPerPicture = spent.count() / static_cast<double>(state.iterations());
}

void BM_ConvertYuvToRgb24(benchmark::State& state) {
  const std::vector<uint8_t> src = Picture();
  const int pitch = static_cast<int>(kq::CGdi::RgbPitch(kWidth));
  std::vector<uint8_t> dst(size_t(pitch) * kHeight);
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    kq::ConvertYuvToRgb24(kq::kFourCCYuy2, dst.data(), pitch, src.data(), kHeight, kWidth, kq::kMatrixBt709);
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  const std::chrono::duration<double, std::nano> spent = std::chrono::steady_clock::now() - start;
  state.SetItemsProcessed(state.iterations());
  if (state.iterations() && g_swscaleNsPerPicture > 0)
    state.counters["vs_swscale"] = g_swscaleNsPerPicture / (spent.count() / static_cast<double>(state.iterations()));
}

BENCHMARK(BM_Swscale)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ConvertYuvToRgb24)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
