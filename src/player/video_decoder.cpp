/*
 * Turns one compressed frame at a time into a packed picture in the caller's buffer. Decode holds
 * the lock throughout and passes the frame through the size limit, the reopen check, the key-frame
 * gate, the decoder, the size check and the conversion. Failures that call for a new decoder only
 * mark the open width; the next frame to pass the size limit does the closing and reopening.
 */
#include "player/video_decoder.h"

#include <cstdint>
#include <new>

#include "platform/process_settings.h"
#include "player/companion.h"
#include "player/frame_osd.h"

namespace kq {

CVideoDecoder::~CVideoDecoder() { Close(); }

// Grows only, without keeping the old contents. A failed allocation leaves size 0, so a later call
// tries again.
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
    if (!pDecoder) return kDecodeNoDecoder;
  }
  bNeedKeyFrame = 1;
  return 0;
}

// The caller holds the lock. The open width may stay stale, because a null decoder alone makes
// Decode reopen.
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
  if (!frame || !picture) return kDecodeNoDecoder;
  std::lock_guard l(lock_);
  // An announcement no picture buffer could hold is refused before it costs a reopen; its
  // frame number is not taken, so the frames after it wait for a key frame.
  if (uint64_t{frame->wWidth} * frame->wHeight > kMaxPicturePixels) return kDecodeNoDecoder;
  if (frame->wWidth != dwOpenWidth) CloseLocked();
  if (!pDecoder) {
    if (Open() != 0) return kDecodeNoDecoder;
    dwOpenWidth = frame->wWidth;
    dwCurWidth = frame->wWidth;
    dwCurHeight = frame->wHeight;
  }
  // After frame 7, frame 8 passes but 9 raises the gate. The number is stored even for a refused
  // frame; the gate still holds until a key frame comes.
  if (dwLastFrameNo + 1 != frame->dwFrameNo) bNeedKeyFrame = 1;
  dwLastFrameNo = frame->dwFrameNo;
  if (bNeedKeyFrame && frame->wFrameType != KQ_FRAME_KEY) return kDecodeAwaitingKeyFrame;
  bNeedKeyFrame = 0;

  if (frame->dwPayloadLen > INT32_MAX) {
    dwOpenWidth = kForceReopen;
    return kDecodeNoDecoder;
  }
  int32_t w = frame->wWidth, h = frame->wHeight;
  PlanarView view;
  const int32_t r = DecodeH264View(pDecoder, frame->pPayload, static_cast<int32_t>(frame->dwPayloadLen), &w, &h, &view);
  dwCurWidth = static_cast<uint32_t>(w);
  dwCurHeight = static_cast<uint32_t>(h);
  // Checked before anything is written to the picture: YUY2 takes two bytes a pixel, so 352x288
  // needs 202752. A negative size turns into a huge unsigned one and is refused too.
  if (dwCurWidth > frame->wWidth || dwCurHeight > frame->wHeight || r == kH264TooLarge ||
      uint64_t{dwCurWidth} * dwCurHeight * 2 > capacity) {
    dwOpenWidth = kForceReopen;
    return kDecodeTooLarge;
  }
  if (r <= 0) {
    // Other errors keep the decoder open and the gate down, so the next consecutive frame is still
    // decoded.
    if (r == kH264BadArgument) dwOpenWidth = kForceReopen;
    return r;
  }

  // Converted straight from the decoder's planes; only a picture whose chroma planes have
  // different strides (which the converter cannot take) goes through the work buffer.
  if (view.cStride == view.crStride) {
    CompanionYv12ToYuyv(picture, w, view.y, view.cb, view.cr, view.yStride, view.cStride, w, h);
  } else {
    if (!FitWorkBuffer(PlanarPictureBytes(w, h))) {
      dwOpenWidth = kForceReopen;
      return kDecodeNoDecoder;
    }
    uint8_t* y = pWorkBuf.get();
    PlanarCopy(view, w, h, y);
    CompanionYv12ToYuyv(picture, w, y, y + PlanarCbOffset(w, h), y + PlanarCrOffset(w, h), w, w / 2, w, h);
  }
  frame->wHeight = static_cast<uint16_t>(dwCurHeight);
  frame->wWidth = static_cast<uint16_t>(dwCurWidth);
  CompanionExpandYuv(picture, 2 * w, h, 2 * w, 0);
  ShowFrameOSD(frame, picture, capacity);
  return r;
}

}  // namespace kq
