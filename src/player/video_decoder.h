// The per-player H.264 decoder holder: opens the decoder lazily for the stream's picture
// width, waits for a key frame after every open, gap in frame numbers or width change, and
// turns each decoded picture into a finished packed YUY2 picture (field doubling and
// on-screen text included) in a buffer the caller owns.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

#include "kqframe.h"
#include "player/h264_decoder.h"

namespace kq {

// The holder's results below 0 besides libavcodec's own errors (Decode).
constexpr int32_t kDecodeNoDecoder = -1;         // no decoder or work buffer, or the wrapper refused the frame
constexpr int32_t kDecodeAwaitingKeyFrame = -2;  // refused while waiting for a key frame
constexpr int32_t kDecodeTooLarge = -3;          // larger than announced or than the buffer

// The largest picture a holder takes: the largest picture buffer holds it as YUY2.
constexpr uint64_t kMaxPicturePixels = 8294400 / 2;

class CVideoDecoder {
 public:
  CVideoDecoder() = default;
  ~CVideoDecoder();
  CVideoDecoder(const CVideoDecoder&) = delete;
  CVideoDecoder& operator=(const CVideoDecoder&) = delete;

  // Decodes the frame's payload into `picture`, which holds `capacity` bytes; the callers
  // size it by the frame's announced size (twice that for field pictures, which come out
  // line-doubled). A picture that does not fit is refused, never written past.
  // Results: > 0 a picture was written (payload bytes consumed); 0 no picture yet;
  // -1 no decoder or work buffer, or the wrapper refused the frame (the next frame reopens
  // the decoder); -2 refused while waiting for a key frame; -3 the picture is larger than
  // announced or than the buffer; another negative value is libavcodec's error.
  // On a picture the frame's wWidth and wHeight are set to its size.
  int32_t Decode(_tagFRAME* frame, uint8_t* picture, size_t capacity);
  // Closes the decoder and frees the work buffer; the next frame reopens and needs a key frame.
  void Close();

  void SetPicQuality(uint32_t v) {
    std::lock_guard l(lock_);
    dwPicQuality = v;
  }
  uint32_t GetPicQuality() {
    std::lock_guard l(lock_);
    return dwPicQuality;
  }
  void SetDecodeMode(uint32_t v) {
    std::lock_guard l(lock_);
    dwDecodeMode = v;
  }
  uint32_t GetDecodeMode() {
    std::lock_guard l(lock_);
    return dwDecodeMode;
  }

  // Whether a decoder is open (tests).
  bool IsOpen() {
    std::lock_guard l(lock_);
    return pDecoder != nullptr;
  }

 private:
  int32_t Open();
  void CloseLocked();
  bool FitWorkBuffer(uint64_t bytes);

  H264Decoder* pDecoder = nullptr;
  std::unique_ptr<uint8_t[]> pWorkBuf;  // planar copy, only for chroma planes of unequal strides
  uint64_t qwWorkBufSize = 0;
  uint8_t bNeedKeyFrame = 0;
  uint32_t dwCurWidth = 0;  // the last decoded picture's size
  uint32_t dwCurHeight = 0;
  // The announced width the decoder was opened for: a stream announced wider than it
  // decodes must not reopen on every frame. kForceReopen makes the next frame reopen.
  uint32_t dwOpenWidth = 0;
  uint32_t dwLastFrameNo = 0;
  uint32_t dwPicQuality = 0;
  std::recursive_mutex lock_;
  uint32_t dwDecodeMode = 0;

  static constexpr uint32_t kForceReopen = 0xFFFFFFFF;
};

}  // namespace kq
