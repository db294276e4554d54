// The names the playback module looks up in this library.
#include "convert.h"
#include "kqcompanion.h"

// Forwards four exported C-style entry points unchanged to the pixel conversions in kq::companion,
// keeping no state and checking no argument. Callers must pass pointers, strides and sizes the
// conversion can use as they are.
KQ_API void KQ_STDCALL KQ_PLAY_yv12_to_yuyv(uint8_t* dst, int dstStride, const uint8_t* y, const uint8_t* cb,
                                            const uint8_t* cr, int yStride, int cStride, int width, int height) {
  kq::companion::Yv12ToYuyv(dst, dstStride, y, cb, cr, yStride, cStride, width, height);
}

KQ_API void KQ_STDCALL ExpandYUV(uint8_t* picture, int rowBytes, int height, int pitchBytes, int mode) {
  kq::companion::ExpandYuv(picture, rowBytes, height, pitchBytes, mode);
}

// Cr comes before Cb here and in the RGB conversion, but after it in yv12_to_yuyv. All planes are
// uint8_t pointers, so a swapped pair compiles silently.
KQ_API void KQ_STDCALL KQ_PLAY_yuyv_to_yv12(uint8_t* dstY, uint8_t* dstCr, uint8_t* dstCb, const uint8_t* src,
                                            int width, int height, int srcStride) {
  kq::companion::YuyvToYv12(dstY, dstCr, dstCb, src, width, height, srcStride);
}

KQ_API void KQ_STDCALL KQ_PLAY_yv12_to_rgb32(uint8_t* dst, int dstStride, const uint8_t* y, const uint8_t* cr,
                                             const uint8_t* cb, int yStride, int cStride, int width, int height) {
  kq::companion::Yv12ToRgb32(dst, dstStride, y, cr, cb, yStride, cStride, width, height);
}
