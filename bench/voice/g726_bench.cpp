// G.726 at 32 kbit/s, encode and decode, this library against spandsp in one run, in
// samples per second; prints our speed over spandsp's at the end.
#include <benchmark/benchmark.h>

extern "C" {
#include <spandsp.h>
}

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "tests/voice/voice_signals.h"

namespace {

using kq::voice::test::Frame;
using kq::voice::test::SpeechLike;
using kq::voice::test::State;

constexpr int kFrameSamples = 160;
constexpr int kFrames = 50;  // one second of speech per iteration
constexpr int kPayloadBytes = kFrameSamples / 2;

const std::vector<int16_t>& Speech() {
  static const auto pcm = SpeechLike(kFrameSamples * kFrames, 16384, 3);
  return pcm;
}

// The same second coded once, as our frames and as spandsp's bytes (they are equal).
const std::vector<Frame>& OurFrames() {
  static const auto frames = [] {
    std::vector<Frame> out(kFrames);
    State s;
    RU_DEVIZ_EncReset(s.get(), RU_DEVIZ_MODE_G726_32);
    for (int i = 0; i < kFrames; ++i)
      RU_DEVIZ_EncodeFrame(s.get(), &Speech()[i * kFrameSamples], out[i].words(), kFrameSamples);
    return out;
  }();
  return frames;
}

void Ours_Encode(benchmark::State& st) {
  State s;
  RU_DEVIZ_EncReset(s.get(), RU_DEVIZ_MODE_G726_32);
  Frame f;
  for (auto _ : st) {
    for (int i = 0; i < kFrames; ++i)
      RU_DEVIZ_EncodeFrame(s.get(), &Speech()[i * kFrameSamples], f.words(), kFrameSamples);
    benchmark::DoNotOptimize(f.bytes);
  }
  st.SetItemsProcessed(st.iterations() * kFrames * kFrameSamples);
}

void Spandsp_Encode(benchmark::State& st) {
  g726_state_t* s = g726_init(nullptr, 32000, G726_ENCODING_LINEAR, G726_PACKING_RIGHT);
  uint8_t out[kPayloadBytes];
  for (auto _ : st) {
    for (int i = 0; i < kFrames; ++i) g726_encode(s, out, &Speech()[i * kFrameSamples], kFrameSamples);
    benchmark::DoNotOptimize(out);
  }
  g726_free(s);
  st.SetItemsProcessed(st.iterations() * kFrames * kFrameSamples);
}

void Ours_Decode(benchmark::State& st) {
  State s;
  RU_DEVIZ_DecReset(s.get(), RU_DEVIZ_MODE_G726_32);
  int16_t pcm[RU_DEVIZ_MAX_DECODE_SAMPLES];
  auto frames = OurFrames();
  for (auto _ : st) {
    for (auto& f : frames) {
      uint16_t n = 0;
      RU_DEVIZ_DecodeFrame(s.get(), f.words(), pcm, &n);
    }
    benchmark::DoNotOptimize(pcm);
  }
  st.SetItemsProcessed(st.iterations() * kFrames * kFrameSamples);
}

void Spandsp_Decode(benchmark::State& st) {
  g726_state_t* s = g726_init(nullptr, 32000, G726_ENCODING_LINEAR, G726_PACKING_RIGHT);
  int16_t pcm[kFrameSamples];
  auto frames = OurFrames();
  for (auto _ : st) {
    for (auto& f : frames) g726_decode(s, pcm, f.payload(), kPayloadBytes);
    benchmark::DoNotOptimize(pcm);
  }
  g726_free(s);
  st.SetItemsProcessed(st.iterations() * kFrames * kFrameSamples);
}

BENCHMARK(Ours_Encode);
BENCHMARK(Spandsp_Encode);
BENCHMARK(Ours_Decode);
BENCHMARK(Spandsp_Decode);

// Keeps every run's rate so the ratio can be printed after the table.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs) {
      const auto it = r.counters.find("items_per_second");
      if (it != r.counters.end()) rate_[r.benchmark_name()] = it->second.value;
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void PrintRatios() const {
    for (const char* op : {"Encode", "Decode"}) {
      const auto ours = rate_.find(std::string("Ours_") + op);
      const auto theirs = rate_.find(std::string("Spandsp_") + op);
      if (ours != rate_.end() && theirs != rate_.end() && theirs->second > 0)
        std::printf("G.726 32 kbit/s %s: %.3gM samples/s vs spandsp %.3gM: ratio %.2fx\n", op, ours->second / 1e6,
                    theirs->second / 1e6, ours->second / theirs->second);
    }
  }

 private:
  std::map<std::string, double> rate_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios();
  benchmark::Shutdown();
  return 0;
}
