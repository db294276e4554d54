#include "player/video_decoder.h"

#include <algorithm>
#include <cstdint>
#include <new>

extern "C" {
#include <libavutil/frame.h>
}

#include "platform/process_settings.h"
#include "player/companion.h"
#include "player/frame_osd.h"

namespace kq {

namespace {

// A frame's picture comes out at most this many frames after the frame in a stream that
// reorders (16 pictures held back, as fields); a record older than that never finds one.
constexpr int64_t kStaleTags = 64;
// What the holder keeps at most: a damaged stream may bring frames that never complete a
// picture, and a caller that never takes its pictures must not make the holder grow.
constexpr size_t kMaxHeld = 64;
constexpr size_t kMaxReady = 64;

PictureSource SourceOf(const _tagFRAME& frame) {
  PictureSource s;
  s.frame = frame;
  s.frame.pBuffer = nullptr;
  s.frame.pPayload = nullptr;
  s.frame.pOsdRecords = nullptr;
  if (frame.pOsdRecords && frame.wOsdCount) s.osd.assign(frame.pOsdRecords, frame.pOsdRecords + frame.wOsdCount);
  return s;
}

// How far `t` lies after `from`, as the stream's 32-bit clock runs on (negative: before).
int32_t TimeAfter(uint32_t t, uint32_t from) { return static_cast<int32_t>(t - from); }

}  // namespace

CVideoDecoder::~CVideoDecoder() {
  Close();
  av_frame_free(&spare_);
}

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

void CVideoDecoder::CloseLocked() {
  if (pDecoder) DestroyH264Decoder(pDecoder);
  pDecoder = nullptr;
  pWorkBuf.reset();
  qwWorkBufSize = 0;
  bNeedKeyFrame = 1;
  held_.clear();  // a closed decoder brings none of them out
}

void CVideoDecoder::ForgetPictures() {
  while (!ready_.empty()) PopReady();
  held_.clear();
  bDropThrough = false;
}

void CVideoDecoder::Close() {
  std::lock_guard l(lock_);
  CloseLocked();
  ForgetPictures();
}

void CVideoDecoder::PopReady() {
  Discard(ready_.front().picture);
  ready_.pop_front();
}

void CVideoDecoder::Discard(AVFrame* picture) {
  av_frame_unref(picture);
  if (spare_)
    av_frame_free(&picture);
  else
    spare_ = picture;
}

void CVideoDecoder::Keep(AVFrame* picture) {
  const auto it = std::find_if(held_.begin(), held_.end(), [&](const Held& h) { return h.tag == picture->pts; });
  if (it == held_.end()) {
    Discard(picture);  // no frame of this decoder began it
    return;
  }
  PictureSource source = std::move(it->source);
  const int64_t tag = it->tag;
  held_.erase(it);
  // Without reordering a picture comes out at once: an older frame still waiting never
  // completed one. With reordering only a frame far older is given up.
  const int64_t stale = bReorders ? tag - kStaleTags : tag;
  while (!held_.empty() && held_.front().tag < stale) held_.pop_front();
  if (bDropThrough) {
    if (TimeAfter(source.frame.dwTimeStamp, dwDropThroughTime) <= 0) {
      Discard(picture);
      return;
    }
    bDropThrough = false;
  }
  ready_.push_back({picture, std::move(source)});
  if (ready_.size() > kMaxReady) PopReady();
}

void CVideoDecoder::ReceiveAll() {
  for (;;) {
    if (!spare_) spare_ = av_frame_alloc();
    if (!spare_ || ReceiveH264(pDecoder, spare_) <= 0) return;
    AVFrame* picture = spare_;
    spare_ = nullptr;
    Keep(picture);
  }
}

void CVideoDecoder::EndStreamLocked() {
  if (pDecoder && !held_.empty()) {
    EndH264Stream(pDecoder);
    ReceiveAll();
    // Ended, the decoder takes no frame until it is flushed; its references are gone.
    FlushH264(pDecoder);
    bNeedKeyFrame = 1;
  }
  held_.clear();
  bDropThrough = false;  // nothing more comes from before the mark
}

void CVideoDecoder::EndStream() {
  std::lock_guard l(lock_);
  EndStreamLocked();
}

void CVideoDecoder::DropPicture() {
  std::lock_guard l(lock_);
  if (!ready_.empty()) PopReady();
}

void CVideoDecoder::DropPictures() {
  std::lock_guard l(lock_);
  if (held_.empty() && ready_.empty()) return;
  if (pDecoder) FlushH264(pDecoder);
  bNeedKeyFrame = 1;
  ForgetPictures();
}

int32_t CVideoDecoder::Send(const _tagFRAME* frame) {
  if (!frame) return kDecodeNoDecoder;
  std::lock_guard l(lock_);
  // An announcement no picture buffer could hold is refused before it costs a reopen; its
  // frame number is not taken, so the frames after it wait for a key frame.
  if (uint64_t{frame->wWidth} * frame->wHeight > kMaxPicturePixels) return kDecodeNoDecoder;
  if (frame->wWidth != dwOpenWidth) {
    // The old decoder's stream ends here: what it held back comes out before it closes.
    EndStreamLocked();
    CloseLocked();
  }
  if (!pDecoder) {
    if (Open() != 0) return kDecodeNoDecoder;
    dwOpenWidth = frame->wWidth;
    dwCurWidth = frame->wWidth;
    dwCurHeight = frame->wHeight;
  }
  if (dwLastFrameNo + 1 != frame->dwFrameNo) bNeedKeyFrame = 1;
  dwLastFrameNo = frame->dwFrameNo;
  if (bNeedKeyFrame && frame->wFrameType != KQ_FRAME_KEY) return kDecodeAwaitingKeyFrame;
  bNeedKeyFrame = 0;

  if (frame->dwPayloadLen > INT32_MAX) {
    dwOpenWidth = kForceReopen;
    return kDecodeNoDecoder;
  }
  const auto length = static_cast<int32_t>(frame->dwPayloadLen);
  const int64_t tag = qwNextTag++;
  held_.push_back({tag, SourceOf(*frame)});
  int32_t r = SendH264(pDecoder, frame->pPayload, length, tag);
  if (r == AVERROR(EAGAIN)) {
    ReceiveAll();  // pictures not collected before
    r = SendH264(pDecoder, frame->pPayload, length, tag);
  }
  if (r < 0) {
    held_.erase(std::find_if(held_.begin(), held_.end(), [&](const Held& h) { return h.tag == tag; }));
    if (r == kH264BadArgument) dwOpenWidth = kForceReopen;
    return r;
  }
  // Learnt from the stream as the frame was decoded; before the pictures are matched.
  bReorders = H264ReorderDepth(pDecoder) > 0;
  ReceiveAll();
  if (held_.size() > kMaxHeld) held_.pop_front();
  return std::max<int32_t>(length, 1);
}

bool CVideoDecoder::HasPicture() {
  std::lock_guard l(lock_);
  return !ready_.empty();
}

size_t CVideoDecoder::PicturesWaiting() {
  std::lock_guard l(lock_);
  return ready_.size();
}

bool CVideoDecoder::PeekPicture(_tagFRAME* source) {
  std::lock_guard l(lock_);
  if (ready_.empty()) return false;
  *source = ready_.front().source.frame;
  return true;
}

bool CVideoDecoder::PictureDuration(const _tagFRAME* upcoming, uint32_t* duration) {
  std::lock_guard l(lock_);
  if (ready_.empty()) return false;
  const uint32_t own = ready_.front().source.frame.dwTimeStamp;
  if (ready_.size() > 1) {
    *duration = ready_[1].source.frame.dwTimeStamp - own;
    return true;
  }
  if (!held_.empty()) {
    // The next picture in presentation order is among those held back and the frame fed
    // next: a stream may hold a picture back for only so many frames fed after it.
    int32_t best = 0;
    auto consider = [&](uint32_t t) {
      const int32_t after = TimeAfter(t, own);
      if (after > 0 && (best == 0 || after < best)) best = after;
    };
    for (const Held& h : held_) consider(h.source.frame.dwTimeStamp);
    if (upcoming) consider(upcoming->dwTimeStamp);
    if (best > 0) {
      *duration = static_cast<uint32_t>(best);
      return true;
    }
  }
  if (!upcoming) return false;
  *duration = upcoming->dwTimeStamp - own;
  return true;
}

int32_t CVideoDecoder::TakePicture(uint8_t* picture, size_t capacity, _tagFRAME* source) {
  std::lock_guard l(lock_);
  if (ready_.empty()) return 0;
  if (!picture || !source) {
    PopReady();
    return kDecodeNoDecoder;
  }
  Ready& ready = ready_.front();
  const _tagFRAME& announced = ready.source.frame;
  PlanarView view;
  int32_t w = 0, h = 0;
  const int32_t r = H264PictureView(ready.picture, announced.wWidth, announced.wHeight, &view, &w, &h);
  dwCurWidth = static_cast<uint32_t>(w);
  dwCurHeight = static_cast<uint32_t>(h);
  if (r == kH264TooLarge || uint64_t{dwCurWidth} * dwCurHeight * 2 > capacity) {
    dwOpenWidth = kForceReopen;
    PopReady();
    return kDecodeTooLarge;
  }
  if (r <= 0) {
    PopReady();
    return r;
  }
  // Converted straight from the decoder's planes; only a picture whose chroma planes have
  // different strides (which the converter cannot take) goes through the work buffer.
  if (view.cStride == view.crStride) {
    CompanionYv12ToYuyv(picture, w, view.y, view.cb, view.cr, view.yStride, view.cStride, w, h);
  } else {
    if (!FitWorkBuffer(PlanarPictureBytes(w, h))) {
      dwOpenWidth = kForceReopen;
      PopReady();
      return kDecodeNoDecoder;
    }
    uint8_t* y = pWorkBuf.get();
    PlanarCopy(view, w, h, y);
    CompanionYv12ToYuyv(picture, w, y, y + PlanarCbOffset(w, h), y + PlanarCrOffset(w, h), w, w / 2, w, h);
  }
  _tagFRAME finished = announced;
  finished.wHeight = static_cast<uint16_t>(h);
  finished.wWidth = static_cast<uint16_t>(w);
  finished.pOsdRecords = ready.source.osd.empty() ? nullptr : ready.source.osd.data();
  CompanionExpandYuv(picture, 2 * w, h, 2 * w, 0);
  ShowFrameOSD(&finished, picture, capacity);
  finished.pOsdRecords = nullptr;
  *source = finished;
  const auto consumed = static_cast<int32_t>(std::min<uint32_t>(announced.dwPayloadLen, INT32_MAX));
  PopReady();
  return std::max<int32_t>(consumed, 1);
}

int32_t CVideoDecoder::Decode(_tagFRAME* frame, uint8_t* picture, size_t capacity) {
  if (!frame || !picture) return kDecodeNoDecoder;
  std::lock_guard l(lock_);
  const int32_t r = Send(frame);
  if (r <= 0) return r;
  if (ready_.empty()) return 0;
  _tagFRAME finished{};
  const int32_t t = TakePicture(picture, capacity, &finished);
  if (t <= 0) return t;
  frame->wWidth = finished.wWidth;
  frame->wHeight = finished.wHeight;
  return r;
}

bool CVideoDecoder::HoldsPictures() {
  std::lock_guard l(lock_);
  return !held_.empty();
}

bool CVideoDecoder::Reorders() {
  std::lock_guard l(lock_);
  return bReorders;
}

void CVideoDecoder::DropThrough(uint32_t timeStamp) {
  std::lock_guard l(lock_);
  if (held_.empty()) return;
  bDropThrough = true;
  dwDropThroughTime = timeStamp;
}

}  // namespace kq
