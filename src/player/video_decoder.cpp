#include "player/video_decoder.h"

#include <cstdint>
#include <new>

#include "api/process.h"
#include "player/companion.h"
#include "player/frame_osd.h"

namespace kq {

CVideoDecoder::~CVideoDecoder() { Close(); }

bool CVideoDecoder::FitWorkBuffer(uint64_t bytes) {
  if (pWorkBuf && qwWorkBufSize >= bytes) return true;
  pWorkBuf.reset(new (std::nothrow) uint8_t[bytes ? bytes : 1]);
  qwWorkBufSize = pWorkBuf ? bytes : 0;
  return pWorkBuf != nullptr;
}

int32_t CVideoDecoder::Open() {
  if (!pDecoder) {
    dwDecodeMode = 1;
    pDecoder = CreateH264Decoder(static_cast<int32_t>(g_dwProcessorCount.load()));
    if (!pDecoder) return -1;
  }
  bNeedKeyFrame = 1;
  return 0;
}

void CVideoDecoder::CloseLocked() {
  if (pDecoder) DestroyH264Decoder(pDecoder);
  pDecoder = nullptr;
  pWorkBuf.reset();
  qwWorkBufSize = 0;
  bNeedKeyFrame = 1;
}

void CVideoDecoder::Close() {
  std::lock_guard l(lock_);
  CloseLocked();
}

int32_t CVideoDecoder::Decode(_tagFRAME* frame, uint8_t* picture, size_t capacity) {
  if (!frame || !picture) return -1;
  std::lock_guard l(lock_);
  // An announcement no picture buffer could hold is refused before it costs a reopen; its
  // frame number is not taken, so the frames after it wait for a key frame.
  if (uint64_t{frame->wWidth} * frame->wHeight > kMaxPicturePixels) return -1;
  if (frame->wWidth != dwOpenWidth) CloseLocked();
  if (!pDecoder) {
    if (Open() != 0) return -1;
    dwOpenWidth = frame->wWidth;
    dwCurWidth = frame->wWidth;
    dwCurHeight = frame->wHeight;
  }
  // The work buffer follows the announced size.
  if (!FitWorkBuffer(PlanarPictureBytes(frame->wWidth, frame->wHeight))) {
    dwOpenWidth = kForceReopen;
    return -1;
  }

  if (dwLastFrameNo + 1 != frame->dwFrameNo) bNeedKeyFrame = 1;
  dwLastFrameNo = frame->dwFrameNo;
  if (bNeedKeyFrame && frame->wFrameType != KQ_FRAME_KEY) return -2;
  bNeedKeyFrame = 0;

  if (frame->dwPayloadLen > INT32_MAX) {
    dwOpenWidth = kForceReopen;
    return -1;
  }
  int32_t w = frame->wWidth, h = frame->wHeight;
  const int32_t r = DecodeH264(pDecoder, frame->pPayload, pWorkBuf.get(), static_cast<int32_t>(frame->dwPayloadLen),
                               &w, &h, qwWorkBufSize);
  dwCurWidth = static_cast<uint32_t>(w);
  dwCurHeight = static_cast<uint32_t>(h);
  if (dwCurWidth > frame->wWidth || dwCurHeight > frame->wHeight || r == -3 ||
      uint64_t{dwCurWidth} * dwCurHeight * 2 > capacity) {
    dwOpenWidth = kForceReopen;
    return -3;
  }
  if (r <= 0) {
    if (r == -1) dwOpenWidth = kForceReopen;
    return r;
  }

  uint8_t* y = pWorkBuf.get();
  CompanionYv12ToYuyv(picture, w, y, y + PlanarCbOffset(w, h), y + PlanarCrOffset(w, h), w, w / 2, w, h);
  frame->wHeight = static_cast<uint16_t>(dwCurHeight);
  frame->wWidth = static_cast<uint16_t>(dwCurWidth);
  CompanionExpandYuv(picture, 2 * w, h, 2 * w, 0);
  ShowFrameOSD(frame, picture, capacity);
  return r;
}

}  // namespace kq
