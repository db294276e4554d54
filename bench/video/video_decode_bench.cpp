// Pictures per second of decoding and YUY2 conversion through the production decode step
// (the decode thread's: a stream port's frames fetched from its demultiplexer and decoded
// one frame late into pooled pictures, each matched to its own frame), beside libavcodec
// alone (the same decoder settings, no copy, no conversion) and libavcodec with a plain
// row-by-row repack into YUY2, on the same 50 packets at 352x288, 704x576 and 1920x1080,
// and on streams with 2 B-frames at 704x576 and 1920x1080 (stored in decoding order, each
// frame with its own time: the pictures come out later, in presentation order, and the end
// of the stream brings out the last of them on every side). Every side opens its decoder
// inside its timed unit. The sides take turns in one run (bench/interleaved.h); the ratios
// printed at the end of each stream are ours against each reference (target: at least 0.95
// of libavcodec alone). With B-frames a picture comes out a frame or two after it was
// decoded, so reading it for the conversion finds less of it in the cache than without.
//   KQ_BENCH_THREADS  slice threads of every decoder (default 1: the test streams have one
//                     slice a picture, so threads only add wake-ups)
//   KQ_BENCH_SECONDS  least time each side runs per size (default 3)
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "bench/interleaved.h"
#include "bench/libavcodec_alone.h"
#include "demux/demux.h"
#include "kqmux/chunk_stream.h"
#include "platform/process_settings.h"
#include "player/companion.h"
#include "player/decode_step.h"
#include "player/frame_pipeline.h"
#include "player/h264_decoder.h"
#include "player/player.h"
#include "player/stream_frames.h"

namespace {

constexpr int kFrames = 50;

struct Stream {
  int w = 0, h = 0;
  std::vector<kq::tools::EncodedPacket> packets;
  std::vector<uint8_t> bytes;  // the packets as a chunk stream with its stream header
};

// A stream shape: its size and how many B-frames stand between its references.
struct Shape {
  int w, h;
  int bframes = 0;
  bool pyramid = false;
};

Stream MakeStream(const Shape& shape) {
  const int w = shape.w, h = shape.h;
  Stream s;
  s.w = w;
  s.h = h;
  kq::tools::H264EncoderOptions o;
  o.width = w;
  o.height = h;
  o.bframes = shape.bframes;
  o.bpyramid = shape.pyramid;
  o.preset = "veryfast";  // closer to a camera's stream than ultrafast
  s.packets = kq::tools::EncodeTestSequence(o, kFrames);
  s.bytes = kq::mux::ChunkStreamHeader(6);
  for (size_t i = 0; i < s.packets.size(); ++i) {
    kq::mux::VideoChunkFields f;
    f.frameKind = s.packets[i].key ? 0 : 1;
    f.seqNo = static_cast<uint32_t>(i + 1);
    f.relTime = static_cast<uint32_t>(s.packets[i].pts * 40);  // its own presentation time
    f.widthField = static_cast<uint32_t>(w / 16);
    f.heightField = static_cast<uint32_t>(h / 16);  // 1080 lines are announced as 1072
    const auto chunk = kq::mux::VideoChunk(f, s.packets[i].data);
    s.bytes.insert(s.bytes.end(), chunk.begin(), chunk.end());
  }
  return s;
}

// libavcodec alone, opened with the holder's settings; each picture repacked into `picture`
// when it is given, else dropped. The pictures received.
int DecodeWithLibavcodec(const Stream& s, uint8_t* picture) {
  kq::bench::LibavcodecAlone decoder;
  int pictures = 0;
  const auto seen = [picture](const AVFrame* frame) {
    if (picture) kq::testing::RepackYuy2(frame, picture);
  };
  for (const auto& p : s.packets) pictures += decoder.Decode(p.data, seen);
  return pictures + decoder.Drain(seen);
}

// A stream port whose demultiplexer holds the whole stream, as the read thread would have
// pushed it; its decoder holder is still closed.
struct LoadedPort {
  explicit LoadedPort(const Stream& s) {
    kq::OpenPlayerStream(&player, s.bytes.data(), static_cast<uint32_t>(s.bytes.size()));
    player.dwStreamOpenMode = 2;  // durations as a file's, no live catch-up
    std::lock_guard l(player.csDemux);
    player.pDemux.reset(kq::Demux_create(player.dwStreamType));
    kq::Demux_push(player.pDemux.get(), s.bytes.data(), static_cast<uint32_t>(s.bytes.size()));
    kq::Demux_end(player.pDemux.get());
  }
  kq::CPlayer player;
};

// Ours: every frame through the decode step, each picture given back as the display manager
// would once it is shown. The pictures decoded.
int DecodeThroughTheStep(kq::CPlayer& player) {
  int pictures = 0;
  kq::DecodeQueuedFrames(&player, [&] {
    while (kq::DropFrontPicture(&player)) ++pictures;
  });
  return pictures;
}

bool RunShape(const Shape& shape) {
  const int w = shape.w, h = shape.h;
  const Stream s = MakeStream(shape);
  std::vector<uint8_t> repacked(static_cast<size_t>(w) * h * 2);
  std::unique_ptr<LoadedPort> port;
  bool whole = true;
  std::vector<kq::bench::Side> sides(3);
  sides[0].name = "ours (decode step)";
  sides[0].before = [&] {
    port.reset();
    port = std::make_unique<LoadedPort>(s);
  };
  sides[0].once = [&] { whole &= DecodeThroughTheStep(port->player) == kFrames; };
  sides[1].name = "libavcodec alone";
  sides[1].once = [&] { whole &= DecodeWithLibavcodec(s, nullptr) == kFrames; };
  sides[2].name = "libavcodec + plain repack";
  sides[2].once = [&] { whole &= DecodeWithLibavcodec(s, repacked.data()) == kFrames; };
  for (auto& side : sides) side.items = kFrames;
  std::string title = "decode_step " + std::to_string(w) + "x" + std::to_string(h);
  if (shape.bframes)
    title += " with " + std::to_string(shape.bframes) + " B-frames" + (shape.pyramid ? " (pyramid)" : "");
  kq::bench::RunInterleaved(title, "pictures", sides, {{0, 1}, {0, 2}}, kq::bench::LeastSeconds(3.0));
  port.reset();
  if (!whole) std::fprintf(stderr, "%dx%d: a side gave fewer than %d pictures\n", w, h, kFrames);
  return whole;
}

}  // namespace

int main() {
  kq::bench::Prologue(1u);
  bool ok = true;
  const Shape shapes[] = {{352, 288}, {704, 576}, {1920, 1080}, {704, 576, 2}, {1920, 1080, 2}};
  for (const Shape& shape : shapes) ok = RunShape(shape) && ok;
  return ok ? 0 : 1;
}
