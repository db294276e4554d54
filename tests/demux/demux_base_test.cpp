// The base's buffering, queue and handle rules, driven through a minimal chunk format:
// "00dc" or "00db", a little-endian u32 payload length, the payload.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "demux/demux.h"

namespace kq {
namespace {

// A parser that confirms a chunk before it becomes a frame: the four bytes behind it must again be
// a chunk magic, or the chunk must end exactly at the end of the data. A chunk with 4 payload
// bytes in a running stream therefore needs 8 + 4 + 4 = 16 bytes, which is why the last chunk of a
// push stays unqueued in the tests below.
class ToyDemux : public CDemux {
 public:
  explicit ToyDemux(uint32_t capacity) : CDemux(kTagST15, capacity) {}
  void Parse() override { ParseChunks(8, 8); }
  int32_t ParseAudioChunk(uint32_t offset) override { return ParseVideoChunk(offset); }
  int32_t ParseVideoChunk(uint32_t offset) override {
    const uint8_t* p = pInput.get() + offset;
    const uint64_t avail = dwValidBytes - offset;
    uint32_t len;
    std::memcpy(&len, p + 4, 4);
    // The sum is made in 64 bits, so a stated length near 4 GB cannot wrap to a small total and
    // pass the checks below.
    const uint64_t total = 8ull + len;
    if (total + 4 > avail) {
      // The empty branch goes on to build the frame: with no more data to come, a chunk that fills
      // the rest exactly needs no successor.
      if (AtEndOfData() && total == avail) {
      } else {
        // Waiting makes sense only if the chunk and the next magic fit the buffer together.
        // Otherwise the wait could never end, so the chunk counts as invalid.
        return total + 4 <= dwCapacity ? kParseWait : kParseInvalid;
      }
    } else if (!IsChunkMagic(p + total)) {
      return kParseInvalid;
    }
    CKQFrame* f = CKQFrame::Create();
    f->dwHeaderLen = 8;
    f->dwPayloadLen = len;
    f->qwStreamPos = qwParsePos;
    f->SetBuffers(p, 8, p + 8, len);
    QueueFrame(f);
    return static_cast<int32_t>(total);
  }
  using CDemux::qwParsePos;
};

std::vector<uint8_t> Chunk(uint32_t len, uint8_t fill) {
  std::vector<uint8_t> v(8 + len, fill);
  std::memcpy(v.data(), "00dc", 4);
  std::memcpy(v.data() + 4, &len, 4);
  return v;
}

std::vector<uint8_t> Stream(int chunks, uint32_t len) {
  std::vector<uint8_t> s;
  for (int i = 0; i < chunks; ++i) {
    auto c = Chunk(len, static_cast<uint8_t>(i));
    s.insert(s.end(), c.begin(), c.end());
  }
  return s;
}

// The ASSERT macros return from the function they stand in, so this helper has to be void, and a
// failure ends the helper but not the test that called it.
void Drain(CDemux& d) {
  while (_tagFRAME* f = d.GetFrame()) ASSERT_EQ(d.ReleaseFrame(f), 1);
}

TEST(DemuxBase, QueueLimitRefusesWholePush) {
  ToyDemux d(1 << 16);
  const auto s = Stream(152, 4);  // the last chunk waits for a successor
  ASSERT_EQ(d.InputData(s.data(), static_cast<uint32_t>(s.size())), 1);
  EXPECT_EQ(d.GetFrameCount(), 151u);
  const auto more = Chunk(4, 9);
  EXPECT_EQ(d.InputData(more.data(), static_cast<uint32_t>(more.size())), 0) << "151 queued";
  EXPECT_EQ(d.GetFrameCount(), 151u);
  // One release brings the queue to 150. The chunk held since the first push then gets its
  // successor and is queued, while the new chunk waits in its place, so the count is 151 again.
  ASSERT_EQ(d.ReleaseFrame(d.GetFrame()), 1);
  EXPECT_EQ(d.InputData(more.data(), static_cast<uint32_t>(more.size())), 1) << "150 queued";
  EXPECT_EQ(d.GetFrameCount(), 151u);
  Drain(d);
}

TEST(DemuxBase, PushLargerThanBufferIsTakenInOneCall) {
  ToyDemux d(4096);
  const auto s = Stream(300, 100);  // 32400 bytes through a 4 KB buffer
  ASSERT_EQ(d.InputData(s.data(), static_cast<uint32_t>(s.size())), 1);
  EXPECT_EQ(d.GetFrameCount(), 299u);
  ASSERT_EQ(d.EndOfData(), 1);
  ASSERT_EQ(d.GetFrameCount(), 300u) << "the last chunk ends exactly at the end of the data";
  for (int i = 0; i < 300; ++i) {
    _tagFRAME* f = d.GetFrame();
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->qwStreamPos, 108u * i);
    EXPECT_EQ(f->pPayload[0], static_cast<uint8_t>(i));
    d.ReleaseFrame(f);
  }
}

TEST(DemuxBase, ChunkSplitAtAnyByteYieldsOneFrame) {
  auto s = Stream(2, 40);
  for (size_t cut = 1; cut < s.size(); ++cut) {
    ToyDemux d(4096);
    d.InputData(s.data(), static_cast<uint32_t>(cut));
    d.InputData(s.data() + cut, static_cast<uint32_t>(s.size() - cut));
    ASSERT_EQ(d.GetFrameCount(), 1u) << cut;
    Drain(d);
  }
}

// The chunk needs 1008 + 4 bytes and the buffer holds 256, so it is refused and the search runs on
// through its fill bytes. Of the three chunks behind it the last one waits, which leaves two
// frames.
TEST(DemuxBase, ChunkThatNeverFitsIsSkipped) {
  ToyDemux d(256);
  auto s = Chunk(1000, 0x77);  // a toy chunk larger than the buffer
  auto tail = Stream(3, 10);
  s.insert(s.end(), tail.begin(), tail.end());
  ASSERT_EQ(d.InputData(s.data(), static_cast<uint32_t>(s.size())), 1);
  EXPECT_EQ(d.GetFrameCount(), 2u);
  _tagFRAME* f = d.GetFrame();
  EXPECT_EQ(f->qwStreamPos, 1008u);
  d.ReleaseFrame(f);
  Drain(d);
}

TEST(DemuxBase, ZeroLengthResultCountsAsInvalid) {
  struct Stuck : ToyDemux {
    Stuck() : ToyDemux(1024) {}
    int32_t ParseVideoChunk(uint32_t) override { return 0; }
  } d;
  const auto s = Stream(10, 4);
  ASSERT_EQ(d.InputData(s.data(), static_cast<uint32_t>(s.size())), 1);  // returns at all
  EXPECT_EQ(d.GetFrameCount(), 0u);
}

TEST(DemuxBase, ResetDropsFramesAndKeepsCounting) {
  ToyDemux d(4096);
  const auto s = Stream(5, 10);
  d.InputData(s.data(), static_cast<uint32_t>(s.size()));
  ASSERT_EQ(d.GetFrameCount(), 4u);
  EXPECT_EQ(d.Reset(), 1);
  EXPECT_EQ(d.GetFrameCount(), 0u);
  d.InputData(s.data(), static_cast<uint32_t>(s.size()));
  _tagFRAME* f = d.GetFrame();
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->qwStreamPos, 4u * 18) << "held bytes of the fifth chunk were dropped, not counted";
  d.ReleaseFrame(f);
  Drain(d);
}

