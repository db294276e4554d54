// YUV to 24-bit RGB for the GDI renderer: one entry point over the eight formats, in
// integer arithmetic with BT.601 or BT.709 coefficients.
#pragma once

#include <cstdint>

#include "platform/window/window.h"

namespace kq {

using plat::RECT;

constexpr uint32_t kMatrixBt601 = 0;
constexpr uint32_t kMatrixBt709 = 1;

struct Bgr {
  uint8_t b, g, r;
};

Bgr YuvToRgbBt601(uint8_t y, uint8_t u, uint8_t v);
Bgr YuvToRgbBt709(uint8_t y, uint8_t u, uint8_t v);

// Converts a tightly packed picture into rows of 3 x width bytes (blue, green, red),
// `pitch` bytes apart, top row first; bytes past 3 x width are left alone. 1 when
// converted (also for a zero size or an unknown matrix, which write nothing), 0 for a
// FourCC outside the table or a width or height the format cannot have.
uint32_t ConvertYuvToRgb24(uint32_t fourcc, uint8_t* destination, int32_t pitch, const uint8_t* source, uint16_t height,
                           uint16_t width, uint32_t matrix);

// The same conversion into 32-bit BGRX words (blue, green, red, then 0), scaled at the same
// time by the one nearest-neighbour rule (plat::NearestSource): the destination is a run of
// destWidth x destHeight pixels showing the `source` rectangle of the width x height
// picture, and only its part `clip` (in the destination's own coordinates, inside it) is
// written, into `dst` (the word of clip's top-left corner), rows `dstStride` words apart.
// Each destination pixel gets exactly the bytes ConvertYuvToRgb24 gives its source pixel.
// A source row is converted once for all the destination rows that show it, straight into
// the destination where the width is not scaled (no stretch pass at 1:1). False, writing
// nothing, for what ConvertYuvToRgb24 refuses and for a source rectangle outside the
// picture, empty sizes or a clip outside the destination; an unknown matrix writes nothing
// and succeeds, as there.
bool ConvertYuvToBgrxScaled(uint32_t fourcc, const uint8_t* picture, uint16_t width, uint16_t height, uint32_t matrix,
                            const RECT& source, int32_t destWidth, int32_t destHeight, const RECT& clip, uint32_t* dst,
                            int64_t dstStride);

// For tests: the widest vector instructions ConvertYuvToBgrxScaled may use ("avx512",
// "avx2" or "none"), so that each of its paths can be held against the plain rule on a
// processor that has them all; the processor's own limit still holds.
void LimitSimdForTest(const char* widest);

// The converters it dispatches to, same arguments without the FourCC. Packed 4:2:2
// refuses an odd width, 4:2:0 an odd width or height.
uint32_t ConvertYuy2ToRgb24(uint8_t* d, int32_t pitch, const uint8_t* s, uint16_t h, uint16_t w, uint32_t m);
uint32_t ConvertYvyuToRgb24(uint8_t* d, int32_t pitch, const uint8_t* s, uint16_t h, uint16_t w, uint32_t m);
uint32_t ConvertUyvyToRgb24(uint8_t* d, int32_t pitch, const uint8_t* s, uint16_t h, uint16_t w, uint32_t m);
uint32_t ConvertAyuvToRgb24(uint8_t* d, int32_t pitch, const uint8_t* s, uint16_t h, uint16_t w, uint32_t m);
uint32_t ConvertYv12ToRgb24(uint8_t* d, int32_t pitch, const uint8_t* s, uint16_t h, uint16_t w, uint32_t m);
uint32_t ConvertI420ToRgb24(uint8_t* d, int32_t pitch, const uint8_t* s, uint16_t h, uint16_t w, uint32_t m);
uint32_t ConvertNv12ToRgb24(uint8_t* d, int32_t pitch, const uint8_t* s, uint16_t h, uint16_t w, uint32_t m);
uint32_t ConvertNv21ToRgb24(uint8_t* d, int32_t pitch, const uint8_t* s, uint16_t h, uint16_t w, uint32_t m);

}  // namespace kq
