// Streams written by the sample-stream writer, split by the module: every frame must carry
// exactly the encoder's packet and the fields the writer wrote.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/log.h>
}

#include "demux/frame.h"
#include "demux/frame_snapshot.h"
#include "demux/stream_type.h"
#include "kqmux/chunk_stream.h"
#include "kqmux/more_formats.h"
#include "kqmux/packet_stream.h"

namespace kq {
namespace {

// The encoder's statistics would bury the test output.
const int kQuietEncoder = (av_log_set_level(AV_LOG_ERROR), 0);

using mux::ChunkStreamOptions;
using mux::WrittenFrame;

struct RoundTripCase {
  const char* name;
  ChunkStreamOptions o;
};

// Builds writer options for one stream. Numbering starts at 1000, so a parser that counted frames
// itself from 0, instead of reading the number from the stream, would fail the comparison.
ChunkStreamOptions Opt(uint32_t type, bool header, int w, int h, int frames, int gop, bool audio, std::string text = "",
                       int bframes = 0, int gapEvery = 0) {
  ChunkStreamOptions o;
  o.streamType = type;
  o.streamHeader = header;
  o.width = w;
  o.height = h;
  o.frames = frames;
  o.gop = gop;
  o.audio = audio;
  o.text = std::move(text);
  o.bframes = bframes;
  o.gapEvery = gapEvery;
  o.firstSeqNo = 1000;
  return o;
}

const RoundTripCase kCases[] = {
    {"type 6 with header, audio and text", Opt(6, true, 352, 288, 24, 10, true, "CAM 01 entrance")},
    {"type 7 without header", Opt(7, false, 352, 288, 12, 5, false)},
    {"field pictures 704x288 with gaps", Opt(6, true, 704, 288, 10, 4, true, "", 0, 3)},
    {"B-frames", Opt(7, true, 352, 288, 12, 6, false, "", 2)},
    {"1080p", Opt(6, true, 1920, 1080, 3, 3, false, "2024")},
    {"1920x1088", Opt(6, false, 1920, 1088, 2, 2, true)},
};

class RoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

// Writes a stream, lets detection name its type, parses it with that type and compares each frame
// with the writer's own list.
TEST_P(RoundTrip, EveryFrameAsWritten) {
  const auto& c = GetParam();
  std::vector<uint8_t> bytes;
  std::vector<WrittenFrame> written;
  std::string error;
  ASSERT_TRUE(mux::WriteChunkStream(c.o, &bytes, &written, &error)) << error;

  StreamInfo info;
  ASSERT_EQ(DetectStreamType(bytes.data(), static_cast<uint32_t>(bytes.size()), &info), 1);
  EXPECT_EQ(info.dwStreamType, c.o.streamType);
  // A stream header, when written, is 64 bytes; without one, detection has to work from the frames
  // alone.
  EXPECT_EQ(info.dwHeaderLen, c.o.streamHeader ? 64u : 0u);

  // A piece size of 0 makes SplitAndParse push all that is left, so the stream goes in as one
  // piece.
  const auto frames = testing::SplitAndParse(info.dwStreamType, bytes.data(), bytes.size(), [] { return 0; });
  // Must stop the test on a mismatch, because the loop indexes `written` by frame number.
  ASSERT_EQ(frames.size(), written.size());
  for (size_t i = 0; i < frames.size(); ++i) {
    _tagFRAME r;
    std::memcpy(&r, frames[i].record.data(), sizeof r);
    const WrittenFrame& w = written[i];
    SCOPED_TRACE(i);
    EXPECT_EQ(r.wFrameType, w.frameType);
    EXPECT_EQ(r.byStreamKind, w.kind);
    EXPECT_EQ(r.bySubKind, w.subKind);
    EXPECT_EQ(r.dwFrameNo, w.seqNo);
    EXPECT_EQ(r.dwTimeStamp, w.timeStamp);
    EXPECT_EQ(r.wWidth, w.width);
    EXPECT_EQ(r.wHeight, w.height);
    // The clock time and text fields are compared only for frame types from 0x2000 up.
    if (w.frameType >= 0x2000) {
      EXPECT_EQ(std::memcmp(r.stTime, w.stTime, sizeof w.stTime), 0);
      EXPECT_EQ(r.wOsdCount, w.osdCount);
      EXPECT_EQ(r.wOsdType, w.osdType);
    }
    EXPECT_EQ(r.qwStreamPos, w.streamPos);
    EXPECT_EQ(r.dwHeaderLen, w.headerLen);
    ASSERT_EQ(r.dwPayloadLen, w.payload.size());
    // The snapshot holds header and payload back to back, so the encoder's packet starts headerLen
    // bytes in. The size has to be settled first, since std::equal below does not check where the
    // second range ends.
    ASSERT_EQ(frames[i].bytes.size(), w.headerLen + w.payload.size());
    EXPECT_TRUE(std::equal(w.payload.begin(), w.payload.end(), frames[i].bytes.begin() + w.headerLen));
  }
  if (!c.o.text.empty()) {
    ASSERT_FALSE(frames[0].osd.empty());
    OsdRecord rec;
    std::memcpy(&rec, frames[0].osd.data(), sizeof rec);
    // The text's length comes from wTextLen, not from a closing NUL.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(rec.byText), rec.wTextLen), c.o.text);
  }
}

// GoogleTest allows only letters, digits and underscores in these names, so "B-frames" becomes
// "B_frames". Two case names must not turn into the same one.
INSTANTIATE_TEST_SUITE_P(Writer, RoundTrip, ::testing::ValuesIn(kCases), [](const auto& info) {
  std::string n = info.param.name;
  for (char& ch : n)
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  return n;
});

// Whatever the pieces, the frames are the same as from one push.
TEST(SplitProperty, RandomSplitsGiveIdenticalFrames) {
  std::vector<uint8_t> bytes;
  std::string error;
  ASSERT_TRUE(mux::WriteChunkStream(Opt(6, true, 352, 288, 20, 7, true, "split", 0, 4), &bytes, nullptr, &error))
      << error;
  // Damage a few bytes too, so resynchronisation is split as well.
  bytes[900] ^= 0xFF;
  bytes[bytes.size() / 2] = '0';
  const auto whole = testing::SplitAndParse(6, bytes.data(), bytes.size(), [] { return 0; });
  // Ensures that enough frames survive the damage for the comparison to mean something.
  ASSERT_GT(whole.size(), 20u);
  std::mt19937 rng(12345);
  for (int round = 0; round < 30; ++round) {
    // Ten rounds each with pieces of up to 7, 300 and 70000 bytes. The smallest spread a single
    // header over several pushes; the largest can hold several frames at once.
    const size_t maxPiece = round < 10 ? 7 : round < 20 ? 300 : 70000;
    std::uniform_int_distribution<size_t> piece(1, maxPiece);
    // The generator is captured by reference, so each round goes on with new sizes instead of
    // repeating the same split.
    const auto split = testing::SplitAndParse(6, bytes.data(), bytes.size(), [&] { return piece(rng); });
    ASSERT_EQ(split.size(), whole.size()) << round;
    for (size_t i = 0; i < whole.size(); ++i) ASSERT_TRUE(split[i] == whole[i]) << round << " frame " << i;
  }
}

// Without memory for frame objects every parser consumes the chunks without frames: none is
// held back, so once memory is back the end of the data finds nothing left to parse. (A
// parser that waited for memory would hold the bytes and parse them now.)
TEST(MemoryExhausted, EveryParserConsumesTheChunksWithoutFrames) {
  struct Case {
    uint32_t type;
    std::vector<uint8_t> bytes;
  };
  std::vector<Case> cases;
  std::string error;
  for (uint32_t type : {1u, 3u, 4u, 5u, 6u}) {
    ChunkStreamOptions o = Opt(type, type == 6, 176, 144, 6, 3, true, "TEXT");
    std::vector<uint8_t> bytes;
    // The formats come from two writers, and IsMoreFormat tells which one handles the type.
    const bool written = mux::IsMoreFormat(type) ? mux::WriteMoreFormat(o, 1300000000, true, &bytes, &error)
                                                 : mux::WriteChunkStream(o, &bytes, nullptr, &error);
    ASSERT_TRUE(written) << type << ": " << error;
    cases.push_back({type, std::move(bytes)});
  }
  mux::PacketStreamOptions po;
  po.width = 176;
  po.height = 144;
  po.frames = 6;
  po.audio = true;
  po.text = "TEXT";
  std::vector<uint8_t> packets;
  ASSERT_TRUE(mux::WritePacketStream(po, &packets, nullptr, &error)) << error;
  cases.push_back({8, std::move(packets)});

  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    // Without this, a stream that never parsed would pass the zero-frame checks below.
    ASSERT_GT(testing::SplitAndParse(c.type, c.bytes.data(), c.bytes.size(), [] { return 0; }).size(), 6u)
        << "the stream parses with memory";
    CDemux* d = Demux_create(c.type);
    // Frame objects come from class 1. Draining first leaves no kept block that could still serve
    // one.
    FramePool(1).PoolDrain();
    FramePool(1).SetExhaustedForTest(true);
    // The push still reports success: the bytes are taken even though no frame can be made from
    // them.
    EXPECT_EQ(Demux_push(d, c.bytes.data(), static_cast<uint32_t>(c.bytes.size())), 1);
    Demux_end(d);
    EXPECT_EQ(Demux_count(d), 0) << "no frame without memory";
    // The pool is shared by the whole process, so this must be reached. The checks since the
    // switch are EXPECT, which carry on after a failure; an ASSERT there would return and leave
    // later tests without frames.
    FramePool(1).SetExhaustedForTest(false);
    Demux_end(d);
    EXPECT_EQ(Demux_count(d), 0) << "no chunk was held back";
    Demux_destroy(d);
  }
}

}  // namespace
}  // namespace kq
