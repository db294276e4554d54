/*
 * Checks how frame memory is sized, pooled and given back. A byte count picks a size class, the
 * class picks a pool, and counts above the largest class come from the heap; frame objects, their
 * buffers and their text records draw on these pools. The pools outlive each test, so the tests
 * that compare block addresses drain the pool first and put back what they take out.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "demux/frame.h"

namespace kq {
namespace {

struct ClassCase {
  uint32_t size;
  int cls;
};

// A class's upper bound is inclusive: 256 bytes is still class 1 and 257 is class 2. Zero bytes
// also maps to class 1, while class 0 means too big for the pools.
TEST(FrameBuffer, SizeClassBoundaries) {
  const ClassCase cases[] = {{0, 1},    {256, 1},   {257, 2},   {1024, 2},     {1025, 3},   {2926, 3},
                             {4096, 3}, {16384, 4}, {16385, 5}, {8 * 2926, 5}, {409600, 6}, {409601, 0}};
  for (const auto& c : cases) EXPECT_EQ(FrameSizeClass(c.size), c.cls) << c.size;
}

TEST(FrameBuffer, BlockGoesBackToItsClass) {
  for (uint32_t size : {256u, 257u, 409600u}) {
    const int cls = FrameSizeClass(size);
    FramePool(cls).PoolDrain();
    void* b = AcquireFrameBuffer(size);
    ASSERT_NE(b, nullptr);
    // The size given here must lead to the same class as at acquire, or the block would land in a
    // pool of another block size.
    ReleaseFrameBuffer(b, size);
    EXPECT_EQ(FramePool(cls).KeptCount(), 1u) << size;
    EXPECT_EQ(FramePool(cls).PoolGet(), b) << "the same block is handed out next";
    FramePool(cls).PoolPut(b);
  }
  void* heap = AcquireFrameBuffer(409601);  // from the heap, freed to it (ASan checks)
  ASSERT_NE(heap, nullptr);
  ReleaseFrameBuffer(heap, 409601);
}

TEST(KQFrame, NewFrameIsZeroAndTagged) {
  // Dirty a block first: a reused block must still give a clean record.
  void* b = AcquireFrameBuffer(256);
  std::memset(b, 0xAB, 256);
  ReleaseFrameBuffer(b, 256);
  CKQFrame* f = CKQFrame::Create();
  ASSERT_NE(f, nullptr);
  const auto* bytes = reinterpret_cast<const uint8_t*>(static_cast<_tagFRAME*>(f));
  for (size_t i = 0; i < sizeof(_tagFRAME); ++i) ASSERT_EQ(bytes[i], 0) << i;
  EXPECT_EQ(std::memcmp(bytes + 112, "MFQK", 4), 0);
  CKQFrame::Destroy(f);
}

TEST(KQFrame, GivenBackFrameHasNoTag) {
  FramePool(1).PoolDrain();
  CKQFrame* f = CKQFrame::Create();
  CKQFrame::Destroy(f);
  void* block = FramePool(1).PoolGet();
  ASSERT_EQ(block, static_cast<void*>(f));
  uint32_t tag;
  // The tag sits right behind the 112-byte record; once cleared, a given-back block can be told
  // from a live frame.
  std::memcpy(&tag, static_cast<uint8_t*>(block) + 112, 4);
  EXPECT_EQ(tag, 0u);
  FramePool(1).PoolPut(block);
}

TEST(KQFrame, SetBuffersRefusals) {
  CKQFrame* f = CKQFrame::Create();
  const uint8_t h[4] = {1, 2, 3, 4}, p[3] = {5, 6, 7};
  f->dwHeaderLen = 4;
  f->dwPayloadLen = 3;
  // Both lengths must equal those already in the record (4 and 3), and a refusal leaves pBuffer
  // null.
  EXPECT_EQ(f->SetBuffers(nullptr, 4, p, 3), 0);
  EXPECT_EQ(f->SetBuffers(h, 3, p, 3), 0);
  EXPECT_EQ(f->SetBuffers(h, 4, p, 2), 0);
  EXPECT_EQ(f->pBuffer, nullptr);
  ASSERT_EQ(f->SetBuffers(h, 4, p, 3), 1);
  ASSERT_NE(f->pBuffer, nullptr);
  EXPECT_EQ(f->pPayload, f->pBuffer + 4);
  EXPECT_EQ(std::memcmp(f->pBuffer, h, 4), 0);
  EXPECT_EQ(std::memcmp(f->pPayload, p, 3), 0);
  CKQFrame::Destroy(f);

  CKQFrame* empty = CKQFrame::Create();
  empty->dwHeaderLen = 12;
  EXPECT_EQ(empty->SetBuffers(h, 12, p, 0), 0) << "a zero payload keeps no bytes";
  CKQFrame::Destroy(empty);
}

TEST(KQFrame, BuffersReturnWhateverTheReceiverWrote) {
  FramePool(3).PoolDrain();
  FramePool(5).PoolDrain();
  std::vector<uint8_t> payload(2000, 7);
  std::vector<OsdRecord> osd(8);
  CKQFrame* f = CKQFrame::Create();
  f->dwHeaderLen = 16;
  f->dwPayloadLen = 2000;
  f->wOsdCount = 8;
  // 16 + 2000 = 2016 bytes falls in class 3 (1025 to 4096).
  ASSERT_EQ(f->SetBuffers(payload.data(), 16, payload.data(), 2000), 1);
  ASSERT_EQ(f->SetOsdRecords(osd.data(), 8 * sizeof(OsdRecord)), 1);
  uint8_t* bytes = f->pBuffer;
  void* records = f->pOsdRecords;
  // A host scribbles over the public fields during a callback.
  f->dwHeaderLen = 0;
  f->dwPayloadLen = 500000;
  f->wOsdCount = 1;
  f->pBuffer = nullptr;
  f->pOsdRecords = nullptr;
  // The scribbled lengths add up to 500000, which would mean the heap instead of class 3, so
  // Destroy has to rely on pointers and sizes kept outside the public fields.
  CKQFrame::Destroy(f);
  EXPECT_EQ(FramePool(3).PoolGet(), bytes);
  EXPECT_EQ(FramePool(5).PoolGet(), records);
  FramePool(3).PoolPut(bytes);
  FramePool(5).PoolPut(records);
}

TEST(KQFrame, OsdRecordsNeedMatchingCount) {
  CKQFrame* f = CKQFrame::Create();
  OsdRecord r{};
  f->wOsdCount = 1;
  EXPECT_EQ(f->SetOsdRecords(&r, 2 * sizeof(OsdRecord)), 0);
  EXPECT_EQ(f->SetOsdRecords(nullptr, sizeof(OsdRecord)), 0);
  EXPECT_EQ(f->SetOsdRecords(&r, sizeof(OsdRecord)), 1);
  EXPECT_NE(f->pOsdRecords, nullptr);
  CKQFrame::Destroy(f);
}

}  // namespace
}  // namespace kq
