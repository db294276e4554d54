// Frames per second of decoding plus YUY2 conversion through the decoder holder, beside
// libavcodec alone (the same decoder settings, no copy, no conversion) on the same stream of
// 50 pictures, decoder opening included on both sides; the ratio of the two, printed at the
// end of the run, is the holder's cost.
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
#include "bench/ratio_reporter.h"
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
  state.SetItemsProcessed(int64_t(state.iterations()) * kFrames);
}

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

// Each size's runs follow each other, so that they see the same machine. The holder is set
// beside libavcodec alone (the target) and beside libavcodec with a plain repack.
void RegisterAll() {
  for (auto [w, h] : {std::pair{352, 288}, {704, 576}, {1920, 1080}}) {
    const std::pair<const char*, void (*)(benchmark::State&)> runs[] = {
        {"h264_decode/ref", &BM_LibavcodecAlone},
        {"h264_decode/ours", &BM_CVideoDecoder},
        {"h264_decode_vs_plain_repack/ref", &BM_LibavcodecPlainRepack},
        {"h264_decode_vs_plain_repack/ours", &BM_CVideoDecoder},
    };
    for (auto [name, fn] : runs)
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
  return kq::bench::RunWithRatios(argc, argv);
}