TEST(DemuxBase, DoubleReleaseCannotHitAQueuedFrame) {
  ToyDemux d(4096);
  const auto s = Stream(3, 10);
  d.InputData(s.data(), static_cast<uint32_t>(s.size()));
  _tagFRAME* first = d.GetFrame();
  ASSERT_EQ(d.ReleaseFrame(first), 1);
  // The freed block is the newest in its pool: the next frame built takes it.
  d.InputData(s.data(), static_cast<uint32_t>(s.size()));
  EXPECT_EQ(d.ReleaseFrame(first), 0);
  // One frame left from the first push, that push's held third chunk and the first two chunks of
  // the second push make four; the refused release took none of them.
  EXPECT_EQ(d.GetFrameCount(), 4u);
  _tagFRAME fake{};
  EXPECT_EQ(d.ReleaseFrame(&fake), 0);
  EXPECT_EQ(d.ReleaseFrame(nullptr), 0);
  Drain(d);
}

TEST(DemuxHandles, BadHandles) {
  EXPECT_EQ(Demux_create(0), nullptr);
  EXPECT_EQ(Demux_create(9), nullptr);
  // The answer for a bad handle is -2 because 0 is a real count, that of an empty queue.
  EXPECT_EQ(Demux_count(nullptr), -2);
  EXPECT_EQ(Demux_get(nullptr), nullptr);
  EXPECT_EQ(Demux_release(nullptr, nullptr), -2);
  EXPECT_EQ(Demux_reset(nullptr), 0);
  EXPECT_EQ(Demux_destroy(nullptr), 0);
  EXPECT_EQ(Demux_push(nullptr, nullptr, 0), 0);
  // An object that was never handed out by the factory is not a handle.
  ToyDemux unregistered(64);
  EXPECT_EQ(Demux_count(&unregistered), -2);
}

}  // namespace
}  // namespace kq
