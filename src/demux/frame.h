// The frame object every demultiplexer builds for each chunk or packet it accepts, and the
// size-class frame buffers that hold a frame's bytes and text records.
#pragma once

#include <cstdint>

#include "demux/buffer_pool.h"
#include "kqframe.h"

namespace kq {

// The frame-buffer size classes: every frame object, its byte copy and its text records
// come from the pool of the smallest class that takes their size.
constexpr int kFrameClasses = 6;
constexpr uint32_t kFrameClassSize[kFrameClasses] = {256, 1024, 4096, 16384, 65536, 409600};
constexpr int32_t kFrameClassKeep[kFrameClasses] = {4096, 1024, 300, 256, 128, 16};

// The pool of class 1 to 6. The first call builds all six, smallest first; the module does
// it at load, in its order of process-wide objects (api/module_init.cpp).
CBufferPool& FramePool(int cls);

// A block of the smallest frame-buffer class that takes `size` bytes, or of the heap above
// the largest class; null when memory is exhausted.
void* AcquireFrameBuffer(uint32_t size);
// Gives a block back to the class `size` selects; `size` must be the one it was acquired with.
void ReleaseFrameBuffer(void* block, uint32_t size);
// The frame-buffer class (1 to 6) of a size, 0 for the heap.
int FrameSizeClass(uint32_t size);

// "MFQK" in memory order.
constexpr uint32_t kFrameTag = 0x4B51464Du;

// The public part is the record hosts receive; the tag sits right behind it. The buffers a
// frame owns are remembered privately with their acquisition sizes, so a frame goes back to
// the pools it came from whatever a receiver wrote into the public fields.
class CKQFrame : public _tagFRAME {
 public:
  // Takes a block of the 256-byte class and constructs a frame in it; null without memory.
  static CKQFrame* Create();
  // Clears the tag, gives back the buffers and returns the object's block to its pool.
  static void Destroy(CKQFrame* frame);
  // The frame of a record handed out earlier.
  static CKQFrame* FromRecord(_tagFRAME* record) { return static_cast<CKQFrame*>(record); }

  // Copies header and payload into one frame buffer; refused (0) unless both are present and
  // the lengths match dwHeaderLen and dwPayloadLen and are above 0. Without memory the frame
  // keeps no bytes and the call still succeeds.
  int SetBuffers(const uint8_t* header, uint32_t headerLen, const uint8_t* payload, uint32_t payloadLen);
  // Copies wOsdCount records; refused unless bytes == wOsdCount * sizeof(OsdRecord) > 0.
  int SetOsdRecords(const void* records, uint32_t bytes);
  // Payload-only frames: copies dwPayloadLen bytes into a buffer of their own.
  int SetPayload(const uint8_t* payload, uint32_t bytes);

  bool IsLive() const { return dwTag == kFrameTag; }

  uint32_t dwTag;  // kFrameTag while live, 0 once given back

 private:
  CKQFrame();
  ~CKQFrame();

  uint8_t* pOwnBytes_ = nullptr;  // pBuffer or a payload-only pPayload, as acquired
  uint32_t dwOwnBytesSize_ = 0;
  OsdRecord* pOwnOsd_ = nullptr;
  uint32_t dwOwnOsdSize_ = 0;
};

static_assert(sizeof(_tagFRAME) == 112);

}  // namespace kq
