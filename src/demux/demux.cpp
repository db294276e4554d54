#include "demux/demux.h"

#include "demux/demux15.h"
#include "demux/demux18.h"
#include "demux/demux18new.h"
#include "demux/demux5kp.h"
#include "demux/demux8300.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "demux/demux_extend.h"
#include "demux/stream_type.h"
#include "platform/lasting.h"
#include "platform/le_bytes.h"
#include "platform/live_registry.h"

namespace kq {

namespace {

// Both registries are built when the library loads (WarmUpDemux), before every other
// object of the module, so they outlive every destructor that may still release a frame.
// They are real objects, not leaked ones: an unloaded library must leave nothing behind.
plat::LiveRegistry<CDemux>& LiveDemuxes() {
  static plat::Lasting<plat::LiveRegistry<CDemux>> r;
  return *r;
}

// Frames between GetFrame and ReleaseFrame. Only these may be given back: a second release
// of a frame whose block already carries a newer, still queued frame finds no entry.
plat::LiveRegistry<_tagFRAME>& HandedOutFrames() {
  static plat::Lasting<plat::LiveRegistry<_tagFRAME>> r;
  return *r;
}

bool Valid(CDemux* handle) { return handle && LiveDemuxes().Contains(handle) && IsDemuxClassTag(handle->dwClassTag); }

}  // namespace

bool IsDemuxClassTag(uint32_t tag) {
  switch (tag) {
    case kTagST15:
    case kTagST18:
    case kTagSTNW:
    case kTagST83:
    case kTagST5K:
    case kTagSTEX:
      return true;
    default:
      return false;
  }
}

bool IsVideoMagic(const uint8_t* p) { return ReadLe32(p) == 0x63643030u; }  // "00dc"
bool IsAudioMagic(const uint8_t* p) { return ReadLe32(p) == 0x62643030u; }  // "00db"

CDemux::CDemux(uint32_t classTag, uint32_t inputCapacity)
    : dwClassTag(classTag), dwCapacity(inputCapacity), arrOsdSlots(new OsdRecord[kOsdSlots]()) {}

CDemux::~CDemux() {
  DeleteQueued();
  dwClassTag = 0;
}

void CDemux::DeleteQueued() {
  std::lock_guard lk(pcsFrames);
  for (CKQFrame* f : lstFrames) CKQFrame::Destroy(f);
  lstFrames.clear();
  dwFrameCount_.store(0, std::memory_order_relaxed);
}

void CDemux::QueueFrame(CKQFrame* frame) {
  std::lock_guard lk(pcsFrames);
  lstFrames.push_back(frame);
  dwFrameCount_.store(static_cast<uint32_t>(lstFrames.size()), std::memory_order_relaxed);
}

_tagFRAME* CDemux::GetFrame() {
  CKQFrame* f;
  {
    std::lock_guard lk(pcsFrames);
    if (lstFrames.empty()) return nullptr;
    f = lstFrames.front();
    lstFrames.pop_front();
    dwFrameCount_.store(static_cast<uint32_t>(lstFrames.size()), std::memory_order_relaxed);
  }
  HandedOutFrames().Add(f);
  return f;
}

int CDemux::ReleaseFrame(_tagFRAME* frame) {
  if (!frame || !HandedOutFrames().Remove(frame)) return 0;
  CKQFrame* f = CKQFrame::FromRecord(frame);
  if (!f->IsLive()) return 0;
  CKQFrame::Destroy(f);
  return 1;
}

int CDemux::Reset() {
  if (GetFrameCount() != 0) DeleteQueued();
  dwFill = 0;
  dwValidBytes = 0;
  wOsdLatched = 0;
  return 1;
}

bool CDemux::HoldUpTo(uint64_t bytes) {
  bytes = std::min<uint64_t>(bytes, dwCapacity);
  if (bytes <= dwStorage_) return true;
  const uint64_t grown =
      std::min<uint64_t>(std::max<uint64_t>({bytes, uint64_t{dwStorage_} * 2, kFirstStorage}), dwCapacity);
  // Not cleared: only the bytes below dwValidBytes are ever read.
  std::unique_ptr<uint8_t[]> bigger(new (std::nothrow) uint8_t[grown]);
  if (!bigger) return false;
  if (dwFill > 0) std::memcpy(bigger.get(), pInput.get(), dwFill);
  pInput = std::move(bigger);
  dwStorage_ = static_cast<uint32_t>(grown);
  return true;
}

int CDemux::InputData(const uint8_t* data, uint32_t length) {
  if (GetFrameCount() > kMaxQueuedFrames) return 0;
  if (length == 0) return 1;
  if (!data || dwCapacity == 0 || !HoldUpTo(uint64_t{dwFill} + length)) return 0;
  uint64_t left = length;
  while (left > dwCapacity - dwFill) {
    const uint32_t n = dwCapacity - dwFill;
    std::memcpy(pInput.get() + dwFill, data, n);
    data += n;
    left -= n;
    dwFill = dwCapacity;
    dwValidBytes = dwCapacity;
    RunParse();
  }
  if (left > 0) {
    std::memcpy(pInput.get() + dwFill, data, left);
    dwFill += static_cast<uint32_t>(left);
    dwValidBytes = dwFill;
    RunParse();
  }
  return 1;
}

int CDemux::EndOfData() {
  if (dwFill == 0 || !pInput) return 1;
  dwValidBytes = dwFill;
  bEndOfData_ = true;
  RunParse();
  bEndOfData_ = false;
  return 1;
}

void CDemux::RunParse() {
  Parse();
  // A full buffer that yields nothing would be offered the same bytes for ever; the parsers
  // skip chunks that cannot fit, and this only guards that promise.
  if (dwFill == dwCapacity && dwValidBytes == dwCapacity) Advance(std::min<uint32_t>(4, dwFill));
  if (dwFill > 0 && dwFill < dwValidBytes) std::memmove(pInput.get(), pInput.get() + (dwValidBytes - dwFill), dwFill);
  dwValidBytes = dwFill;
}

void CDemux::ParseChunks(uint32_t minVideoBytes, uint32_t minAudioBytes) {
  const uint8_t* in = pInput.get();
  uint32_t i = 0;
  if (dwValidBytes <= 4) return;
  while (i + 4 < dwValidBytes) {
    const uint32_t avail = dwValidBytes - i;
    int32_t r;
    if (IsVideoMagic(in + i)) {
      if (avail < minVideoBytes && !bEndOfData_) break;
      r = ParseVideoChunk(i);
    } else if (IsAudioMagic(in + i)) {
      if (avail < minAudioBytes && !bEndOfData_) break;
      r = ParseAudioChunk(i);
    } else {
      // On to the next magic. Both begin with '0', so only the next '0' can be one.
      const uint32_t from = i;
      const uint32_t last = dwValidBytes - 5;  // the last offset with a whole word behind it
      while (i <= last && !IsChunkMagic(in + i)) {
        const void* zero = i < last ? std::memchr(in + i + 1, '0', last - i) : nullptr;
        i = zero ? static_cast<uint32_t>(static_cast<const uint8_t*>(zero) - in) : last + 1;
      }
      Advance(i - from);
      continue;
    }
    if (r == kParseWait) break;
    // A chunk that takes no bytes would be parsed again for ever.
    if (r <= 0) r = kParseInvalid;
    const uint32_t taken = std::min<uint32_t>(static_cast<uint32_t>(r), avail);
    i += taken;
    Advance(taken);
  }
}

CDemux* Demux_create(uint32_t streamType) {
  CDemux* d = nullptr;
  try {
    switch (streamType) {
      case kStreamFixedChunks:
        d = new CDemux15();
        break;
      case kStreamChunks:
      case kStreamChunksIpca:
      case kStreamChunksDltw:
        d = new CDemux18();
        break;
      case kStreamSegmentedChunks:
        d = new CDemux18New();
        break;
      case kStreamOffsetBlocks:
        d = new CDemux8300();
        break;
      case kStreamKqmsPackets:
        d = new CDemux5KP();
        break;
      case kStreamPackets:
        d = new CDemuxExtend();
        break;
      default:
        return nullptr;
    }
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  if (d) LiveDemuxes().Add(d);
  return d;
}

int Demux_destroy(CDemux* handle) {
  if (!Valid(handle) || !LiveDemuxes().Remove(handle)) return 0;
  delete handle;
  return 1;
}

int Demux_push(CDemux* handle, const uint8_t* data, uint32_t length) {
  if (!Valid(handle)) return 0;
  if (!data && length != 0) return 0;
  return handle->InputData(data, length);
}

_tagFRAME* Demux_get(CDemux* handle) { return Valid(handle) ? handle->GetFrame() : nullptr; }

int Demux_release(CDemux* handle, _tagFRAME* frame) {
  return Valid(handle) ? handle->ReleaseFrame(frame) : kDemuxBadHandle;
}

int Demux_reset(CDemux* handle) { return Valid(handle) ? handle->Reset() : 0; }

int Demux_count(CDemux* handle) { return Valid(handle) ? static_cast<int>(handle->GetFrameCount()) : kDemuxBadHandle; }

int Demux_end(CDemux* handle) { return Valid(handle) ? handle->EndOfData() : 0; }

namespace detail {
void WarmUpDemux() {
  (void)LiveDemuxes();
  (void)HandedOutFrames();
}
// Around fork (the process start-up's handlers): a child finds the registries whole and
// free, not held by a parent's thread that fetched a frame as the process forked.
void DemuxForkPrepare() {
  LiveDemuxes().LockForFork();
  HandedOutFrames().LockForFork();
}
void DemuxForkRelease() {
  HandedOutFrames().UnlockAfterFork();
  LiveDemuxes().UnlockAfterFork();
}
}  // namespace detail

}  // namespace kq
