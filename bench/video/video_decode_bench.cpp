// Frames per second of decoding plus YUY2 conversion through the decoder holder, beside
// libavcodec alone (the same decoder settings, no copy, no conversion) on the same stream of
// 50 pictures, decoder opening included on both sides. The ratio of the two, the holder's
// cost, is printed at the end of the run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "api/process.h"
#include "player/companion.h"
#include "player/h264_decoder.h"
#include "player/video_decoder.h"
#include "video/stream_frames.h"

namespace {

constexpr int kFrames = 50;

struct Stream {
  int w, h;
  std::vector<kq::tools::EncodedPacket> packets;
};

const Stream& GetStream(int w, int h) {
  static std::map<std::pair<int, int>, Stream> streams;
  Stream& s = streams[{w, h}];
  if (s.packets.empty()) {
    kq::tools::H264EncoderOptions o;
    o.width = w;
    o.height = h;
    o.preset = "veryfast";  // closer to a camera's stream than ultrafast
    s = Stream{w, h, kq::tools::EncodeTestSequence(o, kFrames)};
  }
  return s;
}

void Report(benchmark::State& state) {
  state.counters["fps"] = benchmark::Counter(double(state.iterations()) * kFrames, benchmark::Counter::kIsRate);
}

// The console report, and at its end the holder's frame rate as a share of libavcodec's:
// the best repetition of each, since the machine's other load only ever slows a run down.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  RatioReporter() : ConsoleReporter(OO_Tabular) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      if (r.run_type != Run::RT_Iteration || r.iterations == 0 || r.real_accumulated_time <= 0) continue;
      double& best = fps_[r.run_name.args][r.run_name.function_name];
      best = std::max(best, double(r.iterations) * kFrames / r.real_accumulated_time);
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    for (const auto& [size, by] : fps_) {
      auto a = by.find("BM_LibavcodecAlone"), r = by.find("BM_LibavcodecPlainRepack"),
           h = by.find("BM_CVideoDecoder");
      if (a == by.end() || r == by.end() || h == by.end() || a->second <= 0 || r->second <= 0) continue;
      std::printf("%-10s holder %.1f fps; libavcodec alone %.1f fps, ratio %.3f; with a plain repack %.1f fps, "
                  "ratio %.3f\n",
                  size.c_str(), h->second, a->second, h->second / a->second, r->second, h->second / r->second);
    }
  }

 private:
  std::map<std::string, std::map<std::string, double>> fps_;
};

// The whole stream through a decoder opened with the holder's settings; each picture is
// repacked into `picture` when it is given, else dropped. Opening is timed on both sides:
// the holder opens on its first frame.
int DecodeWithLibavcodec(const Stream& s, uint8_t* picture) {
  kq::H264Decoder* d = kq::CreateH264Decoder(int32_t(kq::g_dwProcessorCount.load()));
  AVPacket* pkt = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  int pictures = 0;
  for (const auto& p : s.packets) {
    av_new_packet(pkt, int(p.data.size()));
    std::memcpy(pkt->data, p.data.data(), p.data.size());
    avcodec_send_packet(d->pCodecCtx, pkt);
    av_packet_unref(pkt);
    while (avcodec_receive_frame(d->pCodecCtx, frame) == 0) {
      if (picture) kq::testing::RepackYuy2(frame, picture);
      ++pictures;
      av_frame_unref(frame);
    }
  }
  av_frame_free(&frame);
  av_packet_free(&pkt);
  kq::DestroyH264Decoder(d);
  return pictures;
}

// libavcodec alone: pictures received and dropped.
void BM_LibavcodecAlone(benchmark::State& state) {
  const Stream& s = GetStream(int(state.range(0)), int(state.range(1)));
  for (auto _ : state) benchmark::DoNotOptimize(DecodeWithLibavcodec(s, nullptr));
  Report(state);
}

// libavcodec plus a plain row-by-row repack into YUY2: what a caller without the holder does.
void BM_LibavcodecPlainRepack(benchmark::State& state) {
  const Stream& s = GetStream(int(state.range(0)), int(state.range(1)));
  std::vector<uint8_t> picture(size_t(s.w) * s.h * 2);
  for (auto _ : state) {
    benchmark::DoNotOptimize(DecodeWithLibavcodec(s, picture.data()));
    benchmark::ClobberMemory();
  }
  Report(state);
}

// The holder: decode, copy out, convert to YUY2, finish the picture.
void BM_CVideoDecoder(benchmark::State& state) {
  const Stream& s = GetStream(int(state.range(0)), int(state.range(1)));
  kq::LoadCompanionFunctions(nullptr);
  std::vector<uint8_t> picture(size_t(s.w) * s.h * 2);
  for (auto _ : state) {
    auto dec = std::make_unique<kq::CVideoDecoder>();
    int pictures = 0;
    for (size_t i = 0; i < s.packets.size(); ++i) {
      _tagFRAME f = kq::testing::MakeFrame(s.packets[i], uint32_t(i + 1), uint16_t(s.w), uint16_t(s.h));
      if (dec->Decode(&f, picture.data(), picture.size()) > 0) ++pictures;
    }
    if (pictures != kFrames) state.SkipWithError("a frame gave no picture");
    dec.reset();
  }
  Report(state);
}

// Each size's two runs follow each other, so that both see the same machine.
void RegisterAll() {
  for (auto [w, h] : {std::pair{352, 288}, {704, 576}, {1920, 1080}}) {
    for (auto [name, fn] : {std::pair{"BM_LibavcodecAlone", &BM_LibavcodecAlone},
                            {"BM_LibavcodecPlainRepack", &BM_LibavcodecPlainRepack},
                            {"BM_CVideoDecoder", &BM_CVideoDecoder}})
      benchmark::RegisterBenchmark(name, fn)->Args({w, h})->Unit(benchmark::kMillisecond)->UseRealTime();
  }
}

}  // namespace

int main(int argc, char** argv) {
  RegisterAll();
  // The test streams have one slice a picture, so slice threads only add wake-ups (and
  // noise from the machine's other load); KQ_BENCH_THREADS sets the count the holder uses.
  const char* threads = std::getenv("KQ_BENCH_THREADS");
  kq::g_dwProcessorCount = threads ? uint32_t(std::atoi(threads)) : 1u;
  // Repetitions of the two sides interleaved at random, unless the command line says otherwise.
  std::vector<char*> args(argv, argv + argc);
  char reps[] = "--benchmark_repetitions=15", interleave[] = "--benchmark_enable_random_interleaving=true";
  args.insert(args.begin() + 1, {reps, interleave});
  int n = int(args.size());
  benchmark::Initialize(&n, args.data());
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
