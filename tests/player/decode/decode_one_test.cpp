// Decoding one frame at a time through KQ_PLAY_DecodeOneFrame, as a host drives it, on
// streams the writer makes: the documented cases, and whole streams pushed in random pieces
// that come out picture for picture as libavcodec decodes them and sound block for sound
// block as the codec decodes it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "api/port_table.h"
#include "audio/audio_codec.h"
#include "demux/demux.h"
#include "kqmux/packet_stream.h"
#include "kqplay.h"
#include "platform/wave/wave_out.h"
#include "player/companion.h"
#include "player/decode_step.h"
#include "player/player.h"
#include "player/player_streams.h"
#include "player/stream_frames.h"

namespace kq {
namespace {

using testing::WriteStream;
using testing::WrittenStream;

constexpr uint32_t kPort = 31;
constexpr uint32_t kRoomEnough = 1920 * 1088 * 2;

WrittenStream PacketStream(const mux::PacketStreamOptions& o) {
  WrittenStream s;
  std::string error;
  EXPECT_TRUE(mux::WritePacketStream(o, &s.bytes, &s.frames, &error)) << error;
  return s;
}

// The first bytes of a frame behind the stream's last, as a live stream goes on: the
// demultiplexer releases a frame once it sees where the next one begins.
std::vector<uint8_t> NextFrameStart(const WrittenStream& s) {
  const auto at = s.bytes.begin() + static_cast<std::ptrdiff_t>(s.frames.front().streamPos);
  return std::vector<uint8_t>(at, at + 8);
}

// A stream port opened on the stream's bytes, closed at the end.
class Port {
 public:
  explicit Port(const WrittenStream& s, uint32_t port = kPort) : port_(port) {
    ok_ = KQ_PLAY_OpenStream(port, s.bytes.data(), static_cast<uint32_t>(s.bytes.size()), 0) == 1;
  }
  ~Port() { KQ_PLAY_CloseStream(port_); }
  Port(const Port&) = delete;
  Port& operator=(const Port&) = delete;
  bool ok() const { return ok_; }

 private:
  uint32_t port_;
  bool ok_ = false;
};

struct Output {
  uint16_t type;
  uint32_t size, width, height, timeStamp, sampleRate, bits;
  std::vector<uint8_t> bytes;
};

// The pictures of a stream as libavcodec decodes its video payloads, in YUY2 (field pictures
// line-doubled as the module doubles them) or converted to YV12 by the companion converter.
std::vector<std::vector<uint8_t>> ReferencePictures(const WrittenStream& s, uint32_t format, bool field) {
  std::vector<tools::EncodedPacket> packets;
  for (const auto& f : s.frames)
    if (f.frameType & KQ_FRAME_KEY) packets.push_back({f.payload, f.frameType == KQ_FRAME_KEY, 0});
  testing::ReferenceDecoder ref;
  std::vector<std::vector<uint8_t>> out;
  for (testing::ReferencePicture& p : ref.DecodeAll(packets)) {
    int w = p.width, h = p.height;
    std::vector<uint8_t> yuy2 = std::move(p.yuy2);
    if (field) {
      yuy2 = testing::DoubleReference(yuy2, w, h);
      h *= 2;
    }
    if (format != KQ_DATATYPE_YV12) {
      out.push_back(std::move(yuy2));
      continue;
    }
    const size_t luma = size_t(w) * h;
    std::vector<uint8_t> yv12(luma * 3 / 2);
    CompanionYuyvToYv12(yv12.data(), yv12.data() + luma, yv12.data() + luma * 5 / 4, yuy2.data(), w, h, w);
    out.push_back(std::move(yv12));
  }
  return out;
}

// The sound of a stream as the codec of each frame's id decodes the payloads in order; a
// frame the codec refuses gives no block.
std::vector<std::vector<uint8_t>> ReferenceSound(const WrittenStream& s) {
  std::vector<std::vector<uint8_t>> out;
  AudioCodecPtr codec;
  uint16_t id = 0;
  for (const auto& f : s.frames) {
    if (f.frameType & KQ_FRAME_KEY || !(f.frameType & KQ_FRAME_AUDIO_FIRST)) continue;
    if (!codec || id != f.frameType) codec.reset(AudioCodec_create(id = f.frameType));
    std::vector<uint8_t> pcm(f.payload.size() * 8);
    uint32_t size = static_cast<uint32_t>(pcm.size());
    if (AudioCodec_decode(codec.get(), f.payload.data(), static_cast<uint32_t>(f.payload.size()), pcm.data(), &size) ==
        0) {
      pcm.resize(size);
      out.push_back(std::move(pcm));
    }
  }
  return out;
}

// A host of the export: pushes pieces of a stream and calls again without data until the
// result is 0. Its buffer is sometimes too small or missing; after such a call it offers
// the size asked for.
class Host {
 public:
  Host(uint32_t format, uint32_t seed) : format_(format), rng_(seed) {}

