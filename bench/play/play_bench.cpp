// Frames per second of a port playing a 1080p recording to its end with display off, as
// fast as its pacing allows (one frame per 5 ms pulse: at most 200 a second), beside
// libavcodec decoding the same pictures alone. The ratio printed at the end is the share of
// the decoder's speed that playing keeps; "pacing_bound" is the fraction of the pulse's
// 200 frames a second that the port reached.
#include <benchmark/benchmark.h>

#include <unistd.h>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "api/process.h"
#include "bench/play/bench_recording.h"
#include "bench/ratio_reporter.h"
#include "kqmux/chunk_stream.h"
#include "kqplay.h"
#include "player/companion.h"
#include "player/h264_decoder.h"

namespace {

constexpr int kFrames = 50;
constexpr double kPulsesPerSecond = 200.0;

using kq::bench::Recording;

const Recording& Get1080p() {
  static Recording r = kq::bench::WriteRecording("play_bench", 1920, 1080, kFrames, 25);
  return r;
}

std::atomic<int> g_pictures{0};
void KQ_STDCALL CountPicture(uint32_t, uint8_t*, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) {
  ++g_pictures;
}

void Report(benchmark::State& state) { state.SetItemsProcessed(int64_t(state.iterations()) * kFrames); }

// A port plays the file to its end: open, Play, every picture delivered, close.
void BM_PlayDisplayOff(benchmark::State& state) {
  const Recording& r = Get1080p();
  constexpr uint32_t kPort = 1;
  KQ_PLAY_EnableIndexThread(0);  // the scan would compete for the same cores
  for (auto _ : state) {
    g_pictures = 0;
    if (!KQ_PLAY_OpenFileA(kPort, r.path.c_str())) {
      state.SkipWithError("open failed");
      break;
    }
    KQ_PLAY_SetDisplayCallBack(kPort, &CountPicture);
    KQ_PLAY_SetPlayOption(kPort, 0, 0);
    KQ_PLAY_Play(kPort, nullptr);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (g_pictures < kFrames && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    KQ_PLAY_CloseFile(kPort);
    if (g_pictures < kFrames) state.SkipWithError("not every picture was delivered");
  }
  KQ_PLAY_EnableIndexThread(1);
  Report(state);
}

// libavcodec alone on the same pictures, opened with the holder's settings.
void BM_LibavcodecAlone(benchmark::State& state) {
  const Recording& r = Get1080p();
  for (auto _ : state) {
    kq::H264Decoder* d = kq::CreateH264Decoder(int32_t(kq::g_dwProcessorCount.load()));
    AVPacket* pkt = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    int pictures = 0;
    for (const auto& f : r.frames) {
      if (!(f.frameType & 0x2000)) continue;
      av_new_packet(pkt, int(f.payload.size()));
      std::memcpy(pkt->data, f.payload.data(), f.payload.size());
      avcodec_send_packet(d->pCodecCtx, pkt);
      av_packet_unref(pkt);
      while (avcodec_receive_frame(d->pCodecCtx, frame) == 0) {
        ++pictures;
        av_frame_unref(frame);
      }
    }
    benchmark::DoNotOptimize(pictures);
    av_frame_free(&frame);
    av_packet_free(&pkt);
    kq::DestroyH264Decoder(d);
  }
  Report(state);
}

// What fraction of the pulse's frame rate the port reached.
class PacingReporter : public kq::bench::RatioReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    RatioReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      if (r.run_type != Run::RT_Iteration || r.iterations == 0) continue;
      if (r.benchmark_name().find("play_1080p/ours") != 0) continue;
      const double fps = kFrames / (r.GetAdjustedRealTime() / 1000.0);
      std::printf("pacing_bound play_1080p ours plays %.1f frames/s, %.2f of the pulse's %.0f\n", fps,
                  fps / kPulsesPerSecond, kPulsesPerSecond);
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  const char* threads = std::getenv("KQ_BENCH_THREADS");
  kq::g_dwProcessorCount = threads ? uint32_t(std::atoi(threads)) : 1u;
  kq::LoadCompanionFunctions(nullptr);
  benchmark::RegisterBenchmark("play_1080p/ref", &BM_LibavcodecAlone)->Unit(benchmark::kMillisecond)->UseRealTime();
  benchmark::RegisterBenchmark("play_1080p/ours", &BM_PlayDisplayOff)->Unit(benchmark::kMillisecond)->UseRealTime();
  benchmark::Initialize(&argc, argv);
  PacingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  std::remove(Get1080p().path.c_str());
  return 0;
}
