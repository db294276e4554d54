/*
 * Recycles fixed-size aligned blocks and lends them to decoded pictures as pixel buffers. A
 * picture's buffer size selects the pool both when its buffer is acquired and when it is released,
 * so that size must not move to another class in between.
 */
#include "player/buffer_pool.h"

#include <new>

namespace kq {

CBufferPool::CBufferPool(uint32_t elemSize, uint32_t align, int32_t keepCount)
    : dwElemSize(elemSize), dwAlign(align), dwKeepCount(keepCount) {}

CBufferPool::~CBufferPool() { PoolDrain(); }

// Blocks come from the aligned operator new, so they must be freed with the same alignment.
void CBufferPool::FreeBlock(void* block) const { ::operator delete(block, std::align_val_t(dwAlign)); }

// A reused block still holds its old contents.
void* CBufferPool::PoolGet() {
  {
    std::lock_guard lk(pLock);
    if (!store_.empty()) {
      void* block = store_.back();
      store_.pop_back();
      return block;
    }
  }
  // Allocating outside the lock keeps a multi-megabyte allocation from holding up
  // every other user of the pool.
  return ::operator new(dwElemSize, std::align_val_t(dwAlign), std::nothrow);
}

void CBufferPool::PoolPut(void* block) {
  if (!block) return;
  std::lock_guard lk(pLock);
  // A keep-count of zero or less keeps nothing.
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

// Picks the first class that fits, which relies on ascending sizes: 202752 gives 1, 202753 gives 2
// and 8294401 gives 0.
int PictureSizeClass(uint32_t dwBufSize) {
  for (int i = 0; i < kPictureClasses; ++i)
    if (dwBufSize <= kPictureClassSize[i]) return i + 1;
  return 0;
}

}  // namespace kq

#include "player/decoded_picture.h"

namespace kq {

// Returns 1 only when a new buffer was attached; a picture that already has one gives 0.
int AcquirePictureBuffer(DecodedPicture* picture) {
  if (!picture || picture->pBuffer) return 0;
  const int cls = PictureSizeClass(picture->dwBufSize);
  if (cls == 0) return 0;
  picture->pBuffer = static_cast<uint8_t*>(PicturePool(cls).PoolGet());
  return picture->pBuffer ? 1 : 0;
}

void ReleasePictureBuffer(DecodedPicture* picture) {
  if (!picture || !picture->pBuffer) return;
  const int cls = PictureSizeClass(picture->dwBufSize);
  if (cls != 0) PicturePool(cls).PoolPut(picture->pBuffer);
}

}  // namespace kq
