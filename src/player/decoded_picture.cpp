/*
 * Hands out picture records and their pixel buffers from pools that are built on first use and
 * shared by the whole process. The byte size stored in a record selects one of five buffer pools,
 * both when a buffer is attached and when it goes back. Releasing a picture therefore returns the
 * buffer first, while the record can still be read, and the record after it.
 */
#include "player/decoded_picture.h"

#include <new>

#include "platform/lasting.h"

namespace kq {

CBufferPool& DecodedPicturePool() {
  static plat::Lasting<CBufferPool> pool(kDecodedPictureSize, kPoolAlign, kDecodedPictureKeep);
  return *pool;
}

CBufferPool& PicturePool(int cls) {
  struct Pools {
    CBufferPool classes[kPictureClasses] = {
        {kPictureClassSize[0], kPoolAlign, kPictureClassKeep[0]},
        {kPictureClassSize[1], kPoolAlign, kPictureClassKeep[1]},
        {kPictureClassSize[2], kPoolAlign, kPictureClassKeep[2]},
        {kPictureClassSize[3], kPoolAlign, kPictureClassKeep[3]},
        {kPictureClassSize[4], kPoolAlign, kPictureClassKeep[4]},
    };
  };
  static plat::Lasting<Pools> pools;
  // Classes count from 1 and cls is not checked here, so callers must filter out class 0 first.
  return pools->classes[cls - 1];
}

int PictureSizeClass(uint32_t dwBufSize) {
  for (int i = 0; i < kPictureClasses; ++i)
    if (dwBufSize <= kPictureClassSize[i]) return i + 1;
  return 0;
}

int AcquirePictureBuffer(DecodedPicture* picture) {
  if (!picture || picture->pBuffer) return 0;
  const int cls = PictureSizeClass(picture->dwBufSize);
  if (cls == 0) return 0;
  picture->pBuffer = static_cast<uint8_t*>(PicturePool(cls).PoolGet());
  return picture->pBuffer ? 1 : 0;
}

void ReleasePictureBuffer(DecodedPicture* picture) {
  if (!picture || !picture->pBuffer) return;
  const int cls = PictureSizeClass(picture->dwBufSize);
  // The class is worked out again from dwBufSize, so that field must keep its value while a buffer
  // is attached: 829440 bytes is class 2, 829441 is class 3.
  if (cls != 0) PicturePool(cls).PoolPut(picture->pBuffer);
}

DecodedPicture* NewDecodedPicture() {
  void* block = DecodedPicturePool().PoolGet();
  if (!block) return nullptr;
  return new (block) DecodedPicture{};
}

void ReleaseDecodedPicture(DecodedPicture* picture) {
  if (!picture) return;
  ReleasePictureBuffer(picture);
  DecodedPicturePool().PoolPut(picture);
}

void ClearPictureList(std::deque<DecodedPicture*>& list) {
  for (DecodedPicture* p : list) ReleaseDecodedPicture(p);
  list.clear();
}

}  // namespace kq
