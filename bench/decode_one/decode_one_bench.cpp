// Pictures per second of a stream decoded through KQ_PLAY_DecodeOneFrame (a stream port's
// own demultiplexer and decoder holder, each picture converted and handed over in the
// caller's buffer, YUY2 and YV12) beside libavcodec alone (the holder's decoder settings, no
// copy, no conversion), on the same 50 packets at 352x288, 704x576 and 1920x1080. Every side
// opens its decoder inside its timed unit; the ports are opened before it. The sides take
// turns in one run (bench/interleaved.h); the ratios printed at the end of each size are
// ours against libavcodec alone (target: at least 0.95).
//   KQ_BENCH_THREADS  slice threads of every decoder (default 1: the test streams have one
//                     slice a picture, so threads only add wake-ups)
//   KQ_BENCH_SECONDS  least time each side runs per size (default 3)
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "bench/interleaved.h"
#include "kqmux/chunk_stream.h"
#include "kqplay.h"
#include "platform/process_settings.h"
#include "platform/wave/wave_out.h"
#include "player/h264_decoder.h"

namespace {

constexpr int kFrames = 50;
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

bool RunSize(int w, int h) {
  const Stream s = MakeStream(w, h);
  std::vector<uint8_t> buffer(static_cast<size_t>(w) * h * 2);
  bool whole = true, open = false;
  // Before each of our units, untimed: a new port with the call's parts; its decoder holder
  // opens inside the unit, as libavcodec alone opens its decoder inside its own.
  auto newPort = [&](uint32_t format) {
    return [&, format] {
      if (open) KQ_PLAY_CloseStream(kPort);
      open = KQ_PLAY_OpenStream(kPort, s.bytes.data(), static_cast<uint32_t>(s.bytes.size()), 0) == 1;
      KQ_PLAY_DecodeOneFrame(kPort, nullptr, 0, format, nullptr, nullptr);
    };
  };
  std::vector<kq::bench::Side> sides(3);
  const uint32_t formats[2] = {KQ_DATATYPE_YUY2, KQ_DATATYPE_YV12};
  for (int i = 0; i < 2; ++i) {
    sides[i].name = i == 0 ? "ours, YUY2" : "ours, YV12";
    sides[i].before = newPort(formats[i]);
    sides[i].once = [&, i] { whole &= DecodeThroughTheExport(s, formats[i], buffer) == kFrames; };
  }
  sides[2].name = "libavcodec alone";
  sides[2].once = [&] { whole &= DecodeWithLibavcodec(s) == kFrames; };
  for (auto& side : sides) side.items = kFrames;
  kq::bench::RunInterleaved("decode_one " + std::to_string(w) + "x" + std::to_string(h), "pictures", sides,
                            {{0, 2}, {1, 2}}, kq::bench::LeastSeconds(3.0));
  if (open) KQ_PLAY_CloseStream(kPort);
  if (!whole) std::fprintf(stderr, "%dx%d: a side gave fewer than %d pictures\n", w, h, kFrames);
  return whole;
}

}  // namespace

int main() {
  kq::bench::Prologue(1u);
  kq::plat::WaveTestSink sink;  // the ports' sound codecs open no device
  bool ok = true;
  for (auto [w, h] : {std::pair{352, 288}, {704, 576}, {1920, 1080}}) ok = RunSize(w, h) && ok;
  return ok ? 0 : 1;
}
