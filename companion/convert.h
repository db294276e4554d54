// Pixel conversions of the companion library. The module compiles the same code for
// the case where a host never handed it the library's functions.
#pragma once

#include <cstdint>

namespace kq::companion {

void Yv12ToYuyv(uint8_t* dst, int dstStride, const uint8_t* y, const uint8_t* cb, const uint8_t* cr, int yStride,
                int cStride, int width, int height);
void ExpandYuv(uint8_t* picture, int rowBytes, int height, int pitchBytes, int mode);
void YuyvToYv12(uint8_t* dstY, uint8_t* dstCr, uint8_t* dstCb, const uint8_t* src, int width, int height,
                int srcStride);
void Yv12ToRgb32(uint8_t* dst, int dstStride, const uint8_t* y, const uint8_t* cr, const uint8_t* cb, int yStride,
                 int cStride, int width, int height);

}  // namespace kq::companion
