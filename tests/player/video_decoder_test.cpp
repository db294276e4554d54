#include "player/video_decoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "platform/process_settings.h"
#include "player/companion.h"
#include "player/h264_decoder.h"
#include "player/stream_frames.h"

namespace kq {
namespace {

using testing::DoubleReference;
using testing::MakeFrame;
using testing::ReferenceDecoder;
using testing::ReferencePicture;
using tools::EncodedPacket;
using tools::H264EncoderOptions;

std::vector<EncodedPacket> Encode(int w, int h, int frames, int gop) {
  H264EncoderOptions o;
  o.width = w;
  o.height = h;
  o.gop = gop;
  auto packets = tools::EncodeTestSequence(o, frames);
  EXPECT_EQ(packets.size(), size_t(frames));
  return packets;
}

class VideoDecoderTest : public ::testing::Test {
 protected:
  void SetUp() override { LoadCompanionFunctions(nullptr); }
};

// Decoded pictures equal the plain decode byte for byte, one picture per frame, and the
// frame record carries the decoded size afterwards.
struct StreamCase {
  int codedW, codedH;  // what the encoder makes
  uint16_t announcedW, announcedH;
  int outW, outH;  // the finished picture
  int frames;
};

void PrintTo(const StreamCase& c, std::ostream* os) {
  *os << c.codedW << "x" << c.codedH << " announced " << c.announcedW << "x" << c.announcedH;
}

class StreamMatchesReference : public VideoDecoderTest, public ::testing::WithParamInterface<StreamCase> {};

TEST_P(StreamMatchesReference, PictureForPictureByteForByte) {
  const StreamCase c = GetParam();
  const auto packets = Encode(c.codedW, c.codedH, c.frames, 4);
  ReferenceDecoder ref;
  const std::vector<ReferencePicture> expected = ref.DecodeAll(packets);
  ASSERT_EQ(expected.size(), packets.size());

  CVideoDecoder dec;
  // The player's size rule: twice the announced size for field pictures.
  const bool field = (c.announcedW == 704 || c.announcedW == 720) && (c.announcedH == 288 || c.announcedH == 240);
  const size_t capacity = size_t(c.announcedW) * c.announcedH * 2 * (field ? 2 : 1);
  std::vector<uint8_t> picture(capacity);
  for (size_t i = 0; i < packets.size(); ++i) {
    _tagFRAME f = MakeFrame(packets[i], uint32_t(i + 1), c.announcedW, c.announcedH);
    ASSERT_EQ(dec.Decode(&f, picture.data(), picture.size()), int32_t(packets[i].data.size())) << "frame " << i;
    ASSERT_EQ(f.wWidth, c.outW);
    ASSERT_EQ(f.wHeight, c.outH);
    const std::vector<uint8_t> want = field ? DoubleReference(expected[i].yuy2, c.codedW, c.codedH) : expected[i].yuy2;
    ASSERT_EQ(want.size(), size_t(c.outW) * c.outH * 2);
    ASSERT_TRUE(std::equal(want.begin(), want.end(), picture.begin())) << "frame " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, StreamMatchesReference,
    ::testing::Values(
        StreamCase{
            .codedW = 352, .codedH = 288, .announcedW = 352, .announcedH = 288, .outW = 352, .outH = 288, .frames = 10},
        StreamCase{
            .codedW = 704, .codedH = 288, .announcedW = 704, .announcedH = 288, .outW = 704, .outH = 576, .frames = 8},
        StreamCase{
            .codedW = 720, .codedH = 240, .announcedW = 720, .announcedH = 240, .outW = 720, .outH = 480, .frames = 5},
        StreamCase{.codedW = 1920,
                   .codedH = 1080,
                   .announcedW = 1920,
                   .announcedH = 1088,
                   .outW = 1920,
                   .outH = 1080,
                   .frames = 5},
        // announced wider than coded: every frame decodes, not just key frames
        StreamCase{
            .codedW = 352, .codedH = 288, .announcedW = 360, .announcedH = 288, .outW = 352, .outH = 288, .frames = 6}),
    [](const ::testing::TestParamInfo<StreamCase>& i) {
      return std::to_string(i.param.codedW) + "x" + std::to_string(i.param.codedH) + "_as_" +
             std::to_string(i.param.announcedW) + "x" + std::to_string(i.param.announcedH);
    });

// Which frames yield a picture after open, gaps, reopens and size changes.
TEST_F(VideoDecoderTest, KeyFrameGating) {
  const auto packets = Encode(176, 144, 12, 4);  // key frames at 0, 4, 8
  struct Step {
    int packet;  // index into the stream
    uint32_t frameNo;
    uint16_t width, height;
    int32_t expect;  // 1: a picture (> 0), otherwise the exact result
    const char* why;
  } steps[] = {
      {.packet = 1,
       .frameNo = 2,
       .width = 176,
       .height = 144,
       .expect = -2,
       .why = "a predicted frame first after open"},
      {.packet = 0,
       .frameNo = 1,
       .width = 176,
       .height = 144,
       .expect = 1,
       .why = "the key frame opens the stream although its number went back"},
      {.packet = 1, .frameNo = 2, .width = 176, .height = 144, .expect = 1, .why = "numbers running on by one"},
      {.packet = 2, .frameNo = 3, .width = 176, .height = 144, .expect = 1, .why = ""},
      {.packet = 3,
       .frameNo = 5,
       .width = 176,
       .height = 144,
       .expect = -2,
       .why = "a skipped number waits for a key frame"},
      {.packet = 4, .frameNo = 6, .width = 176, .height = 144, .expect = 1, .why = "the next key frame resumes"},
      {.packet = 5,
       .frameNo = 7,
       .width = 176,
       .height = 160,
       .expect = 1,
       .why = "a change of the announced height alone does not reopen"},
      {.packet = 6,
       .frameNo = 8,
       .width = 200,
       .height = 144,
       .expect = -2,
       .why = "a change of the announced width reopens and waits"},
      {.packet = 7, .frameNo = 9, .width = 200, .height = 144, .expect = -2, .why = ""},
      {.packet = 8, .frameNo = 10, .width = 200, .height = 144, .expect = 1, .why = "a key frame at the new width"},
      {.packet = 9, .frameNo = 11, .width = 176, .height = 144, .expect = -2, .why = "and back"},
  };
  CVideoDecoder dec;
  std::vector<uint8_t> picture(200 * 160 * 2);
  for (const Step& s : steps) {
    _tagFRAME f = MakeFrame(packets[s.packet], s.frameNo, s.width, s.height);
    const int32_t r = dec.Decode(&f, picture.data(), picture.size());
    if (s.expect == 1)
      EXPECT_GT(r, 0) << "frame " << s.frameNo << ": " << s.why;
    else
      EXPECT_EQ(r, s.expect) << "frame " << s.frameNo << ": " << s.why;
  }
}

// A bad frame between good ones fails, and the stream resumes at the next key frame.
TEST_F(VideoDecoderTest, BadFrameBetweenGoodOnesWaitsForTheNextKeyFrame) {
  const auto packets = Encode(176, 144, 6, 4);
  struct {
    const char* what;
    void (*spoil)(_tagFRAME*);
  } cases[] = {
      {"empty payload", [](_tagFRAME* f) { f->dwPayloadLen = 0; }},  // the decoder is reopened
      {"no payload", [](_tagFRAME* f) { f->pPayload = nullptr; }},
      // refused before it costs a reopen; its number is not taken, so it counts as a gap
      {"announcement no buffer holds", [](_tagFRAME* f) { f->wHeight = 60000; }},
  };
  for (const auto& c : cases) {
    CVideoDecoder dec;
    std::vector<uint8_t> picture(176 * 144 * 2);
    _tagFRAME f = MakeFrame(packets[0], 1, 176, 144);
    ASSERT_GT(dec.Decode(&f, picture.data(), picture.size()), 0) << c.what;
    _tagFRAME bad = MakeFrame(packets[1], 2, 176, 144);
    c.spoil(&bad);
    EXPECT_EQ(dec.Decode(&bad, picture.data(), picture.size()), -1) << c.what;
    _tagFRAME next = MakeFrame(packets[2], 3, 176, 144);
    EXPECT_EQ(dec.Decode(&next, picture.data(), picture.size()), -2) << c.what;
    _tagFRAME key = MakeFrame(packets[4], 4, 176, 144);
    EXPECT_GT(dec.Decode(&key, picture.data(), picture.size()), 0) << c.what;
  }
}

// Announcements that do not fit the picture or the buffer never write a byte: the buffers
// are exactly as large as the caller made them, with a guard band that must stay intact.
TEST_F(VideoDecoderTest, MisfitPicturesAreRefusedWithoutAWrite) {
  const auto packets = Encode(352, 288, 2, 4);
  struct Case {
    uint16_t width, height;
    size_t capacity;
    int32_t expect;
    const char* why;
  } cases[] = {
      {176, 288, 352 * 288 * 2, -3, "coded wider than announced"},
      {352, 144, 352 * 288 * 2, -3, "coded taller than announced"},
      {352, 288, 352 * 288 * 2 - 1, -3, "buffer one byte short of the picture"},
      {4096, 4096, 352 * 288 * 2, -1, "an announcement no picture buffer holds"},
      {65535, 65535, 352 * 288 * 2, -1, "the largest announcement"},
  };
  constexpr size_t kGuard = 4096;
  for (const Case& c : cases) {
    CVideoDecoder dec;
    std::vector<uint8_t> buf(c.capacity + kGuard, 0xA5);
    _tagFRAME f = MakeFrame(packets[0], 1, c.width, c.height);
    EXPECT_EQ(dec.Decode(&f, buf.data(), c.capacity), c.expect) << c.why;
    EXPECT_TRUE(std::all_of(buf.begin(), buf.end(), [](uint8_t b) { return b == 0xA5; })) << c.why;
    EXPECT_EQ(f.wWidth, c.width) << c.why;
    // Refused pictures make the next frame wait for a key frame.
    _tagFRAME p = MakeFrame(packets[1], 2, c.width, c.height);
    EXPECT_LT(dec.Decode(&p, buf.data(), c.capacity), 0) << c.why;
    EXPECT_TRUE(std::all_of(buf.begin(), buf.end(), [](uint8_t b) { return b == 0xA5; })) << c.why;
  }
}

// Damaged payloads (bytes flipped, cut short, garbage) come out as pictures or refusals,
// never as a write past the picture buffer.
TEST_F(VideoDecoderTest, DamagedPayloadsStayInsideTheBuffer) {
  const auto packets = Encode(352, 288, 12, 4);
  constexpr size_t kCapacity = 352 * 288 * 2, kGuard = 4096;
  std::vector<uint8_t> buf(kCapacity + kGuard, 0xA5);
  CVideoDecoder dec;
  uint32_t seed = 12345;
  auto next = [&seed] { return seed = seed * 1103515245u + 12345u, seed >> 8; };
  int pictures = 0;
  for (int round = 0; round < 4; ++round) {
    for (size_t i = 0; i < packets.size(); ++i) {
      std::vector<uint8_t> data = packets[i].data;
      switch ((i + round) % 4) {
        case 0:
          break;
        case 1:
          for (int k = 0; k < 20; ++k) data[next() % data.size()] ^= uint8_t(1 << (next() % 8));
          break;
        case 2:
          data.resize(std::max<size_t>(1, data.size() / 3));
          break;
        case 3:
          for (size_t k = 8; k < data.size(); ++k) data[k] = uint8_t(next());
          break;
      }
      EncodedPacket damaged{data, packets[i].key, 0};
      _tagFRAME f = MakeFrame(damaged, uint32_t(round * 100 + i + 1), 352, 288);
      const int32_t r = dec.Decode(&f, buf.data(), kCapacity);
      if (r > 0) {
        ++pictures;
        EXPECT_LE(f.wWidth, 352);
        EXPECT_LE(f.wHeight, 288);
      }
    }
  }
  EXPECT_GT(pictures, 0);
  EXPECT_TRUE(std::all_of(buf.begin() + kCapacity, buf.end(), [](uint8_t b) { return b == 0xA5; }));
}

// A caller whose buffer holds only the field gets the field, not a doubled picture past it.
TEST_F(VideoDecoderTest, FieldPictureInAFieldSizedBufferStaysAField) {
  const auto packets = Encode(704, 288, 1, 4);
  ReferenceDecoder ref;
  const auto expected = ref.DecodeAll(packets);
  CVideoDecoder dec;
  std::vector<uint8_t> picture(704 * 288 * 2);
  _tagFRAME f = MakeFrame(packets[0], 1, 704, 288);
  ASSERT_GT(dec.Decode(&f, picture.data(), picture.size()), 0);
  EXPECT_EQ(f.wHeight, 288);
  EXPECT_EQ(picture, expected[0].yuy2);
}

TEST_F(VideoDecoderTest, CloseMakesTheNextFrameWaitForAKeyFrame) {
  const auto packets = Encode(176, 144, 3, 4);
  CVideoDecoder dec;
  std::vector<uint8_t> picture(176 * 144 * 2);
  _tagFRAME f = MakeFrame(packets[0], 1, 176, 144);
  ASSERT_GT(dec.Decode(&f, picture.data(), picture.size()), 0);
  EXPECT_EQ(dec.GetDecodeMode(), 1u) << "set when a decoder is created";
  dec.Close();
  EXPECT_FALSE(dec.IsOpen());
  _tagFRAME p = MakeFrame(packets[1], 2, 176, 144);
  EXPECT_EQ(dec.Decode(&p, picture.data(), picture.size()), -2);
  EXPECT_TRUE(dec.IsOpen());
}

// A stream with B-frames stores its frames in decoding order, each with its own time: their
// pictures come out later and in presentation order, each with its own frame's record (time,
// number, sizes, date), and the stream's end brings out those still held. Each picture's
// duration is the time to the one after it, known before that one has come out. Without
// B-frames every frame brings its own picture at once, measured to the frame after it.
TEST_F(VideoDecoderTest, PicturesComeInTimeOrderWithTheirOwnFramesRecords) {
  struct Case {
    int bframes;
    bool pyramid;
  } cases[] = {{0, false}, {1, false}, {2, false}, {2, true}, {3, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.bframes << " B-frames, pyramid " << c.pyramid);
    H264EncoderOptions o;
    o.width = 176;
    o.height = 144;
    o.gop = 8;
    o.bframes = c.bframes;
    o.bpyramid = c.pyramid;
    std::vector<EncodedPacket> packets = tools::EncodeTestSequence(o, 20);
    ASSERT_EQ(packets.size(), 20u);
    std::vector<_tagFRAME> frames;
    for (size_t i = 0; i < packets.size(); ++i) {
      packets[i].pts = 1000 + packets[i].pts * 40;  // the frame's time stamp
      frames.push_back(MakeFrame(packets[i], uint32_t(i + 1), 176, 144));
      frames.back().dwTimeStamp = static_cast<uint32_t>(packets[i].pts);
      frames.back().stTime[6] = uint16_t(i);  // the date's seconds tell the frame
    }
    ReferenceDecoder ref;
    const std::vector<ReferencePicture> expected = ref.DecodeAll(packets);
    ASSERT_EQ(expected.size(), packets.size());

    CVideoDecoder dec;
    std::vector<_tagFRAME> records;
    std::vector<uint32_t> durations;
    std::vector<std::vector<uint8_t>> pictures;
    auto take = [&](const _tagFRAME* upcoming) {
      while (dec.HasPicture()) {
        uint32_t d = 0xFFFFFFFF;
        if (!dec.PictureDuration(upcoming, &d)) d = 0xFFFFFFFF;
        std::vector<uint8_t> picture(176 * 144 * 2);
        _tagFRAME record{};
        ASSERT_GT(dec.TakePicture(picture.data(), picture.size(), &record), 0);
        records.push_back(record);
        durations.push_back(d);
        pictures.push_back(std::move(picture));
      }
    };
    for (size_t i = 0; i < frames.size(); ++i) {
      ASSERT_GT(dec.Send(&frames[i]), 0) << "frame " << i;
      if (c.bframes == 0) EXPECT_EQ(dec.PicturesWaiting(), 1u) << "frame " << i << " brings its own picture";
      take(i + 1 < frames.size() ? &frames[i + 1] : nullptr);
    }
    EXPECT_EQ(dec.HoldsPictures(), c.bframes > 0);
    EXPECT_EQ(dec.Reorders(), c.bframes > 0);
    dec.EndStream();
    take(nullptr);
    ASSERT_EQ(pictures.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
      EXPECT_TRUE(pictures[i] == expected[i].yuy2) << "picture " << i;
      EXPECT_EQ(records[i].dwTimeStamp, expected[i].pts) << "picture " << i;
      const _tagFRAME& own = frames[records[i].dwFrameNo - 1];
      EXPECT_EQ(own.dwTimeStamp, records[i].dwTimeStamp) << "picture " << i << ": the number of another frame";
      EXPECT_EQ(records[i].stTime[6], own.stTime[6]) << "picture " << i << ": the date of another frame";
      EXPECT_EQ(records[i].wWidth, 176);
      EXPECT_EQ(records[i].wHeight, 144);
      const uint32_t want = i + 1 < expected.size() ? uint32_t(expected[i + 1].pts - expected[i].pts) : 0xFFFFFFFF;
      EXPECT_EQ(durations[i], want) << "picture " << i;
    }
    EXPECT_FALSE(dec.HoldsPictures());
  }
}

// What the decoder holds back goes with a seek (DropPictures), and comes out before the
// decoder reopens for another width: the old stream has ended there. After either, the
// next frame it decodes is a key frame.
TEST_F(VideoDecoderTest, HeldPicturesGoWithADropAndComeOutBeforeAWidthChange) {
  H264EncoderOptions o;
  o.width = 176;
  o.height = 144;
  o.gop = 8;
  o.bframes = 2;
  const std::vector<EncodedPacket> small = tools::EncodeTestSequence(o, 8);
  o.width = 352;
  o.height = 288;
  const std::vector<EncodedPacket> large = tools::EncodeTestSequence(o, 8);
  CVideoDecoder dec;
  for (size_t i = 0; i < 5; ++i) {
    _tagFRAME f = MakeFrame(small[i], uint32_t(i + 1), 176, 144);
    ASSERT_GT(dec.Send(&f), 0);
  }
  ASSERT_TRUE(dec.HoldsPictures());
  const size_t waiting = dec.PicturesWaiting();
  dec.DropPictures();
  EXPECT_FALSE(dec.HasPicture());
  EXPECT_FALSE(dec.HoldsPictures());
  _tagFRAME p = MakeFrame(small[5], 6, 176, 144);
  EXPECT_EQ(dec.Send(&p), -2) << "after a drop the next frame must be a key frame";
  EXPECT_GT(waiting, 0u);

  dec.Close();
  for (size_t i = 0; i < small.size(); ++i) {
    _tagFRAME f = MakeFrame(small[i], uint32_t(i + 1), 176, 144);
    ASSERT_GT(dec.Send(&f), 0);
  }
  std::vector<uint8_t> picture(352 * 288 * 2);
  _tagFRAME record{};
  size_t pictures = 0;
  while (dec.TakePicture(picture.data(), picture.size(), &record) > 0) ++pictures;
  ASSERT_TRUE(dec.HoldsPictures());
  _tagFRAME wide = MakeFrame(large[0], 9, 352, 288);
  ASSERT_GT(dec.Send(&wide), 0);
  while (dec.TakePicture(picture.data(), picture.size(), &record) > 0) {
    if (record.wWidth == 352) break;
    ++pictures;
  }
  EXPECT_EQ(pictures, small.size()) << "every small picture came out before the first large one";
}

// Players decode on their own threads, all at once, while others close and reopen their
// decoders and decoders are created and destroyed beside them: no picture may take anything
// from another player's. Under ThreadSanitizer this is the race test of the codec lock.
TEST_F(VideoDecoderTest, ManyPlayersDecodeAtOnceWhileOthersOpenAndClose) {
  struct Player {
    int w, h;
    bool reopens;  // closes its decoder before every round
  };
  const Player players[] = {{352, 288, false}, {176, 144, true}, {352, 288, true},
                            {176, 144, false}, {320, 240, true}, {320, 240, false}};
  std::vector<std::vector<EncodedPacket>> packets;
  std::vector<std::vector<ReferencePicture>> want;
  for (const Player& p : players) {
    packets.push_back(Encode(p.w, p.h, 8, 4));
    ReferenceDecoder ref;
    want.push_back(ref.DecodeAll(packets.back()));
  }
  std::atomic<int> decoding{static_cast<int>(std::size(players))};
  auto run = [&](size_t k, int* mismatches) {
    const Player& p = players[k];
    CVideoDecoder dec;
    std::vector<uint8_t> picture(size_t(p.w) * p.h * 2);
    for (int round = 0; round < 3; ++round) {
      if (p.reopens) dec.Close();
      for (size_t i = 0; i < packets[k].size(); ++i) {
        _tagFRAME f = MakeFrame(packets[k][i], uint32_t(round * 8 + i + 1), uint16_t(p.w), uint16_t(p.h));
        if (dec.Decode(&f, picture.data(), picture.size()) <= 0 || picture != want[k][i].yuy2) ++*mismatches;
      }
    }
    --decoding;
  };
  std::vector<int> bad(std::size(players), 0);
  std::vector<std::thread> threads;
  for (size_t k = 0; k < std::size(players); ++k) threads.emplace_back(run, k, &bad[k]);
  // Opening and closing beside them, for as long as they decode.
  int opened = 0;
  while (decoding > 0) {
    H264Decoder* d = CreateH264Decoder(1);
    if (d) ++opened;
    DestroyH264Decoder(d);
  }
  for (auto& t : threads) t.join();
  EXPECT_GT(opened, 0);
  for (size_t k = 0; k < std::size(players); ++k) EXPECT_EQ(bad[k], 0) << players[k].w << "x" << players[k].h;
}

// A decode takes no process-wide lock: with the codec lock held elsewhere, an open
// decoder still decodes.
TEST_F(VideoDecoderTest, ADecodeDoesNotWaitForTheCodecLock) {
  const auto packets = Encode(176, 144, 2, 4);
  CVideoDecoder dec;
  std::vector<uint8_t> picture(176 * 144 * 2);
  _tagFRAME first = MakeFrame(packets[0], 1, 176, 144);
  ASSERT_GT(dec.Decode(&first, picture.data(), picture.size()), 0);
  std::unique_lock codec(g_csCodec);
  auto decoded = std::async(std::launch::async, [&] {
    _tagFRAME next = MakeFrame(packets[1], 2, 176, 144);
    return dec.Decode(&next, picture.data(), picture.size());
  });
  // Only a guard against hanging the suite: the decode needs no time of the lock's holder.
  const bool done = decoded.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  codec.unlock();
  EXPECT_TRUE(done) << "the decode waited for the codec lock";
  EXPECT_GT(decoded.get(), 0);
}

TEST(H264Decoder, ThreadCountRule) {
  struct {
    int32_t requested, used;
  } cases[] = {{-1, 2}, {0, 2}, {1, 1}, {2, 2}, {8, 8}, {16, 16}, {17, 2}, {64, 2}};
  for (auto c : cases) EXPECT_EQ(H264ThreadCount(c.requested), c.used) << c.requested;
  H264Decoder* one = CreateH264Decoder(1);
  ASSERT_NE(one, nullptr);
  EXPECT_EQ(one->nThreadCount, 1);
  EXPECT_EQ(DestroyH264Decoder(one), 0);
  H264Decoder* many = CreateH264Decoder(17);
  ASSERT_NE(many, nullptr);
  EXPECT_EQ(many->nThreadCount, 2);
  EXPECT_EQ(DestroyH264Decoder(many), 0);
}

TEST(H264Decoder, ArgumentsAndLengths) {
  H264Decoder* d = CreateH264Decoder(1);
  ASSERT_NE(d, nullptr);
  uint8_t data[16] = {0, 0, 0, 1}, out[64];
  int32_t w = 4, h = 4;
  EXPECT_EQ(DecodeH264(d, data, out, 0, &w, &h, sizeof out), -1) << "length 0";
  EXPECT_EQ(DecodeH264(d, data, out, -5, &w, &h, sizeof out), 0) << "negative length";
  EXPECT_EQ(DecodeH264(nullptr, data, out, 4, &w, &h, sizeof out), -1);
  EXPECT_EQ(DecodeH264(d, nullptr, out, 4, &w, &h, sizeof out), -1);
  EXPECT_EQ(DecodeH264(d, data, out, 4, nullptr, &h, sizeof out), -1);
  EXPECT_EQ(DestroyH264Decoder(d), 0);
  EXPECT_EQ(DestroyH264Decoder(nullptr), -1);
}

}  // namespace
}  // namespace kq
