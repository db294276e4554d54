// Fixed-header chunk streams: the chunk rules as tables over hand-built chunks, then a
// written stream read back.
#include <gtest/gtest.h>

#include "demux/demux15.h"
#include "demux/demux_frames.h"
#include "kqmux/fixed_chunk_stream.h"

namespace kq {
namespace {

using mux::FixedAudioChunk;
using mux::FixedVideoChunk;
using test::Cat;
using test::DrainAll;
using test::Handle;
using test::Push;

const std::vector<uint8_t> kNextMagic = {'0', '0', 'd', 'b'};

// A payload of `len` bytes whose first word is `word`.
std::vector<uint8_t> Payload(uint32_t len, uint32_t word) {
  std::vector<uint8_t> p(len, 0x5A);
  for (int i = 0; i < 4 && i < static_cast<int>(len); ++i) p[i] = static_cast<uint8_t>(word >> (8 * i));
  return p;
}

TEST(Demux15, PayloadWordWithinLengthAnd255) {
  struct Case {
    uint32_t len, word;
    bool accepted;
  } cases[] = {
      {1000, 1000, true}, {1000, 1100, true},                       // 100 above the length is within 255
      {1000, 1255, true}, {1000, 1256, false}, {1000, 999, false},  // below wraps round
  };
  for (const Case& c : cases) {
    Handle h(1);
    Push(h.d, Cat({FixedVideoChunk(7, Payload(c.len, c.word)), kNextMagic}));
    const auto got = DrainAll(h.d);
    ASSERT_EQ(got.size(), c.accepted ? 1u : 0u) << c.word;
    if (c.accepted) {
      EXPECT_EQ(got[0].rec.dwPayloadLen, c.len);
      EXPECT_EQ(got[0].rec.dwHeaderLen, 16u);
      EXPECT_EQ(got[0].payload, Payload(c.len, c.word));
    }
  }
}

TEST(Demux15, VideoFrameFields) {
  Handle h(1);
  // First payload bytes 0x00 and 0x02: key, then predicted (bit 1 of the first byte).
  Push(h.d, Cat({FixedVideoChunk(100, Payload(64, 64)), FixedVideoChunk(101, Payload(64, 66)),
                 FixedVideoChunk(105, Payload(64, 64)), kNextMagic}));
  const auto got = DrainAll(h.d);
  ASSERT_EQ(got.size(), 3u);
  const uint32_t types[] = {0x2000, 0x2001, 0x2000}, times[] = {0, 33, 165}, nos[] = {100, 101, 105};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(got[i].rec.wFrameType, types[i]);
    EXPECT_EQ(got[i].rec.dwTimeStamp, times[i]);
    EXPECT_EQ(got[i].rec.dwFrameNo, nos[i]);
    EXPECT_EQ(got[i].rec.byStreamKind, 1);
    EXPECT_EQ(got[i].rec.bySubKind, 2);
    EXPECT_EQ(got[i].rec.wWidth, 0);
    EXPECT_EQ(got[i].rec.qwStreamPos, 80u * i);
    EXPECT_EQ(got[i].header.size(), 16u);
  }
}

TEST(Demux15, ParamsSetSizeRateAudioAndHeaderLength) {
  Handle h(1);
  ASSERT_EQ(h.d->SetParams(0x1002, 288, 352, 1, 24), 1);
  Push(h.d, Cat({FixedVideoChunk(10, Payload(40, 40), 24), FixedVideoChunk(12, Payload(40, 40), 24),
                 FixedAudioChunk(std::vector<uint8_t>(160, 1)), kNextMagic}));
  const auto got = DrainAll(h.d);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[1].rec.dwTimeStamp, 80u) << "40 ms per frame";
  EXPECT_EQ(got[1].rec.wWidth, 352);
  EXPECT_EQ(got[1].rec.wHeight, 288);
  EXPECT_EQ(got[1].rec.dwHeaderLen, 24u);
  EXPECT_EQ(got[2].rec.wFrameType, 0x1002);
  EXPECT_EQ(got[2].rec.byStreamKind, 2);

  // Any other rate flag gives no times.
  Handle other(1);
  ASSERT_EQ(other.d->SetParams(0x1000, 0, 0, 2, 16), 1);
  Push(other.d, Cat({FixedVideoChunk(1, Payload(40, 40)), FixedVideoChunk(9, Payload(40, 40)), kNextMagic}));
  const auto g2 = DrainAll(other.d);
  ASSERT_EQ(g2.size(), 2u);
  EXPECT_EQ(g2[1].rec.dwTimeStamp, 0u);
}

