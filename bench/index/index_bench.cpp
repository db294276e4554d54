// Building the key-frame index of a 1080p recording: the scan as fast as it runs, and the
// index thread as the pulse paces it (one view of 1 MB per 5 ms pulse, about 200 MB/s at
// most), each reported in MB/s beside that bound.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "kqmux/chunk_stream.h"
#include "player/key_frame_index.h"
#include "player/pulse.h"

namespace {

constexpr double kMB = 1048576.0;
constexpr double kPulseMs = 5.0;

// 32 MB of 1080p video as a camera sends it at about 8 Mbit/s: 40 KB pictures, a key
// frame every 25, an A-law chunk beside each. Only the chunk layout matters to the scan.
class Recording1080p {
 public:
  Recording1080p() : path_("/tmp/kq_index_bench_" + std::to_string(getpid())) {
    std::vector<uint8_t> bytes = kq::mux::ChunkStreamHeader(6);
    const std::vector<uint8_t> picture(40960, 0x55), sound(320, 0xD5);
    for (uint32_t n = 0; bytes.size() < 32 * 1048576; ++n) {
      kq::mux::VideoChunkFields f;
      f.frameKind = n % 25 == 0 ? 0 : 1;
      f.seqNo = n;
      f.relTime = n * 40;
      f.widthField = 120;
      f.heightField = 67;
      const auto video = kq::mux::VideoChunk(f, picture);
      const auto audio = kq::mux::AudioChunk(1, 2, n * 40, sound);
      bytes.insert(bytes.end(), video.begin(), video.end());
      bytes.insert(bytes.end(), audio.begin(), audio.end());
    }
    if (FILE* out = std::fopen(path_.c_str(), "wb")) {
      std::fwrite(bytes.data(), 1, bytes.size(), out);
      std::fclose(out);
    }
    ok_ = file_.Open(path_) && file_.Size() == bytes.size();
  }
  ~Recording1080p() { unlink(path_.c_str()); }
  const kq::plat::RecordingFile& File() const { return file_; }
  bool Ok() const { return ok_; }

 private:
  std::string path_;
  kq::plat::RecordingFile file_;
  bool ok_ = false;
};

const Recording1080p& Recording() {
  static const Recording1080p r;
  return r;
}

void Report(benchmark::State& state, uint64_t bytes, uint32_t entries) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
  const double bound = static_cast<double>(kq::kIndexViewSize) / kMB / (kPulseMs / 1000.0);
  state.counters["MBps"] =
      benchmark::Counter(static_cast<double>(bytes) / kMB, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["bound_MBps"] = bound;
  state.counters["entries"] = entries;
}

void BM_ScanUnpaced(benchmark::State& state) {
  const auto& r = Recording();
  if (!r.Ok()) return state.SkipWithError("no recording");
  kq::plat::Event stop(true);
  uint32_t entries = 0;
  for (auto _ : state) {
    kq::CKeyFrameIndex index;
    kq::CIndexScan scan(r.File(), r.File().Size(), 6, stop, index);
    if (!scan.Begin()) return state.SkipWithError("scan refused");
    kq::IndexStep s;
    do s = scan.Step();
    while (s == kq::IndexStep::kMore);
    scan.Finish(s == kq::IndexStep::kComplete);
    if (!index.Complete()) return state.SkipWithError("index incomplete");
    entries = index.Count();
  }
  Report(state, r.File().Size(), entries);
}

void BM_ThreadPaced(benchmark::State& state) {
  const auto& r = Recording();
  if (!r.Ok()) return state.SkipWithError("no recording");
  auto pulse = kq::AcquireSharedPulse();
  if (!pulse) return state.SkipWithError("no pulse on this system");
  kq::plat::Event stop(true);
  uint32_t entries = 0;
  for (auto _ : state) {
    kq::CKeyFrameIndex index;
    kq::CIndexScan scan(r.File(), r.File().Size(), 6, stop, index);
    kq::IndexThreadMain(scan, pulse->Object(), stop);
    if (!index.Complete()) return state.SkipWithError("index incomplete");
    entries = index.Count();
  }
  Report(state, r.File().Size(), entries);
}

BENCHMARK(BM_ScanUnpaced)->Name("index_build_1080p/unpaced")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ThreadPaced)->Name("index_build_1080p/paced")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
