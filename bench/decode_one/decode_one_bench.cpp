// Pictures per second of a stream decoded through KQ_PLAY_DecodeOneFrame (a stream port's
// own demultiplexer and decoder holder, each picture converted and handed over in the
// caller's buffer, YUY2 and YV12) beside libavcodec alone (the holder's decoder settings, no
// copy, no conversion), on the same 50 packets at 352x288, 704x576 and 1920x1080. Every side
// opens its decoder inside its timed pass; the ports are opened before it. The sides take
// turns in one run, in a rotating order round by round, so a change of the machine's speed
// falls on all of them alike; the ratios printed at the end of each size are ours against
// libavcodec alone (target: at least 0.95).
//   KQ_BENCH_THREADS  slice threads of every decoder (default 1: the test streams have one
//                     slice a picture, so threads only add wake-ups)
//   KQ_BENCH_SECONDS  least time each side runs per size (default 3)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "kqmux/chunk_stream.h"
#include "kqplay.h"
#include "platform/process_settings.h"
#include "platform/wave/wave_out.h"
#include "player/h264_decoder.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kFrames = 50;
constexpr int kMinRounds = 6;
constexpr uint32_t kPort = 7;

struct Stream {
  std::vector<uint8_t> bytes;                 // a chunk stream with its stream header
  std::vector<std::vector<uint8_t>> packets;  // its video payloads
  std::vector<uint8_t> next;                  // the first bytes of a frame behind the last
};

Stream MakeStream(int w, int h) {
  kq::mux::ChunkStreamOptions o;
  o.width = w;
  o.height = h;
  o.frames = kFrames;
  o.preset = "veryfast";  // closer to a camera's stream than ultrafast
  Stream s;
  std::vector<kq::mux::WrittenFrame> frames;
  std::string error;
  if (!kq::mux::WriteChunkStream(o, &s.bytes, &frames, &error)) std::fprintf(stderr, "%s\n", error.c_str());
  for (const auto& f : frames) s.packets.push_back(f.payload);
  if (!frames.empty()) {
    const auto at = s.bytes.begin() + static_cast<std::ptrdiff_t>(frames[0].streamPos);
    s.next.assign(at, at + 8);
  }
  return s;
}

// libavcodec alone, opened with the holder's settings, each picture received and dropped.
// The pictures received.
int DecodeWithLibavcodec(const Stream& s) {
  kq::H264Decoder* d = kq::CreateH264Decoder(static_cast<int32_t>(kq::g_dwProcessorCount.load()));
  AVPacket* pkt = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  int pictures = 0;
  for (const auto& p : s.packets) {
    av_new_packet(pkt, static_cast<int>(p.size()));
    std::memcpy(pkt->data, p.data(), p.size());
    avcodec_send_packet(d->pCodecCtx, pkt);
    av_packet_unref(pkt);
    for (; avcodec_receive_frame(d->pCodecCtx, frame) == 0; av_frame_unref(frame)) ++pictures;
  }
  av_frame_free(&frame);
  av_packet_free(&pkt);
  kq::DestroyH264Decoder(d);
  return pictures;
}

// Ours: the stream pushed in one piece and every picture taken, as a host does: calls
// without data until the result is 0. The pictures handed over.
int DecodeThroughTheExport(const Stream& s, uint32_t format, std::vector<uint8_t>& buffer) {
  int pictures = 0;
  auto push = [&](const std::vector<uint8_t>& bytes) {
    const uint8_t* data = bytes.data();
    uint32_t length = static_cast<uint32_t>(bytes.size());
    for (;;) {
      FrameOutput out{};
      out.dwSize = static_cast<uint32_t>(buffer.size());
      out.pBuffer = buffer.data();
      if (KQ_PLAY_DecodeOneFrame(kPort, data, length, format, &out, nullptr) == 0) break;
      data = nullptr;
      length = 0;
      if (out.wDataType != 0) ++pictures;
    }
  };
  push(s.bytes);
  push(s.next);
  return pictures;
}

struct Side {
  const char* name;
  uint32_t format;  // 0: libavcodec alone
  double seconds = 0;
  int64_t pictures = 0;
  double Rate() const { return seconds > 0 ? static_cast<double>(pictures) / seconds : 0; }
};

bool RunSize(int w, int h, double leastSeconds) {
  const Stream s = MakeStream(w, h);
  std::vector<uint8_t> buffer(static_cast<size_t>(w) * h * 2);
  Side sides[3] = {{"ours, YUY2", KQ_DATATYPE_YUY2}, {"ours, YV12", KQ_DATATYPE_YV12}, {"libavcodec alone", 0}};
  auto pass = [&](Side& side) {
    if (side.format == 0) {
      const auto t0 = Clock::now();
      const int n = DecodeWithLibavcodec(s);
      side.seconds += std::chrono::duration<double>(Clock::now() - t0).count();
      return n;
    }
    // The port and the call's parts exist before the pass; the decoder opens inside it.
    if (!KQ_PLAY_OpenStream(kPort, s.bytes.data(), static_cast<uint32_t>(s.bytes.size()), 0)) return -1;
    KQ_PLAY_DecodeOneFrame(kPort, nullptr, 0, side.format, nullptr, nullptr);
    const auto t0 = Clock::now();
    const int n = DecodeThroughTheExport(s, side.format, buffer);
    side.seconds += std::chrono::duration<double>(Clock::now() - t0).count();
    KQ_PLAY_CloseStream(kPort);
    return n;
  };
  int rounds = 0;
  while (rounds < kMinRounds || std::min({sides[0].seconds, sides[1].seconds, sides[2].seconds}) < leastSeconds) {
    for (int k = 0; k < 3; ++k) {
      Side& side = sides[(rounds + k) % 3];
      const int n = pass(side);
      if (n != kFrames) {
        std::fprintf(stderr, "%dx%d: %s gave %d of %d pictures\n", w, h, side.name, n, kFrames);
        return false;
      }
      side.pictures += n;
    }
    ++rounds;
  }
  std::printf("%dx%d, %d rounds of %d pictures:\n", w, h, rounds, kFrames);
  for (const Side& side : sides) std::printf("  %-28s %8.1f pictures/s\n", side.name, side.Rate());
  std::printf("ratio decode_one_%dx%d ours is %.3fx (YUY2) and %.3fx (YV12) libavcodec alone (target 0.95)\n", w, h,
              sides[0].Rate() / sides[2].Rate(), sides[1].Rate() / sides[2].Rate());
  std::fflush(stdout);
  return true;
}

}  // namespace

int main() {
  const char* threads = std::getenv("KQ_BENCH_THREADS");
  kq::g_dwProcessorCount = threads ? static_cast<uint32_t>(std::atoi(threads)) : 1u;
  const char* seconds = std::getenv("KQ_BENCH_SECONDS");
  const double least = seconds ? std::atof(seconds) : 3.0;
  kq::plat::WaveTestSink sink;  // the ports' sound codecs open no device
  bool ok = true;
  for (auto [w, h] : {std::pair{352, 288}, {704, 576}, {1920, 1080}}) ok = RunSize(w, h, least) && ok;
  return ok ? 0 : 1;
}
