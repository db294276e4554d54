// Planar 4:2:0 to packed YUY2: the module's converter beside libswscale's point sampling
// on one thread, at the picture sizes cameras send.
#include <vector>

#include "bench/ratio_reporter.h"
#include "player/companion.h"

extern "C" {
#include <libswscale/swscale.h>
}

namespace {

struct Picture {
  int w, h;
  std::vector<uint8_t> y, cb, cr, out;
  Picture(int width, int height)
      : w(width),
        h(height),
        y(size_t(w) * h, 90),
        cb(size_t(w / 2) * (h / 2), 120),
        cr(cb.size(), 140),
        out(size_t(w) * h * 2) {}
};

void Ours(benchmark::State& state) {
  kq::LoadCompanionFunctions(nullptr);
  Picture p(int(state.range(0)), int(state.range(1)));
  for (auto _ : state) {
    kq::CompanionYv12ToYuyv(p.out.data(), p.w, p.y.data(), p.cb.data(), p.cr.data(), p.w, p.w / 2, p.w, p.h);
    benchmark::DoNotOptimize(p.out.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(p.out.size()));
}

void Ref(benchmark::State& state) {
  Picture p(int(state.range(0)), int(state.range(1)));
  SwsContext* sws =
      sws_getContext(p.w, p.h, AV_PIX_FMT_YUV420P, p.w, p.h, AV_PIX_FMT_YUYV422, SWS_POINT, nullptr, nullptr, nullptr);
  const uint8_t* src[3] = {p.y.data(), p.cb.data(), p.cr.data()};
  const int srcStride[3] = {p.w, p.w / 2, p.w / 2};
  uint8_t* dst[1] = {p.out.data()};
  const int dstStride[1] = {p.w * 2};
  for (auto _ : state) {
    sws_scale(sws, src, srcStride, 0, p.h, dst, dstStride);
    benchmark::DoNotOptimize(p.out.data());
  }
  sws_freeContext(sws);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(p.out.size()));
}

void Sizes(benchmark::internal::Benchmark* b) { b->Args({352, 288})->Args({704, 576})->Args({1920, 1080}); }

BENCHMARK(Ours)->Name("yuv420_to_yuy2/ours")->Apply(Sizes);
BENCHMARK(Ref)->Name("yuv420_to_yuy2/ref")->Apply(Sizes);

}  // namespace

int main(int argc, char** argv) { return kq::bench::RunWithRatios(argc, argv); }
