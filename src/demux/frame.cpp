/*
 * Builds and destroys frame objects together with the buffers behind their bytes and text records.
 * Every block comes from one of six size-class pools, or from the heap above the largest class,
 * and its size alone decides where it goes back. A frame starts zeroed, so the caller fills in the
 * length and count fields first; the setters compare their arguments with these before they copy.
 * Destroying a frame returns its buffers first and its own block last.
 */
#include "demux/frame.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/lasting.h"

namespace kq {

// The tag must stand directly behind the 112-byte record, where a host that only knows the
// record finds it.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
static_assert(offsetof(CKQFrame, dwTag) == sizeof(_tagFRAME));
#pragma GCC diagnostic pop
static_assert(sizeof(CKQFrame) <= 256, "a frame object lives in one block of the 256-byte class");

CBufferPool& FramePool(int cls) {
  struct Pools {
    CBufferPool classes[kFrameClasses] = {
        {kFrameClassSize[0], kPoolAlign, kFrameClassKeep[0]}, {kFrameClassSize[1], kPoolAlign, kFrameClassKeep[1]},
        {kFrameClassSize[2], kPoolAlign, kFrameClassKeep[2]}, {kFrameClassSize[3], kPoolAlign, kFrameClassKeep[3]},
        {kFrameClassSize[4], kPoolAlign, kFrameClassKeep[4]}, {kFrameClassSize[5], kPoolAlign, kFrameClassKeep[5]},
    };
  };
  static plat::Lasting<Pools> pools;
  // Class 0 means the heap and would index before the array, so callers must sort it out first.
  return pools->classes[cls - 1];
}

// The sizes ascend, so the first fit is the smallest: 256 gives class 1, 257 class 2, and 409601
// gives 0.
int FrameSizeClass(uint32_t size) {
  for (int i = 0; i < kFrameClasses; ++i)
    if (size <= kFrameClassSize[i]) return i + 1;
  return 0;
}

void* AcquireFrameBuffer(uint32_t size) {
  const int cls = FrameSizeClass(size);
  if (cls == 0) return ::operator new(size, std::align_val_t(kPoolAlign), std::nothrow);
  return FramePool(cls).PoolGet();
}

void ReleaseFrameBuffer(void* block, uint32_t size) {
  if (!block) return;
  const int cls = FrameSizeClass(size);
  // Memory from the aligned operator new must go back through the aligned delete.
  if (cls == 0) {
    ::operator delete(block, std::align_val_t(kPoolAlign));
    return;
  }
  FramePool(cls).PoolPut(block);
}

CKQFrame::CKQFrame() : _tagFRAME{}, dwTag(kFrameTag) {}

CKQFrame::~CKQFrame() {
  ReleaseFrameBuffer(pOwnBytes_, dwOwnBytesSize_);
  ReleaseFrameBuffer(pOwnOsd_, dwOwnOsdSize_);
  pOwnBytes_ = nullptr;
  pOwnOsd_ = nullptr;
  pBuffer = nullptr;
  pPayload = nullptr;
  pOsdRecords = nullptr;
}

CKQFrame* CKQFrame::Create() {
  void* block = AcquireFrameBuffer(kFrameClassSize[0]);
  if (!block) return nullptr;
  // A pool block may hold an older frame: the record's padding and reserved bytes must read 0.
  std::memset(block, 0, kFrameClassSize[0]);
  return new (block) CKQFrame();
}

void CKQFrame::Destroy(CKQFrame* frame) {
  if (!frame) return;
  frame->dwTag = 0;
  // The object was built by placement new, so its destructor is called by hand, while the block
  // that holds its buffer pointers is still owned.
  frame->~CKQFrame();
  ReleaseFrameBuffer(frame, kFrameClassSize[0]);
}

namespace {

// Acquires the frame's buffer on first use; true when it holds `size` bytes.
template <typename T>
bool EnsureBuffer(T** own, uint32_t* ownSize, uint32_t size) {
  // A buffer is acquired once and never grown. The size kept is the one requested, so after 1000
  // bytes a later call for 1010 fails, although the class block has 1024.
  if (!*own) {
    *own = static_cast<T*>(AcquireFrameBuffer(size));
    *ownSize = *own ? size : 0;
  }
  return *own && *ownSize >= size;
}

}  // namespace

int CKQFrame::SetBuffers(const uint8_t* header, uint32_t headerLen, const uint8_t* payload, uint32_t payloadLen) {
  if (!header || !payload || headerLen == 0 || payloadLen == 0 || headerLen != dwHeaderLen ||
      payloadLen != dwPayloadLen)
    return 0;
  // Summed in 64 bits: 0xFFFFFFFF + 2 would wrap to 1 and the copies would overrun a tiny buffer.
  const uint64_t total = static_cast<uint64_t>(headerLen) + payloadLen;
  if (total > UINT32_MAX) return 0;
  if (EnsureBuffer(&pOwnBytes_, &dwOwnBytesSize_, static_cast<uint32_t>(total))) {
    std::memcpy(pOwnBytes_, header, headerLen);
    std::memcpy(pOwnBytes_ + headerLen, payload, payloadLen);
    pBuffer = pOwnBytes_;
    // Points into the same block as pBuffer, so only pOwnBytes_ is ever released.
    pPayload = pOwnBytes_ + headerLen;
  }
  return 1;
}

int CKQFrame::SetOsdRecords(const void* records, uint32_t bytes) {
  const uint64_t want = static_cast<uint64_t>(wOsdCount) * sizeof(OsdRecord);
  if (!records || bytes == 0 || bytes != want) return 0;
  if (EnsureBuffer(&pOwnOsd_, &dwOwnOsdSize_, bytes)) {
    std::memcpy(pOwnOsd_, records, bytes);
    pOsdRecords = pOwnOsd_;
  }
  return 1;
}

// Shares pOwnBytes_ with SetBuffers but leaves pBuffer untouched, which stays null in a new frame.
int CKQFrame::SetPayload(const uint8_t* payload, uint32_t bytes) {
  if (!payload || bytes == 0 || bytes != dwPayloadLen) return 0;
  if (EnsureBuffer(&pOwnBytes_, &dwOwnBytesSize_, bytes)) {
    std::memcpy(pOwnBytes_, payload, bytes);
    pPayload = pOwnBytes_;
  }
  return 1;
}

}  // namespace kq
