// Process-wide pools of equal-size, 16-byte aligned blocks. A block given back is kept
// for reuse (newest handed out first) while the pool keeps fewer than its keep-count,
// else freed. The frame-buffer pools (demux/frame.h) and the picture pools
// (player/decoded_picture.h) are its instances.
#pragma once

#include <atomic>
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

  // Around fork: taken by the forking thread and given back on both sides, so that the
  // child finds the pool whole.
  void LockForFork() const { pLock.lock(); }
  void UnlockAfterFork() const { pLock.unlock(); }

  // For tests: while set, a block that is not kept cannot be had (memory exhausted).
  void SetExhaustedForTest(bool exhausted) { bExhaustedForTest_ = exhausted; }

  uint32_t ElemSize() const { return dwElemSize; }
  int32_t KeepCount() const { return dwKeepCount; }
  size_t KeptCount() const;
  // Blocks handed out and not given back, now and at most since the last reset: what the
  // pool's users hold (the memory bounds of the players are measured with it).
  int64_t HandedOut() const { return nHandedOut_.load(); }
  int64_t PeakHandedOut() const { return nPeakHandedOut_.load(); }
  void ResetPeakHandedOut() { nPeakHandedOut_ = nHandedOut_.load(); }

 private:
  void FreeBlock(void* block) const;
  void NoteHandedOut();
  std::atomic<int64_t> nHandedOut_{0};
  std::atomic<int64_t> nPeakHandedOut_{0};

  std::vector<void*> store_;  // used at its back only: last in, first out
  const uint32_t dwElemSize;
  const uint32_t dwAlign;
  const int32_t dwKeepCount;
  mutable std::mutex pLock;
  std::atomic<bool> bExhaustedForTest_{false};
};

// Blocks of every pool are aligned to this.
constexpr uint32_t kPoolAlign = 16;

}  // namespace kq
