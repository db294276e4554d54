#include "demux/demux8300.h"

#include "platform/le_bytes.h"

namespace kq {

namespace {
constexpr uint32_t kOffsetMask = 0x0FFFFFFF;
constexpr uint32_t kAudioTopByte = 0x40;
}  // namespace

CDemux8300::CDemux8300() : CDemux(kTagST83, 0) {}

CDemux8300::~CDemux8300() {
  pBlock = nullptr;
  DeleteFrames();
}

void CDemux8300::DeleteFrames() {
  std::lock_guard lk(csFrames);
  for (CKQFrame* f : frames_) CKQFrame::Destroy(f);
  frames_.clear();
  nRead = 0;
}

void CDemux8300::Keep(CKQFrame* f) {
  std::lock_guard lk(csFrames);
  frames_.push_back(f);
}

uint32_t CDemux8300::GetFrameCount() const {
  std::lock_guard lk(csFrames);
  return static_cast<uint32_t>(frames_.size());
}

int CDemux8300::InputData(const uint8_t* data, uint32_t length) {
  bReady = false;
  pBlock = data;
  dwBlockLen = data ? length : 0;
  Parse();
  pBlock = nullptr;
  dwBlockLen = 0;
  bReady = true;
  return 1;
}

void CDemux8300::Parse() {
  // The frames of a sound block lie apart inside it, so together they never hold more bytes
  // than the block: entries that point at the same bytes again yield nothing beyond that.
  qwBlockBytesLeft = dwBlockLen;
  // The table must end inside the block; a walk that reaches the block's end stops there.
  for (dwEntryIndex = 0; (static_cast<uint64_t>(dwEntryIndex) + 1) * 4 <= dwBlockLen; ++dwEntryIndex) {
    const uint32_t entry = ReadLe32(pBlock + static_cast<size_t>(dwEntryIndex) * 4);
    if (entry == 0) break;
    const uint32_t offset = entry & kOffsetMask;
    if ((entry >> 24) == kAudioTopByte)
      ParseAudioChunk(offset);
    else
      ParseVideoChunk(offset);
  }
}

int32_t CDemux8300::ParseAudioChunk(uint32_t offset) {
  if (static_cast<uint64_t>(offset) + kDemux8300AudioBytes > dwBlockLen) return kParseWait;
  if (qwBlockBytesLeft < kDemux8300AudioBytes) return 0;
  qwBlockBytesLeft -= kDemux8300AudioBytes;
  // Without memory for the frame object the entry is passed over, as every parser does.
  CKQFrame* f = CKQFrame::Create();
  if (!f) return 0;
  f->wFrameType = KQ_FRAME_AUDIO_G722;
  f->dwPayloadLen = kDemux8300AudioBytes;
  f->SetPayload(pBlock + offset, kDemux8300AudioBytes);
  Keep(f);
  return 0;
}

int32_t CDemux8300::ParseVideoChunk(uint32_t offset) {
  // The length word itself must lie inside the block before it is read.
  if (static_cast<uint64_t>(offset) + 2 > dwBlockLen) return kParseWait;
  const uint32_t F = ReadLe16(pBlock + offset) & ~3u;
  if (F < kDemux8300MinVideo || F > kDemux8300MaxVideo) return 0;
  if (static_cast<uint64_t>(offset) + F > dwBlockLen) return kParseWait;
  if (qwBlockBytesLeft < F) return 0;
  qwBlockBytesLeft -= F;
  // The frame numbers follow the stream also past an entry passed over for want of memory.
  const uint32_t frameNo = dwVideoCount++;
  CKQFrame* f = CKQFrame::Create();
  if (!f) return 0;
  const uint32_t entry = ReadLe32(pBlock + static_cast<size_t>(dwEntryIndex) * 4);
  f->wFrameType = (entry >> 30) == 3 ? KQ_FRAME_KEY : KQ_FRAME_PREDICTED;
  f->dwFrameNo = frameNo;
  f->dwTimeStamp = frameNo * 40;
  f->wWidth = kDemux8300Width;
  f->wHeight = kDemux8300Height;
  f->qwStreamPos = dwEntryIndex;
  f->dwPayloadLen = F;
  f->SetPayload(pBlock + offset, F);
  Keep(f);
  return 0;
}

_tagFRAME* CDemux8300::GetFrame() {
  std::lock_guard lk(csFrames);
  if (frames_.empty() || !bReady) return nullptr;
  if (bReposition) {
    if (dwReadIndex > frames_.size()) return nullptr;
    nRead = dwReadIndex;
    bReposition = false;
  }
  // A position kept by index goes on with the frames of later blocks once it reaches the end.
  if (nRead >= frames_.size()) return nullptr;
  return frames_[nRead++];
}

int CDemux8300::SetReadIndex(int32_t index) {
  std::lock_guard lk(csFrames);
  if (index < 0 || static_cast<size_t>(index) > frames_.size()) return 0;
  dwReadIndex = static_cast<uint32_t>(index);
  bReposition = true;
  return 1;
}

int CDemux8300::Reset() {
  DeleteFrames();
  {
    std::lock_guard lk(csFrames);
    dwReadIndex = 0;
    bReposition = true;
  }
  return CDemux::Reset();
}

}  // namespace kq
