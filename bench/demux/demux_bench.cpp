// Splitting a 1080p chunk stream held in memory, pushed in the read thread's 512 KB pieces
// and drained as the player does, beside a plain copy of the same bytes in the same run.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/log.h>
}

#include "demux/demux.h"
#include "kqmux/chunk_stream.h"

namespace {

// Both benchmarks step through the stream by this size, and the last piece is whatever remains, so
// the two byte rates compare like with like.
constexpr size_t kPiece = 524288;

// Built on the first call and then shared, which keeps the encoding out of both timed loops.
const std::vector<uint8_t>& Stream1080p() {
  static const std::vector<uint8_t> bytes = [] {
    av_log_set_level(AV_LOG_ERROR);
    kq::mux::ChunkStreamOptions o;
    o.width = 1920;
    o.height = 1080;
    o.frames = 250;
    o.bitrateKbps = 8000;  // about 40 KB a picture, as cameras send
    o.gop = 25;
    o.audio = true;
    o.text = "CAM 01";
    std::vector<uint8_t> out;
    std::string error;
    kq::mux::WriteChunkStream(o, &out, nullptr, &error);
    return out;
  }();
  return bytes;
}

void BM_Demux(benchmark::State& state) {
  const auto& s = Stream1080p();
  if (s.empty()) {
    state.SkipWithError("no encoder");
    return;
  }
  int64_t frames = 0;
  for (auto _ : state) {
    // Each pass starts with a new demultiplexer, because the previous one was ended; creating and
    // destroying it is part of the measured time.
    kq::CDemux* d = kq::Demux_create(6);
    for (size_t pos = 0; pos < s.size(); pos += kPiece) {
      const size_t n = std::min(kPiece, s.size() - pos);
      kq::Demux_push(d, s.data() + pos, static_cast<uint32_t>(n));
      // Drained until null before the next push, each frame going back to the demultiplexer that
      // gave it.
      while (_tagFRAME* f = kq::Demux_get(d)) {
        benchmark::DoNotOptimize(f->pPayload);
        kq::Demux_release(d, f);
        ++frames;
      }
    }
    // Ending the input and draining again counts frames the pushes had not yet yielded.
    kq::Demux_end(d);
    while (_tagFRAME* f = kq::Demux_get(d)) kq::Demux_release(d, f), ++frames;
    kq::Demux_destroy(d);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * s.size()));
  // The count spans all iterations, so the rate flag turns it into frames per second.
  state.counters["frames"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
}

void BM_Copy(benchmark::State& state) {
  const auto& s = Stream1080p();
  // Holds one piece and is overwritten by each copy, so the destination stays small.
  std::vector<uint8_t> dst(kPiece);
  for (auto _ : state) {
    for (size_t pos = 0; pos < s.size(); pos += kPiece) {
      const size_t n = std::min(kPiece, s.size() - pos);
      std::memcpy(dst.data(), s.data() + pos, n);
      benchmark::ClobberMemory();
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * s.size()));
}

BENCHMARK(BM_Demux)->Name("demux_chunk_1080p/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Copy)->Name("demux_chunk_1080p/copy")->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
