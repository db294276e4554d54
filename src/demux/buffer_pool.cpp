/*
 * Recycles equal-size memory blocks through a mutex-guarded stack and counts the blocks in users'
 * hands. PoolGet pops the stack or falls back to the heap; PoolPut pushes the block back or frees
 * it. The counters are atomics, so PoolPut can lower the count before it takes the lock.
 */
#include "demux/buffer_pool.h"

#include <new>

namespace kq {

CBufferPool::CBufferPool(uint32_t elemSize, uint32_t align, int32_t keepCount)
    : dwElemSize(elemSize), dwAlign(align), dwKeepCount(keepCount) {}

CBufferPool::~CBufferPool() { PoolDrain(); }

void CBufferPool::FreeBlock(void* block) const { ::operator delete(block, std::align_val_t(dwAlign)); }

void CBufferPool::NoteHandedOut() {
  const int64_t out = ++nHandedOut_;
  // Raises the peak without a lock: a failed exchange reloads peak with the current value, so the
  // loop ends once out is stored or no longer exceeds the peak.
  int64_t peak = nPeakHandedOut_.load();
  while (out > peak && !nPeakHandedOut_.compare_exchange_weak(peak, out)) {
  }
}

void* CBufferPool::PoolGet() {
  {
    std::lock_guard lk(pLock);
    if (!store_.empty()) {
      void* block = store_.back();
      store_.pop_back();
      NoteHandedOut();
      return block;
    }
  }
  if (bExhaustedForTest_) return nullptr;
  // Allocating outside the lock keeps a multi-megabyte allocation from holding up
  // every other user of the pool.
  void* block = ::operator new(dwElemSize, std::align_val_t(dwAlign), std::nothrow);
  if (block) NoteHandedOut();
  return block;
}

void CBufferPool::PoolPut(void* block) {
  if (!block) return;
  --nHandedOut_;
  std::lock_guard lk(pLock);
  // A negative keep-count counts as zero: nothing is kept.
  if (store_.size() < static_cast<size_t>(dwKeepCount > 0 ? dwKeepCount : 0)) {
    try {
      store_.push_back(block);
      return;
    } catch (const std::bad_alloc&) {
      // no room to keep it: free it below
    }
  }
  FreeBlock(block);
  while (store_.size() > static_cast<size_t>(dwKeepCount > 0 ? dwKeepCount : 0)) {
    FreeBlock(store_.back());
    store_.pop_back();
  }
}

void CBufferPool::PoolDrain() {
  std::lock_guard lk(pLock);
  while (!store_.empty()) {
    FreeBlock(store_.back());
    store_.pop_back();
  }
}

size_t CBufferPool::KeptCount() const {
  std::lock_guard lk(pLock);
  return store_.size();
}

}  // namespace kq