  void Feed(const uint8_t* data, uint32_t length) {
    for (int r = Call(data, length); r == 1; r = Call(nullptr, 0)) {
      ASSERT_LT(++calls_, 100000) << "the calls do not end";
    }
  }

  std::vector<Output> pictures, sounds;
  int waited = 0;  // outputs that waited for a larger buffer

 private:
  int Call(const uint8_t* data, uint32_t length) {
    uint32_t room = kRoomEnough;
    if (asked_) {
      room = asked_;
    } else if (rng_() % 4 == 0) {
      room = static_cast<uint32_t>(rng_() % (lastSize_ + 1));  // most often too small
    }
    const bool buffer = room && (asked_ || rng_() % 8);
    asked_ = 0;
    buffer_.assign(room, 0);
    FrameOutput out{};
    out.dwSize = room;
    out.pBuffer = buffer ? buffer_.data() : nullptr;
    uint32_t left = 0xDEAD;
    const int r = KQ_PLAY_DecodeOneFrame(kPort, data, length, format_, &out, &left);
    EXPECT_NE(left, 0xDEADu) << "the frames left are always written";
    if (out.wDataType != 0) {
      Output o{out.wDataType,       out.dwSize,
               out.dwWidth,         out.dwHeight,
               out.dwTimeStamp,     out.dwSampleRate,
               out.dwBitsPerSample, std::vector<uint8_t>(buffer_.begin(), buffer_.begin() + out.dwSize)};
      EXPECT_LE(out.dwSize, room);
      EXPECT_EQ(out.pBuffer, buffer_.data()) << "the caller's buffer stays in the record";
      lastSize_ = out.dwSize;
      (out.wDataType == KQ_DATATYPE_PCM16 ? sounds : pictures).push_back(std::move(o));
    } else if (out.dwSize != room) {
      EXPECT_EQ(r, 1) << "an output waits";
      asked_ = out.dwSize;
      ++waited;
    }
    return r;
  }