TEST(Demux15, ParamsThatCouldNeverParseAreRefused) {
  Handle h(1);
  for (uint32_t H : {0u, 15u, kDemux15Capacity - 3, kDemux15Capacity, 0xFFFFFFFFu})
    EXPECT_EQ(h.d->SetParams(0x1001, 1, 1, 1, H), 0) << H;
  EXPECT_EQ(h.d->SetParams(0x1001, 1, 1, 1, kDemux15Capacity - 4), 1);
  // The refused calls changed nothing: the accepted one set the audio type.
  Handle d(1);
  EXPECT_EQ(d.d->SetParams(0x1003, 1, 1, 1, 15), 0);
  Push(d.d, Cat({FixedAudioChunk(std::vector<uint8_t>(16, 1)), kNextMagic}));
  const auto got = DrainAll(d.d);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].rec.wFrameType, 0x1000);
}

TEST(Demux15, AudioChunks) {
  struct Case {
    uint32_t statedLen, bytes;  // the length field, the payload bytes written
    uint32_t frames, payloadLen;
  } cases[] = {
      {320, 320, 1, 320},
      {3000, 2048, 1, 2048},  // read as 2048: the magic right behind them decides
      {3000, 3000, 0, 0},
      {0, 0, 1, 0},
  };
  for (const Case& c : cases) {
    Handle h(1);
    Push(h.d, Cat({FixedAudioChunk(std::vector<uint8_t>(c.bytes, 3), c.statedLen), kNextMagic}));
    const auto got = DrainAll(h.d);
    ASSERT_EQ(got.size(), c.frames) << c.statedLen << "/" << c.bytes;
    if (!c.frames) continue;
    EXPECT_EQ(got[0].rec.dwPayloadLen, c.payloadLen);
    EXPECT_EQ(got[0].rec.wFrameType, 0x1000);
    EXPECT_EQ(got[0].rec.byStreamKind, 0);
    EXPECT_EQ(got[0].rec.dwHeaderLen, 8u);
    EXPECT_EQ(got[0].rec.dwFrameNo, 0u);
  }
}

TEST(Demux15, ChunkSplitAnywhereWaitsForItsBytes) {
  // Cutting two bytes into the payload must not read the payload word from stale bytes.
  const auto s = Cat({FixedVideoChunk(3, Payload(16, 16)), FixedAudioChunk(std::vector<uint8_t>(8, 1)), kNextMagic});
  for (size_t cut = 1; cut < s.size(); ++cut) {
    Handle h(1);
    Push(h.d, std::vector<uint8_t>(64, 0xFF));  // leaves non-zero bytes behind the data
    Push(h.d, std::vector<uint8_t>(s.begin(), s.begin() + cut));
    Push(h.d, std::vector<uint8_t>(s.begin() + cut, s.end()));
    EXPECT_EQ(DrainAll(h.d).size(), 2u) << cut;
  }
}

TEST(Demux15, OverlongLengthsAreSkipped) {
  Handle h(1);
  // A stated length above the largest picture is skipped at once, not waited for.
  const auto huge = FixedVideoChunk(1, Payload(32, 32), 16, kDemux15MaxVideoPayload + 1);
  Push(h.d, Cat({huge, FixedVideoChunk(2, Payload(32, 32)), kNextMagic}));
  const auto got = DrainAll(h.d);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].rec.dwFrameNo, 2u);
}

TEST(Demux15, FirstSequenceSurvivesReset) {
  Handle h(1);
  Push(h.d, Cat({FixedVideoChunk(50, Payload(32, 32)), kNextMagic}));
  ASSERT_EQ(Demux_count(h.d), 1);
  ASSERT_EQ(Demux_reset(h.d), 1);
  Push(h.d, Cat({FixedVideoChunk(60, Payload(32, 32)), kNextMagic}));
  const auto got = DrainAll(h.d);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].rec.dwTimeStamp, 330u);
}

TEST(Demux15, LastChunkOfTheDataAtItsEnd) {
  Handle h(1);
  Push(h.d, Cat({FixedVideoChunk(1, Payload(32, 32)), FixedVideoChunk(2, Payload(32, 32))}));
  EXPECT_EQ(Demux_count(h.d), 1);
  EXPECT_EQ(Demux_end(h.d), 1);
  EXPECT_EQ(DrainAll(h.d).size(), 2u);
  // Too short for its payload word: nothing, and nothing read past the data.
  Handle s(1);
  Push(s.d, FixedVideoChunk(1, Payload(2, 2)));
  Demux_end(s.d);
  EXPECT_EQ(Demux_count(s.d), 0);
}

TEST(Demux15, WrittenStreamRoundTrip) {
  mux::FixedChunkStreamOptions o;
  o.seq.frames = 30;
  o.seq.gop = 10;
  o.audio = true;
  std::vector<uint8_t> s;
  std::vector<mux::WrittenFrame> want;
  std::string err;
  ASSERT_TRUE(mux::WriteFixedChunkStream(o, &s, &want, &err)) << err;
  Handle h(1);
  ASSERT_EQ(h.d->SetParams(0x1000, 288, 352, 0, 16), 1);
  test::PushInPieces(h.d, s, 1000);
  Demux_end(h.d);
  test::ExpectWritten(DrainAll(h.d), want);
}

}  // namespace
}  // namespace kq
