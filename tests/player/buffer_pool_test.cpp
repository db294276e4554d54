/*
 * Checks the block pools that lend out decoded pictures, picture buffers and frames, then the
 * helpers that attach a pooled buffer to a DecodedPicture. A block taken with PoolGet goes back
 * with PoolPut, which keeps it for reuse up to the keep count. Some tests build a private
 * CBufferPool, while others use the shared pools from PicturePool and drain them first, because
 * their kept blocks outlive a single test.
 */
#include "demux/buffer_pool.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <thread>
#include <vector>

#include "demux/frame.h"
#include "player/decoded_picture.h"

namespace kq {
namespace {

TEST(BufferPool, TheTwelveInstancesHaveTheirSizesAndKeepCounts) {
  EXPECT_EQ(DecodedPicturePool().ElemSize(), sizeof(DecodedPicture));
  EXPECT_EQ(DecodedPicturePool().KeepCount(), 4096);
  const uint32_t pictureSizes[] = {202752, 829440, 1843200, 4177920, 8294400};
  const int32_t pictureKeeps[] = {1024, 512, 256, 128, 16};
  // Size classes count from 1 while the tables here start at 0, hence the c - 1.
  for (int c = 1; c <= 5; ++c) {
    EXPECT_EQ(PicturePool(c).ElemSize(), pictureSizes[c - 1]);
    EXPECT_EQ(PicturePool(c).KeepCount(), pictureKeeps[c - 1]);
  }
  const uint32_t frameSizes[] = {256, 1024, 4096, 16384, 65536, 409600};
  const int32_t frameKeeps[] = {4096, 1024, 300, 256, 128, 16};
  for (int c = 1; c <= 6; ++c) {
    EXPECT_EQ(FramePool(c).ElemSize(), frameSizes[c - 1]);
    EXPECT_EQ(FramePool(c).KeepCount(), frameKeeps[c - 1]);
  }
}

TEST(BufferPool, BlocksAreAlignedAndReusedNewestFirst) {
  CBufferPool pool(100, 16, 8);
  void* a = pool.PoolGet();
  void* b = pool.PoolGet();
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % 16, 0u);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(b) % 16, 0u);
  pool.PoolPut(a);
  pool.PoolPut(b);
  EXPECT_EQ(pool.PoolGet(), b);
  EXPECT_EQ(pool.PoolGet(), a);
  pool.PoolPut(a);
  pool.PoolPut(b);
}

TEST(BufferPool, NullPutChangesNothing) {
  CBufferPool pool(64, 16, 2);
  pool.PoolPut(nullptr);
  EXPECT_EQ(pool.KeptCount(), 0u);
}

TEST(BufferPool, ABlockBeyondTheKeepCountIsFreed) {
  CBufferPool& pool = PicturePool(5);
  pool.PoolDrain();
  std::vector<void*> blocks;
  // All 17 blocks are held at once, so each get needs a different block; handing them back then
  // offers one more than the 16 the pool keeps.
  for (int i = 0; i < 17; ++i) blocks.push_back(pool.PoolGet());
  for (void* b : blocks) pool.PoolPut(b);
  EXPECT_EQ(pool.KeptCount(), 16u) << "the seventeenth 8294400-byte block given back is freed";
  pool.PoolDrain();
  EXPECT_EQ(pool.KeptCount(), 0u);
}

TEST(BufferPool, AfterADrainTheNextGetAllocates) {
  CBufferPool pool(64, 16, 4);
  void* a = pool.PoolGet();
  pool.PoolPut(a);
  pool.PoolDrain();
  EXPECT_EQ(pool.KeptCount(), 0u);
  void* b = pool.PoolGet();
  ASSERT_NE(b, nullptr);
  pool.PoolPut(b);
}

TEST(BufferPool, EightThreadsNeverShareABlock) {
  CBufferPool pool(4096, 16, 64);
  std::vector<std::thread> threads;
  std::atomic<int> clashes{0};
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 5000; ++i) {
        auto* a = static_cast<uint8_t*>(pool.PoolGet());
        auto* b = static_cast<uint8_t*>(pool.PoolGet());
        // Fill values are 0 to 7 for the first block and 100 to 107 for the second, so an
        // overwrite by another thread, or by the sibling block, shows up. The yield gives other
        // threads a chance to run before the check.
        std::memset(a, t, 4096);
        std::memset(b, t + 100, 4096);
        std::this_thread::yield();
        for (int k = 0; k < 4096; k += 512)
          if (a[k] != t || b[k] != t + 100) ++clashes;
        pool.PoolPut(b);
        pool.PoolPut(a);
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(clashes.load(), 0);
  // Eight threads hold at most two blocks each, so no more than 16 ever exist, well under the keep
  // count of 64.
  EXPECT_LE(pool.KeptCount(), 16u);
}

TEST(PictureBuffers, SizeClassesFollowTheTable) {
  struct Case {
    uint32_t size;
    int cls;
  } cases[] = {
      {0, 1},       {202752, 1},  {202753, 2},  {829440, 2},  {829441, 3},  {1843200, 3},
      {1843201, 4}, {4177920, 4}, {4177921, 5}, {8294400, 5}, {8294401, 0}, {0xFFFFFFFFu, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(PictureSizeClass(c.size), c.cls) << c.size;
}

TEST(PictureBuffers, AcquireAttachesOnceAndReleaseReturnsToTheClass) {
  DecodedPicture pic{};
  // 811008 bytes fall in class 2, which covers 202753 to 829440. Blocks have the full class size,
  // so the same one can serve the 829440-byte picture below.
  pic.dwBufSize = 704 * 576 * 2;
  PicturePool(2).PoolDrain();
  ASSERT_EQ(AcquirePictureBuffer(&pic), 1);
  uint8_t* buf = pic.pBuffer;
  ASSERT_NE(buf, nullptr);
  EXPECT_EQ(AcquirePictureBuffer(&pic), 0) << "a picture that has a buffer keeps it";
  EXPECT_EQ(pic.pBuffer, buf);
  ReleasePictureBuffer(&pic);
  EXPECT_EQ(pic.pBuffer, buf) << "release leaves the pointer for the caller to drop";
  EXPECT_EQ(PicturePool(2).KeptCount(), 1u);
  DecodedPicture next{};
  next.dwBufSize = 829440;
  ASSERT_EQ(AcquirePictureBuffer(&next), 1);
  EXPECT_EQ(next.pBuffer, buf) << "the block just given back is reused";
  ReleasePictureBuffer(&next);

  DecodedPicture huge{};
  huge.dwBufSize = 8294401;
  EXPECT_EQ(AcquirePictureBuffer(&huge), 0);
  EXPECT_EQ(huge.pBuffer, nullptr);
  ReleasePictureBuffer(&huge);  // nothing attached: nothing happens
}

}  // namespace
}  // namespace kq
