// Nearest-neighbour scaling, the one rule of every renderer: GDI's StretchDIBits, the
// DirectDraw blitter, the module's fused conversion and Direct3D 9's StretchRect (whose
// shader reads the indices this rule gives from a table) all show the same source pixel
// in each destination pixel, so a region that falls from one renderer to another during
// play does not move.
//
// The rule: destination pixel i of a run of dstLen pixels shows the source pixel under
// its centre, of a run of srcLen source pixels from srcStart:
//   srcStart + floor((2i + 1) * srcLen / (2 * dstLen)).
// Taken at the centre, the rule is the same from either edge (a mirrored picture scales
// to the mirror of its scaled self), keeps the first and the last source pixel at both
// ends of an enlargement, and spreads the pixels a reduction drops evenly instead of
// dropping the last ones; at 1:1 it is the identity. It is also what a graphics device's
// point sampling does.
#pragma once

#include <cstdint>

namespace kq::plat {

inline int64_t NearestSource(int64_t srcStart, int64_t i, int64_t srcLen, int64_t dstLen) {
  return srcStart + (2 * i + 1) * srcLen / (2 * dstLen);
}

// The rule for destination pixels from..from + count - 1 of a run, into out[0..count).
template <class T>
void NearestSources(int64_t srcStart, int64_t srcLen, int64_t dstLen, int64_t from, int64_t count, T* out) {
  for (int64_t i = 0; i < count; ++i) out[i] = static_cast<T>(NearestSource(srcStart, from + i, srcLen, dstLen));
}

}  // namespace kq::plat
