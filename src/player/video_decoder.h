// The per-player H.264 decoder holder: opens the decoder lazily for the stream's picture
// width, waits for a key frame after every open, gap in frame numbers or width change, and
// turns each decoded picture into a finished packed YUY2 picture (field doubling and
// on-screen text included) in a buffer the caller owns.
//
// A stream with B-frames stores its frames in decoding order, each with its own
// presentation time, and libavcodec hands out the pictures later and in presentation order.
// So a frame goes in (Send) and the pictures it completes wait in the holder, each with the
// record of the frame it came from (its time stamp, number, sizes, date and text records),
// until the caller takes them (TakePicture). For a stream without reordering every frame
// completes its own picture at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "kqframe.h"
#include "player/h264_decoder.h"

namespace kq {

// The holder's results below 0 besides libavcodec's own errors (Decode).
constexpr int32_t kDecodeNoDecoder = -1;         // no decoder or work buffer, or the wrapper refused the frame
constexpr int32_t kDecodeAwaitingKeyFrame = -2;  // refused while waiting for a key frame
constexpr int32_t kDecodeTooLarge = -3;          // larger than announced or than the buffer

// The largest picture a holder takes: the largest picture buffer holds it as YUY2.
constexpr uint64_t kMaxPicturePixels = 8294400 / 2;

// The record of the frame a picture came from, kept while libavcodec holds the picture: the
// frame's fields without its buffers, and its own copy of the on-screen text records.
struct PictureSource {
  _tagFRAME frame{};  // pBuffer, pPayload and pOsdRecords null; the records are in osd
  std::vector<OsdRecord> osd;
};

class CVideoDecoder {
 public:
  CVideoDecoder() = default;
  ~CVideoDecoder();
  CVideoDecoder(const CVideoDecoder&) = delete;
  CVideoDecoder& operator=(const CVideoDecoder&) = delete;

  // One frame in, the picture it completes out: Send, then TakePicture of the first picture
  // that waits. For a stream without reordering that is the frame's own picture; pictures
  // that wait behind it stay for the next call. `picture` holds `capacity` bytes; the callers
  // size it by the frame's announced size (twice that for field pictures, which come out
  // line-doubled). A picture that does not fit is refused, never written past.
  // Results: > 0 a picture was written (payload bytes consumed); 0 no picture yet;
  // -1 no decoder or work buffer, or the wrapper refused the frame (the next frame reopens
  // the decoder); -2 refused while waiting for a key frame; -3 the picture is larger than
  // announced or than the buffer; another negative value is libavcodec's error.
  // On a picture the frame's wWidth and wHeight are set to its size.
  int32_t Decode(_tagFRAME* frame, uint8_t* picture, size_t capacity);

  // Feeds a frame: > 0 taken (payload bytes), or -1, -2, -3 (an announcement no picture
  // buffer holds) or libavcodec's error as Decode. The pictures it completes wait (HasPicture).
  // A frame whose announced width differs from the decoder's ends the old decoder's stream
  // first: the pictures it still held wait as well, then it reopens.
  int32_t Send(const _tagFRAME* frame);
  // The stream has ended (the end of a file, a group decoded to its end): every picture held
  // back for reordering waits now. The decoder then takes frames again from a key frame.
  void EndStream();
  // Drops every picture held back or waiting: a seek, a step back or a stop. The decoder then
  // takes frames again from a key frame.
  void DropPictures();
  // Drops the first waiting picture only (one no buffer could be found for); the others and
  // the decoder's state stay.
  void DropPicture();

  // Whether a picture waits, how many do, and the record (as announced) of the first one.
  bool HasPicture();
  size_t PicturesWaiting();
  bool PeekPicture(_tagFRAME* source);
  // The time from the first waiting picture to the next one in presentation order, when it
  // can be known: the picture behind it, or, while the decoder holds pictures back, the
  // earliest of those and of `upcoming` (the frame the caller will feed next, or null) that
  // comes after it, or else `upcoming` itself (so a stream without reordering measures to
  // the next frame, as it always has). False when nothing follows that is known.
  bool PictureDuration(const _tagFRAME* upcoming, uint32_t* duration);
  // Finishes the first waiting picture into `picture` (`capacity` bytes) and removes it:
  // > 0 with *source set to its frame's record with the finished size, or -3 (a picture
  // larger than its frame announced or than the buffer), -1 (no work buffer) or libavcodec's
  // error: the picture is dropped then.
  int32_t TakePicture(uint8_t* picture, size_t capacity, _tagFRAME* source);

  // Whether the decoder holds pictures back that later frames, or the stream's end, bring out.
  bool HoldsPictures();
  // Whether the stream reorders its pictures, as the last decoder opened has learnt it (kept
  // across Close, so that each group of reverse play knows it before its first picture).
  bool Reorders();
  // Pictures that come out at or before `timeStamp` are dropped until one after it does: the
  // decoder has been brought up to a frame that is on screen, or that was sought, and what
  // it still holds from before that frame in time must not be shown after it. Nothing is
  // marked while the decoder holds nothing back.
  void DropThrough(uint32_t timeStamp);

  // Closes the decoder (dropping what it holds) and frees the work buffer; the next frame
  // reopens and needs a key frame.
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
  // A frame fed whose picture has not come out yet.
  struct Held {
    int64_t tag;
    PictureSource source;
  };
  // A picture that has come out, with its frame's record.
  struct Ready {
    AVFrame* picture;
    PictureSource source;
  };

  int32_t Open();
  void CloseLocked();
  bool FitWorkBuffer(uint64_t bytes);
  void ReceiveAll();
  void EndStreamLocked();
  void ForgetPictures();
  void Keep(AVFrame* picture);
  void Discard(AVFrame* picture);
  void PopReady();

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

  int64_t qwNextTag = 0;
  std::deque<Held> held_;     // in feeding order
  std::deque<Ready> ready_;   // in presentation order
  AVFrame* spare_ = nullptr;  // a picture record to receive into, kept from one picture to the next
  bool bReorders = false;
  bool bDropThrough = false;
  uint32_t dwDropThroughTime = 0;

  static constexpr uint32_t kForceReopen = 0xFFFFFFFF;
};

}  // namespace kq
