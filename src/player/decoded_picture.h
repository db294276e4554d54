// A decoded picture (or audio block) on its way through the player: in the player's
// queue, then with the display manager until it is no longer shown.
#pragma once

#include <cstdint>
#include <deque>

#include "demux/buffer_pool.h"

namespace kq {

struct DecodedPicture {
  uint32_t dwTimeStamp;      // the frame's time stamp, ms
  uint32_t dwDelay;          // display duration, ms
  uint32_t dwFrameNo;        // the frame's number
  uint32_t dwBufSize;        // bytes of pBuffer that belong to this picture; picks its size class
  uint32_t dwWidth;          // pixels (0 for audio)
  uint32_t dwHeight;         // lines after field doubling (0 for audio)
  uint16_t stTime[8];        // year, month, day of week, day, hour, minute, second, ms
  uint8_t* pBuffer;          // from the picture-buffer pools
  uint32_t dwDataType;       // 0 for pictures (packed YUY2), 1538 for audio blocks
  uint32_t dwBitsPerSample;  // 16 for audio blocks
  uint32_t dwSampleRate;     // 8000 for audio blocks
  uint32_t dwReserved;       // zero when taken
};
// Fifteen words on the 32-bit layout; the pointer makes it 64 bytes here.
static_assert(sizeof(DecodedPicture) == 64);

// The picture-buffer size classes.
constexpr int kPictureClasses = 5;
constexpr uint32_t kPictureClassSize[kPictureClasses] = {202752, 829440, 1843200, 4177920, 8294400};
constexpr int32_t kPictureClassKeep[kPictureClasses] = {1024, 512, 256, 128, 16};
// The 60-byte record of the 32-bit layout holds an 8-byte pointer here.
constexpr uint32_t kDecodedPictureSize = 64;
constexpr int32_t kDecodedPictureKeep = 4096;

// The pool of the DecodedPicture records, and the picture-buffer pool of class 1 to 5 (the
// first call builds all five, smallest first). The module builds them at load, in its order
// of process-wide objects (api/module_init.cpp).
CBufferPool& DecodedPicturePool();
CBufferPool& PicturePool(int cls);

// The picture-buffer class (1 to 5) of a buffer size, 0 when it is too large for any.
int PictureSizeClass(uint32_t dwBufSize);

// Attaches a buffer of the picture's size class: 1 when one was attached, 0 when the
// picture already has one, its size has no class, or memory is exhausted.
int AcquirePictureBuffer(DecodedPicture* picture);
// Gives the picture's buffer back to its size class; pBuffer is left as it is.
void ReleasePictureBuffer(DecodedPicture* picture);

// A zeroed DecodedPicture block from its pool, or null.
DecodedPicture* NewDecodedPicture();
// Gives a picture's buffer and block back to their pools; null is ignored.
void ReleaseDecodedPicture(DecodedPicture* picture);
// Releases every picture of a list and empties it. The caller holds csPictures.
void ClearPictureList(std::deque<DecodedPicture*>& list);

}  // namespace kq