  uint32_t format_;
  std::mt19937 rng_;
  std::vector<uint8_t> buffer_;
  uint32_t asked_ = 0;  // the size the last call asked for
  uint32_t lastSize_ = 1;
  int calls_ = 0;
};

// Every picture exactly once, equal to libavcodec's decode, and every sound block equal to
// the codec's own decode, whatever the pieces the stream comes in, for each size class,
// both stream formats and both picture formats.
struct StreamCase {
  const char* name;
  bool packets;  // packet stream with 8-bit PCM sound, else chunk stream with A-law sound
  int width, height;
  int frames, gop;
  uint32_t outHeight;  // field pictures come out line-doubled
};

void PrintTo(const StreamCase& c, std::ostream* os) { *os << c.name; }

class WholeStream : public ::testing::TestWithParam<StreamCase> {};

TEST_P(WholeStream, PushedInRandomPiecesComesOutFrameForFrame) {
  const StreamCase& c = GetParam();
  LoadCompanionFunctions(nullptr);
  plat::WaveTestSink sink;  // the codecs' devices open on it
  auto options = [&](auto o) {
    o.width = c.width;
    o.height = c.height;
    o.frames = c.frames;
    o.gop = c.gop;
    o.audio = true;
    return o;
  };
  mux::PacketStreamOptions pcm8 = options(mux::PacketStreamOptions{});
  pcm8.audioCodec = 0;
  const WrittenStream s = c.packets ? PacketStream(pcm8) : WriteStream(options(mux::ChunkStreamOptions{}));
  std::vector<const mux::WrittenFrame*> video;
  for (const auto& f : s.frames)
    if (f.frameType & KQ_FRAME_KEY) video.push_back(&f);
  const std::vector<std::vector<uint8_t>> sound = ReferenceSound(s);
  ASSERT_FALSE(sound.empty());
  const bool field = c.outHeight != static_cast<uint32_t>(c.height);

  for (uint32_t format : {uint32_t{KQ_DATATYPE_YUY2}, uint32_t{KQ_DATATYPE_YV12}}) {
    SCOPED_TRACE(format);
    const auto pictures = ReferencePictures(s, format, field);
    ASSERT_EQ(pictures.size(), video.size());
    Port port(s);
    ASSERT_TRUE(port.ok());
    Host host(format, 7 + format);
    std::mt19937 rng(format);
    for (size_t at = 0; at < s.bytes.size();) {
      const size_t n = std::min<size_t>(s.bytes.size() - at, 1 + rng() % 40000);
      host.Feed(s.bytes.data() + at, static_cast<uint32_t>(n));
      at += n;
    }
    const std::vector<uint8_t> next = NextFrameStart(s);
    host.Feed(next.data(), static_cast<uint32_t>(next.size()));

    EXPECT_GT(host.waited, 0) << "the buffers offered were never too small";
    ASSERT_EQ(host.pictures.size(), pictures.size());
    const uint64_t bytes =
        format == KQ_DATATYPE_YV12 ? uint64_t(c.width) * c.outHeight * 3 / 2 : uint64_t(c.width) * c.outHeight * 2;
    for (size_t i = 0; i < pictures.size(); ++i) {
      const Output& o = host.pictures[i];
      EXPECT_EQ(o.type, format);
      EXPECT_EQ(o.width, uint32_t(c.width));
      EXPECT_EQ(o.height, c.outHeight);
      EXPECT_EQ(o.size, bytes);
      EXPECT_EQ(o.timeStamp, video[i]->timeStamp) << i;
      EXPECT_TRUE(o.bytes == pictures[i]) << "picture " << i;
    }
    ASSERT_EQ(host.sounds.size(), sound.size());
    for (size_t i = 0; i < sound.size(); ++i) {
      EXPECT_EQ(host.sounds[i].sampleRate, 8000u);
      EXPECT_EQ(host.sounds[i].bits, 16u);
      EXPECT_TRUE(host.sounds[i].bytes == sound[i]) << "sound block " << i;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(SizeClasses, WholeStream,
                         ::testing::Values(StreamCase{.name = "cif_chunks",
                                                      .packets = false,
                                                      .width = 352,
                                                      .height = 288,
                                                      .frames = 12,
                                                      .gop = 5,
                                                      .outHeight = 288},
                                           StreamCase{.name = "cif_packets",
                                                      .packets = true,
                                                      .width = 352,
                                                      .height = 288,
                                                      .frames = 12,
                                                      .gop = 5,
                                                      .outHeight = 288},
                                           StreamCase{.name = "d1_chunks",
                                                      .packets = false,
                                                      .width = 704,
                                                      .height = 576,
                                                      .frames = 8,
                                                      .gop = 4,
                                                      .outHeight = 576},
                                           StreamCase{.name = "d1_packets",
                                                      .packets = true,
                                                      .width = 704,
                                                      .height = 576,
                                                      .frames = 8,
                                                      .gop = 4,
                                                      .outHeight = 576},
                                           StreamCase{.name = "field_chunks",
                                                      .packets = false,
                                                      .width = 704,
                                                      .height = 288,
                                                      .frames = 8,
                                                      .gop = 4,
                                                      .outHeight = 576},
                                           StreamCase{.name = "field_packets",
                                                      .packets = true,
                                                      .width = 704,
                                                      .height = 288,
                                                      .frames = 8,
                                                      .gop = 4,
                                                      .outHeight = 576},
                                           StreamCase{.name = "hd_chunks",
                                                      .packets = false,
                                                      .width = 1920,
                                                      .height = 1080,
                                                      .frames = 5,
                                                      .gop = 3,
                                                      .outHeight = 1080},
                                           StreamCase{.name = "hd_packets",
                                                      .packets = true,
                                                      .width = 1920,
                                                      .height = 1080,
                                                      .frames = 5,
                                                      .gop = 3,
                                                      .outHeight = 1080},
                                           // Larger than 1920 x 1080.
                                           StreamCase{.name = "beyond_hd_chunks",
                                                      .packets = false,
                                                      .width = 2048,
                                                      .height = 1088,
                                                      .frames = 3,
                                                      .gop = 3,
                                                      .outHeight = 1088}),
                         [](const auto& info) { return std::string(info.param.name); });

// The buffer a YV12 picture is made in follows the pictures announced: a stream whose
// pictures grow (the decoder reopens for the wider ones), then shrink, hands over every
// picture of each size.
TEST(DecodeOneFrameSizes, Yv12PicturesOfAStreamThatGrowsAndShrinks) {
  LoadCompanionFunctions(nullptr);
  plat::WaveTestSink sink;
  const struct { int width, height; } parts[] = {{176, 144}, {704, 576}, {352, 288}};
  WrittenStream s;
  std::vector<std::vector<uint8_t>> pictures;
  std::vector<int> widths;
  uint32_t seqNo = 0;
  for (const auto& p : parts) {
    mux::ChunkStreamOptions o;
    o.streamHeader = s.bytes.empty();
    o.width = p.width;
    o.height = p.height;
    o.frames = 3;
    o.gop = 3;
    o.firstSeqNo = seqNo;
    seqNo += 3;
    const WrittenStream part = WriteStream(o);
    for (auto& picture : ReferencePictures(part, KQ_DATATYPE_YV12, false)) {
      pictures.push_back(std::move(picture));
      widths.push_back(p.width);
    }
    for (mux::WrittenFrame f : part.frames) {
      f.streamPos += s.bytes.size();
      s.frames.push_back(std::move(f));
    }
    s.bytes.insert(s.bytes.end(), part.bytes.begin(), part.bytes.end());
  }
  Port port(s);
  ASSERT_TRUE(port.ok());
  Host host(KQ_DATATYPE_YV12, 5);
  host.Feed(s.bytes.data(), static_cast<uint32_t>(s.bytes.size()));
  const std::vector<uint8_t> next = NextFrameStart(s);
  host.Feed(next.data(), static_cast<uint32_t>(next.size()));
  ASSERT_EQ(host.pictures.size(), pictures.size());
  for (size_t i = 0; i < pictures.size(); ++i) {
    EXPECT_EQ(host.pictures[i].width, uint32_t(widths[i])) << "picture " << i;
    EXPECT_TRUE(host.pictures[i].bytes == pictures[i]) << "picture " << i;
  }
}

// A chunk stream of four 352 x 288 pictures, key, predicted, key, predicted, each followed by
// 40 ms of A-law sound.
class DecodeOneFrame : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    mux::ChunkStreamOptions o;
    o.frames = 4;
    o.gop = 2;
    o.audio = true;
    stream_ = new WrittenStream(WriteStream(o));
  }
  static void TearDownTestSuite() {
    delete stream_;
    stream_ = nullptr;
  }
  void SetUp() override { LoadCompanionFunctions(nullptr); }

  static const WrittenStream& Stream() { return *stream_; }
  // The chunks of one kind (video, else sound) from the n-th of them on, the others left out.
  static std::vector<uint8_t> From(bool video, int n) {
    std::vector<uint8_t> out;
    const auto& frames = stream_->frames;
    for (size_t i = 0; i < frames.size(); ++i) {
      if (((frames[i].frameType & KQ_FRAME_KEY) != 0) != video || n-- > 0) continue;
      const size_t end = i + 1 < frames.size() ? frames[i + 1].streamPos : stream_->bytes.size();
      out.insert(out.end(), stream_->bytes.begin() + static_cast<std::ptrdiff_t>(frames[i].streamPos),
                 stream_->bytes.begin() + static_cast<std::ptrdiff_t>(end));
    }
    return out;
  }
  static uint32_t PictureTime(int n) {
    for (const auto& f : stream_->frames)
      if ((f.frameType & KQ_FRAME_KEY) && n-- == 0) return f.timeStamp;
    return 0xFFFFFFFF;
  }

  plat::WaveTestSink sink_;  // the codecs' devices open on it
  static WrittenStream* stream_;
};
WrittenStream* DecodeOneFrame::stream_ = nullptr;

enum class Push { kNothing, kWhole, kFromSecondPicture, kFromFirstSound };

// The documented behaviour of one call, and of the call after it when the output waited.
TEST_F(DecodeOneFrame, EdgeCases) {
  constexpr uint32_t kYuy2 = 352 * 288 * 2, kYv12 = 352 * 288 * 3 / 2;
  constexpr uint32_t kPcm = 320 * 2, kPcmNeed = 320 * 8;  // an A-law frame of 40 ms
  struct Case {
    const char* what;
    Push push;
    uint32_t format;
    uint32_t room;  // dwSize offered
    bool buffer;    // with a buffer at all
    int result;
    uint16_t type;  // wDataType after the call; 0: nothing handed over
    uint32_t size;  // dwSize after the call
    uint32_t left;  // frames left after the call
    int picture;    // the reference picture handed over, now or by the next call; -1: none
    int sound;      // the same for a sound block
  } cases[] = {
      {.what = "a key frame with room enough: the YUY2 picture",
       .push = Push::kWhole,
       .format = KQ_DATATYPE_YUY2,
       .room = kYuy2,
       .buffer = true,
       .result = 1,
       .type = KQ_DATATYPE_YUY2,
       .size = kYuy2,
       .left = 6,
       .picture = 0,
       .sound = -1},
      {.what = "the same in YV12",
       .push = Push::kWhole,
       .format = KQ_DATATYPE_YV12,
       .room = kYv12,
       .buffer = true,
       .result = 1,
       .type = KQ_DATATYPE_YV12,
       .size = kYv12,
       .left = 6,
       .picture = 0,
       .sound = -1},
      {.what = "another format is taken as YUY2",
       .push = Push::kWhole,
       .format = KQ_DATATYPE_RGB32,
       .room = kYuy2,
       .buffer = true,
       .result = 1,
       .type = KQ_DATATYPE_YUY2,
       .size = kYuy2,
       .left = 6,
       .picture = 0,
       .sound = -1},
      {.what = "a buffer too small: nothing in it, the size needed, the picture next time",
       .push = Push::kWhole,
       .format = KQ_DATATYPE_YUY2,
       .room = kYuy2 - 1,
       .buffer = true,
       .result = 1,
       .type = 0,
       .size = kYuy2,
       .left = 6,
       .picture = 0,
       .sound = -1},
      {.what = "no buffer: the size needed",
       .push = Push::kWhole,
       .format = KQ_DATATYPE_YV12,
       .room = kRoomEnough,
       .buffer = false,
       .result = 1,
       .type = 0,
       .size = kYv12,
       .left = 6,
       .picture = 0,
       .sound = -1},
      {.what = "predicted frames before the first key frame are passed over in the same call",
       .push = Push::kFromSecondPicture,
       .format = KQ_DATATYPE_YUY2,
       .room = kYuy2,
       .buffer = true,
       .result = 1,
       .type = KQ_DATATYPE_YUY2,
       .size = kYuy2,
       .left = 0,
       .picture = 2,
       .sound = -1},
      {.what = "a sound frame: 16-bit PCM at 8000 Hz",
       .push = Push::kFromFirstSound,
       .format = KQ_DATATYPE_YUY2,
       .room = kYuy2,
       .buffer = true,
       .result = 1,
       .type = KQ_DATATYPE_PCM16,
       .size = kPcm,
       .left = 2,
       .picture = -1,
       .sound = 0},
      {.what = "a sound frame with too little room: 8 bytes a payload byte needed",
       .push = Push::kFromFirstSound,
       .format = KQ_DATATYPE_YUY2,
       .room = kPcm - 1,
       .buffer = true,
       .result = 1,
       .type = 0,
       .size = kPcmNeed,
       .left = 2,
       .picture = -1,
       .sound = 0},
      {.what = "nothing pushed, nothing queued",
       .push = Push::kNothing,
       .format = KQ_DATATYPE_YUY2,
       .room = kYuy2,
       .buffer = true,
       .result = 0,
       .type = 0,
       .size = kYuy2,
       .left = 0,
       .picture = -1,
       .sound = -1},
  };
  const auto yuy2 = ReferencePictures(Stream(), KQ_DATATYPE_YUY2, false);
  const auto yv12 = ReferencePictures(Stream(), KQ_DATATYPE_YV12, false);
  const auto sound = ReferenceSound(Stream());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Port port(Stream());
    ASSERT_TRUE(port.ok());
    const std::vector<uint8_t> bytes = c.push == Push::kWhole               ? Stream().bytes
                                       : c.push == Push::kFromSecondPicture ? From(true, 1)
                                       : c.push == Push::kFromFirstSound    ? From(false, 0)
                                                                            : std::vector<uint8_t>{};
    std::vector<uint8_t> buffer(c.room, 0xEE);
    FrameOutput out{};
    out.dwSize = c.room;
    out.pBuffer = c.buffer ? buffer.data() : nullptr;
    uint32_t left = 0xDEAD;
    EXPECT_EQ(KQ_PLAY_DecodeOneFrame(kPort, bytes.empty() ? nullptr : bytes.data(), static_cast<uint32_t>(bytes.size()),
                                     c.format, &out, &left),
              c.result);
    EXPECT_EQ(out.wDataType, c.type);
    EXPECT_EQ(out.dwSize, c.size);
    EXPECT_EQ(left, c.left);
    const std::vector<uint8_t>& want = c.picture >= 0 ? (c.format == KQ_DATATYPE_YV12 ? yv12 : yuy2)[c.picture]
                                       : c.sound >= 0 ? sound[c.sound]
                                                      : std::vector<uint8_t>{};
    if (c.type != 0) {
      EXPECT_TRUE(std::equal(want.begin(), want.end(), buffer.begin()));
      EXPECT_EQ(out.dwTimeStamp, c.sound >= 0 ? 0u : PictureTime(c.picture));
      if (c.sound >= 0) {
        EXPECT_EQ(out.dwSampleRate, 8000u);
        EXPECT_EQ(out.dwBitsPerSample, 16u);
        EXPECT_EQ(out.dwWidth, 0u) << "a picture's fields stay";
      } else {
        EXPECT_EQ(out.dwWidth, 352u);
        EXPECT_EQ(out.dwHeight, 288u);
        EXPECT_EQ(out.dwSampleRate, 0u) << "a sound block's fields stay";
      }
    } else {
      EXPECT_EQ(std::count(buffer.begin(), buffer.end(), 0xEE), std::ptrdiff_t(buffer.size())) << "nothing written";
    }
    if (c.type != 0 || want.empty()) continue;

    // The output that waited, handed over by the next call, which decodes nothing new.
    std::vector<uint8_t> room(kRoomEnough);
    out.dwSize = kRoomEnough;
    out.pBuffer = room.data();
    left = 0xDEAD;
    EXPECT_EQ(KQ_PLAY_DecodeOneFrame(kPort, nullptr, 0, KQ_DATATYPE_YUY2, &out, &left), 1);
    EXPECT_EQ(left, c.left);
    EXPECT_EQ(out.wDataType, c.sound >= 0                   ? KQ_DATATYPE_PCM16
                             : c.format == KQ_DATATYPE_YV12 ? KQ_DATATYPE_YV12
                                                            : KQ_DATATYPE_YUY2);
    EXPECT_EQ(out.dwSize, want.size());
    EXPECT_TRUE(std::equal(want.begin(), want.end(), room.begin()));
  }
}

// The bytes an output needs, by the frame's announced size and the format asked for: the
// six sizes that come out line-doubled need twice, sound 8 bytes a payload byte.
TEST(OutputSize, ByFrameAndFormat) {
  constexpr uint32_t kOther = KQ_DATATYPE_RGB32;
  struct Case {
    uint16_t type;
    uint16_t width, height;
    uint32_t payload;
    uint32_t format;
    uint64_t bytes;
  } cases[] = {
      {.type = KQ_FRAME_KEY,
       .width = 352,
       .height = 288,
       .payload = 0,
       .format = KQ_DATATYPE_YUY2,
       .bytes = 352 * 288 * 2},
      {.type = KQ_FRAME_PREDICTED,
       .width = 352,
       .height = 288,
       .payload = 0,
       .format = KQ_DATATYPE_YV12,
       .bytes = 352 * 288 * 3 / 2},
      {.type = KQ_FRAME_KEY, .width = 352, .height = 288, .payload = 0, .format = kOther, .bytes = 352 * 288 * 2},
      {.type = KQ_FRAME_KEY,
       .width = 1920,
       .height = 1080,
       .payload = 0,
       .format = KQ_DATATYPE_YV12,
       .bytes = 1920 * 1080 * 3 / 2},
      // beyond 32 bits
      {.type = KQ_FRAME_KEY,
       .width = 65535,
       .height = 65535,
       .payload = 0,
       .format = KQ_DATATYPE_YUY2,
       .bytes = uint64_t{65535} * 65535 * 2},
      {.type = KQ_FRAME_KEY,
       .width = 704,
       .height = 288,
       .payload = 0,
       .format = KQ_DATATYPE_YUY2,
       .bytes = 704 * 288 * 4},
      {.type = KQ_FRAME_KEY,
       .width = 704,
       .height = 240,
       .payload = 0,
       .format = KQ_DATATYPE_YV12,
       .bytes = 704 * 240 * 3},
      {.type = KQ_FRAME_KEY, .width = 720, .height = 288, .payload = 0, .format = kOther, .bytes = 720 * 288 * 4},
      {.type = KQ_FRAME_KEY,
       .width = 720,
       .height = 240,
       .payload = 0,
       .format = KQ_DATATYPE_YV12,
       .bytes = 720 * 240 * 3},
      {.type = KQ_FRAME_KEY,
       .width = 352,
       .height = 576,
       .payload = 0,
       .format = KQ_DATATYPE_YUY2,
       .bytes = 352 * 576 * 4},
      {.type = KQ_FRAME_KEY,
       .width = 352,
       .height = 480,
       .payload = 0,
       .format = KQ_DATATYPE_YV12,
       .bytes = 352 * 480 * 3},
      {.type = KQ_FRAME_KEY,
       .width = 704,
       .height = 576,
       .payload = 0,
       .format = KQ_DATATYPE_YUY2,
       .bytes = 704 * 576 * 2},
      {.type = KQ_FRAME_AUDIO_ALAW,
       .width = 0,
       .height = 0,
       .payload = 320,
       .format = KQ_DATATYPE_YUY2,
       .bytes = 320 * 8},
      {.type = KQ_FRAME_AUDIO_G726,
       .width = 0,
       .height = 0,
       .payload = 80,
       .format = KQ_DATATYPE_YV12,
       .bytes = 80 * 8},
      // neither picture nor sound
      {.type = 0, .width = 352, .height = 288, .payload = 100, .format = KQ_DATATYPE_YUY2, .bytes = 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << std::hex << c.type << std::dec << " " << c.width << "x" << c.height << " "
                                      << c.format);
    _tagFRAME f{};
    f.wFrameType = c.type;
    f.wWidth = c.width;
    f.wHeight = c.height;
    f.dwPayloadLen = c.payload;
    EXPECT_EQ(GetOutputSize(f, c.format), c.bytes);
  }
}

TEST_F(DecodeOneFrame, PortRule) {
  FrameOutput out{};
  uint32_t left = 0;
  EXPECT_EQ(KQ_PLAY_DecodeOneFrame(kMaxPorts, Stream().bytes.data(), 64, KQ_DATATYPE_YUY2, &out, &left), 0);
  EXPECT_EQ(KQ_PLAY_DecodeOneFrame(kPort, Stream().bytes.data(), 64, KQ_DATATYPE_YUY2, &out, &left), 0)
      << "a port that is not open";
}

// Without a record the bytes are pushed and no frame is taken; without a frames-left
// pointer the call works all the same.
TEST_F(DecodeOneFrame, WithoutARecordOrAFramesLeftPointer) {
  Port port(Stream());
  ASSERT_TRUE(port.ok());
  uint32_t left = 0;
  EXPECT_EQ(KQ_PLAY_DecodeOneFrame(kPort, Stream().bytes.data(), static_cast<uint32_t>(Stream().bytes.size()),
                                   KQ_DATATYPE_YUY2, nullptr, &left),
            1);
  EXPECT_EQ(left, 7u);
  std::vector<uint8_t> room(kRoomEnough);
  FrameOutput out{};
  out.dwSize = kRoomEnough;
  out.pBuffer = room.data();
  EXPECT_EQ(KQ_PLAY_DecodeOneFrame(kPort, nullptr, 0, KQ_DATATYPE_YUY2, &out, nullptr), 1);
  EXPECT_EQ(out.wDataType, KQ_DATATYPE_YUY2);
  EXPECT_EQ(out.dwTimeStamp, 0u) << "the first picture";
}

// The stream's last output can be the one that waits: it is handed over although nothing
// is queued any more, and only then does the call say there is nothing left.
TEST_F(DecodeOneFrame, TheLastOutputIsHandedOverAfterTheQueueRanDry) {
  Port port(Stream());
  ASSERT_TRUE(port.ok());
  std::vector<uint8_t> bytes = Stream().bytes;
  const std::vector<uint8_t> next = NextFrameStart(Stream());
  bytes.insert(bytes.end(), next.begin(), next.end());
  std::vector<uint8_t> room(kRoomEnough);
  FrameOutput out{};
  uint32_t left = 0;
  auto call = [&](const std::vector<uint8_t>* data, uint32_t size) {
    out.wDataType = 0;
    out.dwSize = size;
    out.pBuffer = room.data();
    return KQ_PLAY_DecodeOneFrame(kPort, data ? data->data() : nullptr, data ? uint32_t(data->size()) : 0,
                                  KQ_DATATYPE_YUY2, &out, &left);
  };
  ASSERT_EQ(call(&bytes, kRoomEnough), 1);
  ASSERT_EQ(left, 7u);
  while (left > 0) ASSERT_EQ(call(nullptr, kRoomEnough), 1);
  ASSERT_EQ(out.wDataType, KQ_DATATYPE_PCM16) << "the last frame is a sound frame";
  ASSERT_EQ(out.dwTimeStamp, 120u);
  // Once more with the last frame again, kept back by a buffer too small.
  Port again(Stream(), kPort + 1);
  ASSERT_TRUE(again.ok());
  ASSERT_EQ(KQ_PLAY_DecodeOneFrame(kPort + 1, bytes.data(), uint32_t(bytes.size()), KQ_DATATYPE_YUY2, nullptr, &left),
            1);
  for (uint32_t n = left; n > 1; --n) {
    out.dwSize = kRoomEnough;
    ASSERT_EQ(KQ_PLAY_DecodeOneFrame(kPort + 1, nullptr, 0, KQ_DATATYPE_YUY2, &out, &left), 1);
  }
  out.wDataType = 0;
  out.dwSize = 1;
  ASSERT_EQ(KQ_PLAY_DecodeOneFrame(kPort + 1, nullptr, 0, KQ_DATATYPE_YUY2, &out, &left), 1);
  EXPECT_EQ(left, 0u);
  EXPECT_EQ(out.wDataType, 0) << "waits";
  out.dwSize = kRoomEnough;
  EXPECT_EQ(KQ_PLAY_DecodeOneFrame(kPort + 1, nullptr, 0, KQ_DATATYPE_YUY2, &out, &left), 1);
  EXPECT_EQ(out.wDataType, KQ_DATATYPE_PCM16);
  EXPECT_EQ(out.dwTimeStamp, 120u);
  EXPECT_EQ(KQ_PLAY_DecodeOneFrame(kPort + 1, nullptr, 0, KQ_DATATYPE_YUY2, &out, &left), 0);
}

// An output fills the fields of its kind only, handed over at once or after waiting: the
// other kind's fields, the word beside the type and the reserved words keep the caller's.
TEST_F(DecodeOneFrame, AnOutputFillsTheFieldsOfItsKindOnly) {
  struct Case {
    const char* what;
    bool sound;
    bool waits;
  } cases[] = {{"picture", false, false},
               {"picture that waited", false, true},
               {"sound", true, false},
               {"sound that waited", true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Port port(Stream());
    ASSERT_TRUE(port.ok());
    const std::vector<uint8_t> bytes = From(!c.sound, 0);
    std::vector<uint8_t> room(kRoomEnough);
    FrameOutput out{};
    out.wReserved = 0x5A5A;
    out.dwWidth = 0x33;
    out.dwHeight = 0x44;
    out.dwTimeStamp = 0x55;
    out.dwSampleRate = 0x11;
    out.dwBitsPerSample = 0x22;
    for (uint32_t i = 0; i < 4; ++i) out.dwReserved[i] = i + 1;
    out.dwSize = c.waits ? 0 : kRoomEnough;
    out.pBuffer = room.data();
    uint32_t left = 0;
    ASSERT_EQ(KQ_PLAY_DecodeOneFrame(kPort, bytes.data(), uint32_t(bytes.size()), KQ_DATATYPE_YUY2, &out, &left), 1);
    if (c.waits) {
      ASSERT_EQ(out.wDataType, 0);
      EXPECT_EQ(out.dwTimeStamp, 0x55u) << "only the size needed is said";
      out.dwSize = kRoomEnough;
      ASSERT_EQ(KQ_PLAY_DecodeOneFrame(kPort, nullptr, 0, KQ_DATATYPE_YUY2, &out, &left), 1);
    }
    EXPECT_EQ(out.wDataType, c.sound ? KQ_DATATYPE_PCM16 : KQ_DATATYPE_YUY2);
    EXPECT_EQ(out.wReserved, 0x5A5A);
    for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(out.dwReserved[i], i + 1);
    EXPECT_EQ(out.pBuffer, room.data());
    EXPECT_EQ(out.dwTimeStamp, 0u);
    if (c.sound) {
      EXPECT_EQ(out.dwWidth, 0x33u);
      EXPECT_EQ(out.dwHeight, 0x44u);
      EXPECT_EQ(out.dwSampleRate, 8000u);
      EXPECT_EQ(out.dwBitsPerSample, 16u);
    } else {
      EXPECT_EQ(out.dwSampleRate, 0x11u);
      EXPECT_EQ(out.dwBitsPerSample, 0x22u);
      EXPECT_EQ(out.dwWidth, 352u);
      EXPECT_EQ(out.dwHeight, 288u);
    }
  }
}

// These calls' sound codec follows the frames' codec id with an id of its own: the port's
// play path, which follows its codec with the player's id, still sees the change when the
// same stream reaches it.
TEST_F(DecodeOneFrame, TheSoundCodecKeepsAnIdApartFromThePlayPath) {
  mux::PacketStreamOptions o;
  o.frames = 3;
  o.audio = true;
  o.audioCodec = 0;  // 8-bit PCM, where the open assumes A-law
  WrittenStream s = PacketStream(o);
  const std::vector<uint8_t> next = NextFrameStart(s);
  s.bytes.insert(s.bytes.end(), next.begin(), next.end());
  Port port(s);
  ASSERT_TRUE(port.ok());
  Host host(KQ_DATATYPE_YUY2, 1);
  host.Feed(s.bytes.data(), static_cast<uint32_t>(s.bytes.size()));
  EXPECT_EQ(host.sounds.size(), 3u);
  CPlayer* player = PortPlayer(kPort);
  ASSERT_NE(player, nullptr);
  EXPECT_EQ(player->dwAudioType, uint32_t{KQ_FRAME_AUDIO_ALAW});
  {
    std::lock_guard l(player->csDemux);
    player->pDemux.reset(Demux_create(player->dwStreamType));
    Demux_push(player->pDemux.get(), s.bytes.data(), static_cast<uint32_t>(s.bytes.size()));
  }
  DecodeQueuedFrames(player);
  std::lock_guard l(player->csAudio);
  ASSERT_TRUE(player->pAudioCodec);
  EXPECT_EQ(player->pAudioCodec->dwCodecId, uint32_t{KQ_FRAME_AUDIO_PCM8}) << "the play path's codec followed";
}

}  // namespace
}  // namespace kq
