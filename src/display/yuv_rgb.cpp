#include "display/yuv_rgb.h"

#include "display/display_types.h"

namespace kq {

namespace {

struct Coefficients {
  int32_t rv, gv, gu, bu;
};
constexpr Coefficients kBt601{204, 104, 50, 258};
constexpr Coefficients kBt709{230, 68, 27, 271};
// An unknown matrix: the format rules hold, but no pixel is written.
constexpr Coefficients kNoMatrix{0, 0, 0, 0};

inline uint8_t Clamp(int32_t sum) {
  // Division toward zero, as the arithmetic shift alone would round negatives down.
  const int32_t q = (sum + ((sum >> 31) & 127)) >> 7;
  return q >= 255 ? 255 : q <= 0 ? 0 : static_cast<uint8_t>(q);
}

template <const Coefficients& C>
inline void Pixel(uint8_t* out, int32_t y, int32_t u, int32_t v) {
  const int32_t yy = 149 * (y - 16), uu = u - 128, vv = v - 128;
  out[0] = Clamp(yy + C.bu * uu);
  out[1] = Clamp(yy - C.gv * vv - C.gu * uu);
  out[2] = Clamp(yy + C.rv * vv);
}

// Byte positions of Y0, U, Y1, V inside a packed 4:2:2 group.
struct Packed422 {
  int y0, u, y1, v;
};
constexpr Packed422 kYuy2{0, 1, 2, 3};
constexpr Packed422 kYvyu{0, 3, 2, 1};
constexpr Packed422 kUyvy{1, 0, 3, 2};

template <const Coefficients& C, const Packed422& L>
void Convert422(uint8_t* dst, int32_t pitch, const uint8_t* src, uint32_t height, uint32_t width) {
  for (uint32_t row = 0; row < height; ++row) {
    uint8_t* out = dst + static_cast<int64_t>(row) * pitch;
    for (uint32_t pair = 0; pair < width / 2; ++pair, src += 4, out += 6) {
      Pixel<C>(out, src[L.y0], src[L.u], src[L.v]);
      Pixel<C>(out + 3, src[L.y1], src[L.u], src[L.v]);
    }
  }
}

template <const Coefficients& C>
void ConvertAyuv(uint8_t* dst, int32_t pitch, const uint8_t* src, uint32_t height, uint32_t width) {
  for (uint32_t row = 0; row < height; ++row) {
    uint8_t* out = dst + static_cast<int64_t>(row) * pitch;
    for (uint32_t x = 0; x < width; ++x, src += 4, out += 3) Pixel<C>(out, src[2], src[1], src[0]);
  }
}

// 4:2:0 with the chroma of row k at uRow + k * chromaStride (and likewise vRow);
// samples are chromaStep bytes apart.
template <const Coefficients& C>
void Convert420(uint8_t* dst, int32_t pitch, const uint8_t* luma, const uint8_t* uPlane, const uint8_t* vPlane,
                size_t chromaStride, int chromaStep, uint32_t height, uint32_t width) {
  for (uint32_t row = 0; row < height; ++row) {
    uint8_t* out = dst + static_cast<int64_t>(row) * pitch;
    const uint8_t* y = luma + static_cast<size_t>(row) * width;
    const uint8_t* u = uPlane + (row / 2) * chromaStride;
    const uint8_t* v = vPlane + (row / 2) * chromaStride;
    for (uint32_t pair = 0; pair < width / 2; ++pair, y += 2, out += 6, u += chromaStep, v += chromaStep) {
      Pixel<C>(out, y[0], *u, *v);
      Pixel<C>(out + 3, y[1], *u, *v);
    }
  }
}

template <const Coefficients& C>
uint32_t Dispatch(uint32_t fourcc, uint8_t* dst, int32_t pitch, const uint8_t* src, uint32_t h, uint32_t w) {
  const uint32_t rows = &C == &kNoMatrix ? 0 : h;
  const size_t luma = static_cast<size_t>(w) * h;
  switch (fourcc) {
    case kFourCCYuy2:
    case kFourCCYvyu:
    case kFourCCUyvy:
      if (w % 2) return 0;
      if (fourcc == kFourCCYuy2) Convert422<C, kYuy2>(dst, pitch, src, rows, w);
      if (fourcc == kFourCCYvyu) Convert422<C, kYvyu>(dst, pitch, src, rows, w);
      if (fourcc == kFourCCUyvy) Convert422<C, kUyvy>(dst, pitch, src, rows, w);
      return 1;
    case kFourCCAyuv:
      ConvertAyuv<C>(dst, pitch, src, rows, w);
      return 1;
    case kFourCCYv12:
    case kFourCCI420:
    case kFourCCNv12:
    case kFourCCNv21:
      if (w % 2 || h % 2) return 0;
      if (fourcc == kFourCCYv12)
        Convert420<C>(dst, pitch, src, src + luma * 5 / 4, src + luma, w / 2, 1, rows, w);
      else if (fourcc == kFourCCI420)
        Convert420<C>(dst, pitch, src, src + luma, src + luma * 5 / 4, w / 2, 1, rows, w);
      else if (fourcc == kFourCCNv12)
        Convert420<C>(dst, pitch, src, src + luma, src + luma + 1, w, 2, rows, w);
      else
        Convert420<C>(dst, pitch, src, src + luma + 1, src + luma, w, 2, rows, w);
      return 1;
    default:
      return 0;
  }
}

}  // namespace

Bgr YuvToRgbBt601(uint8_t y, uint8_t u, uint8_t v) {
  uint8_t p[3];
  Pixel<kBt601>(p, y, u, v);
  return Bgr{p[0], p[1], p[2]};
}

Bgr YuvToRgbBt709(uint8_t y, uint8_t u, uint8_t v) {
  uint8_t p[3];
  Pixel<kBt709>(p, y, u, v);
  return Bgr{p[0], p[1], p[2]};
}

uint32_t ConvertYuvToRgb24(uint32_t fourcc, uint8_t* destination, int32_t pitch, const uint8_t* source,
                           uint16_t height, uint16_t width, uint32_t matrix) {
  if (matrix == kMatrixBt601) return Dispatch<kBt601>(fourcc, destination, pitch, source, height, width);
  if (matrix == kMatrixBt709) return Dispatch<kBt709>(fourcc, destination, pitch, source, height, width);
  return Dispatch<kNoMatrix>(fourcc, destination, pitch, source, height, width);
}

}  // namespace kq
