// Process-wide pools of equal-size, 16-byte aligned blocks. A block given back is kept
// for reuse (newest handed out first) while the pool keeps fewer than its keep-count,
// else freed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

namespace kq {

class CBufferPool {
 public:
  CBufferPool(uint32_t elemSize, uint32_t align, int32_t keepCount);
  ~CBufferPool();
  CBufferPool(const CBufferPool&) = delete;
  CBufferPool& operator=(const CBufferPool&) = delete;

  // The block given back most recently, or a new one; null when allocation fails.
  void* PoolGet();
  // Gives a block back; null is ignored.
  void PoolPut(void* block);
  // Frees every kept block.
  void PoolDrain();

  uint32_t ElemSize() const { return dwElemSize; }
  int32_t KeepCount() const { return dwKeepCount; }
  size_t KeptCount() const;

 private:
  void FreeBlock(void* block) const;

  std::vector<void*> store_;  // used at its back only: last in, first out
  const uint32_t dwElemSize;
  const uint32_t dwAlign;
  const int32_t dwKeepCount;
  mutable std::mutex pLock;
};

// The twelve instances, built at library load (see module_init.cpp).
CBufferPool& DecodedPicturePool();
// Picture-buffer classes 1 to 5.
CBufferPool& PicturePool(int cls);
// Frame-buffer classes 1 to 6.
CBufferPool& FramePool(int cls);

constexpr int kPictureClasses = 5;
constexpr int kFrameClasses = 6;
constexpr uint32_t kPictureClassSize[kPictureClasses] = {202752, 829440, 1843200, 4177920, 8294400};
constexpr int32_t kPictureClassKeep[kPictureClasses] = {1024, 512, 256, 128, 16};
constexpr uint32_t kFrameClassSize[kFrameClasses] = {256, 1024, 4096, 16384, 65536, 409600};
constexpr int32_t kFrameClassKeep[kFrameClasses] = {4096, 1024, 300, 256, 128, 16};
// The 60-byte record of the 32-bit layout holds an 8-byte pointer here.
constexpr uint32_t kDecodedPictureSize = 64;
constexpr int32_t kDecodedPictureKeep = 4096;
constexpr uint32_t kPoolAlign = 16;

// The picture-buffer class (1 to 5) of a buffer size, 0 when it is too large for any.
int PictureSizeClass(uint32_t dwBufSize);

}  // namespace kq
