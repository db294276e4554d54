/*
 * Converts YUV pictures and single pixels to B, G, R bytes in integer arithmetic.
 * ConvertYuvToRgb24 picks the format's entry point, which hands Run one row converter per matrix;
 * matrix and byte layout are template arguments, so no pixel loop has to test them. Source rows
 * are read without padding, while destination rows are placed by pitch. Packed 4:2:2 also has an
 * SSSE3 path, which must produce the same bytes as Pixel because one row can use both.
 */
#include "display/yuv_rgb.h"

#include <immintrin.h>

#include "display/display_types.h"

namespace kq {

namespace {

// Chroma weights in 128ths, named by output channel and input: rv = 204 adds about 1.59 times V to
// red. The two green weights are stored positive and subtracted.
struct Coefficients {
  int32_t rv, gv, gu, bu;
};
constexpr Coefficients kBt601{204, 104, 50, 258};
constexpr Coefficients kBt709{230, 68, 27, 271};

inline uint8_t Clamp(int32_t sum) {
  // Division toward zero, as the arithmetic shift alone would round negatives down.
  const int32_t q = (sum + ((sum >> 31) & 127)) >> 7;
  return q >= 255 ? 255 : q <= 0 ? 0 : static_cast<uint8_t>(q);
}

template <const Coefficients& C>
inline void Pixel(uint8_t* out, int32_t y, int32_t u, int32_t v) {
  // Luma 16 is black and chroma 128 is neutral; 149 / 128 is about 1.164, which stretches 16-235
  // to nearly the full range. Y = 235 with neutral chroma gives 149 * 219 = 32631, and 32631 / 128
  // leaves 254. In BT.601, Y 81, U 90, V 240 gives sums of -119, -63 and 32533, so B, G, R are 0,
  // 0, 254.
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
// V comes before U here, so a group reads Y0 V Y1 U.
constexpr Packed422 kYvyu{0, 3, 2, 1};
constexpr Packed422 kUyvy{1, 0, 3, 2};

// Eight pixels of packed 4:2:2 at a time, with the same integer arithmetic as Pixel:
// each channel's 32-bit sum comes from pairwise 16-bit products, is divided toward
// zero and saturated to 0-255 on packing. Writes 24 bytes and reads 16.
template <const Coefficients& C, const Packed422& L>
__attribute__((target("ssse3"))) inline void Group422Ssse3(uint8_t* out, const uint8_t* src) {
  const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
  const __m128i low = _mm_set1_epi16(0x00FF);
  // Each 16-bit lane holds one luma and one chroma byte. With luma first (YUY2, YVYU) it is the
  // low byte, so the mask yields Y and the shift yields chroma; UYVY is the other way round.
  __m128i y = L.y0 == 0 ? _mm_and_si128(s, low) : _mm_srli_epi16(s, 8);
  __m128i c = L.y0 == 0 ? _mm_srli_epi16(s, 8) : _mm_and_si128(s, low);
  y = _mm_sub_epi16(y, _mm_set1_epi16(16));
  c = _mm_sub_epi16(c, _mm_set1_epi16(128));
  // c holds the two chroma samples of each pair; spread each over both pixels.
  const bool uFirst = L.u < L.v;
  // Lanes 0 and 2 of each half are doubled here, lanes 1 and 3 below. For YUY2, c is U0 V0 U1 V1,
  // so the results are U0 U0 U1 U1 and V0 V0 V1 V1: both pixels of a pair share their chroma, as
  // in the scalar loop.
  __m128i first = _mm_shufflehi_epi16(_mm_shufflelo_epi16(c, _MM_SHUFFLE(2, 2, 0, 0)), _MM_SHUFFLE(2, 2, 0, 0));
  __m128i second = _mm_shufflehi_epi16(_mm_shufflelo_epi16(c, _MM_SHUFFLE(3, 3, 1, 1)), _MM_SHUFFLE(3, 3, 1, 1));
  const __m128i u = uFirst ? first : second, v = uFirst ? second : first;
  // Interleaving puts a pixel's luma and chroma side by side, so that one madd gives luma * 149 +
  // chroma * weight as a 32-bit sum.
  const __m128i yuLo = _mm_unpacklo_epi16(y, u), yuHi = _mm_unpackhi_epi16(y, u);
  const __m128i yvLo = _mm_unpacklo_epi16(y, v), yvHi = _mm_unpackhi_epi16(y, v);
  const __m128i zero = _mm_setzero_si128();
  const __m128i vLo = _mm_unpacklo_epi16(v, zero), vHi = _mm_unpackhi_epi16(v, zero);
  // The low half of each constant multiplies luma and the high half multiplies chroma, matching
  // the interleaved order.
  const __m128i kB = _mm_set1_epi32((C.bu << 16) | 149);
  const __m128i kR = _mm_set1_epi32((C.rv << 16) | 149);
  const __m128i kG = _mm_set1_epi32((-C.gu << 16) | 149);
  // Green has three terms and madd adds only two, so the V term is computed apart, paired with
  // zero, and added in 32 bits.
  const __m128i kGv = _mm_set1_epi32(-C.gv & 0xFFFF);
  auto quotient = [](__m128i sum) {
    const __m128i bias = _mm_and_si128(_mm_srai_epi32(sum, 31), _mm_set1_epi32(127));
    return _mm_srai_epi32(_mm_add_epi32(sum, bias), 7);
  };
  // Quotients lie between about -289 and 547, so this signed packing loses nothing; the limit to
  // 0-255 comes with the packus steps below.
  auto channel = [&](__m128i lo, __m128i hi) { return _mm_packs_epi32(quotient(lo), quotient(hi)); };
  const __m128i b = channel(_mm_madd_epi16(yuLo, kB), _mm_madd_epi16(yuHi, kB));
  const __m128i r = channel(_mm_madd_epi16(yvLo, kR), _mm_madd_epi16(yvHi, kR));
  const __m128i g = channel(_mm_add_epi32(_mm_madd_epi16(yuLo, kG), _mm_madd_epi16(vLo, kGv)),
                            _mm_add_epi32(_mm_madd_epi16(yuHi, kG), _mm_madd_epi16(vHi, kGv)));
  // Bytes b0..b7 g0..g7 in one register, r0..r7 in another, then shuffled to B G R.
  const __m128i bg = _mm_packus_epi16(b, g);
  const __m128i rr = _mm_packus_epi16(r, r);
  // Index -1 writes a zero byte, which leaves room for the other register's byte in the OR. The
  // first 16 bytes hold pixels 0-4 and the blue of pixel 5; the second pair of masks goes on with
  // its green, index 13.
  const __m128i fromBg0 = _mm_setr_epi8(0, 8, -1, 1, 9, -1, 2, 10, -1, 3, 11, -1, 4, 12, -1, 5);
  const __m128i fromR0 = _mm_setr_epi8(-1, -1, 0, -1, -1, 1, -1, -1, 2, -1, -1, 3, -1, -1, 4, -1);
  const __m128i fromBg1 = _mm_setr_epi8(13, -1, 6, 14, -1, 7, 15, -1, -1, -1, -1, -1, -1, -1, -1, -1);
  const __m128i fromR1 = _mm_setr_epi8(-1, 5, -1, -1, 6, -1, -1, 7, -1, -1, -1, -1, -1, -1, -1, -1);
  const __m128i out0 = _mm_or_si128(_mm_shuffle_epi8(bg, fromBg0), _mm_shuffle_epi8(rr, fromR0));
  const __m128i out1 = _mm_or_si128(_mm_shuffle_epi8(bg, fromBg1), _mm_shuffle_epi8(rr, fromR1));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), out0);
  // Stores only the low 8 bytes. A full 16-byte store would write past the group's 24 bytes and,
  // at the end of a row, past the pixels of that row.
  _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 16), out1);
}

template <const Coefficients& C, const Packed422& L, bool kSimd>
void Convert422Rows(uint8_t* dst, int32_t pitch, const uint8_t* src, uint32_t height, uint32_t width) {
  for (uint32_t row = 0; row < height; ++row) {
    // The offset is computed in signed 64 bits, so row * pitch cannot overflow and a negative
    // pitch steps upwards.
    uint8_t* out = dst + static_cast<int64_t>(row) * pitch;
    uint32_t x = 0;
    // Whole groups of eight go first and the scalar loop finishes the row: width 14 takes one
    // group and three pairs. The false instance contains no SSSE3 call, so it can run on any x86
    // processor.
    if constexpr (kSimd)
      for (; x + 8 <= width; x += 8, src += 16, out += 24) Group422Ssse3<C, L>(out, src);
    // Advances two pixels at a time and would write one too many for an odd width, which Run
    // refuses beforehand.
    for (; x < width; x += 2, src += 4, out += 6) {
      Pixel<C>(out, src[L.y0], src[L.u], src[L.v]);
      Pixel<C>(out + 3, src[L.y1], src[L.u], src[L.v]);
    }
  }
}

template <const Coefficients& C, const Packed422& L>
void Convert422(uint8_t* dst, int32_t pitch, const uint8_t* src, uint32_t height, uint32_t width) {
  // The processor is asked once per instance; later calls reuse the answer.
  static const bool simd = __builtin_cpu_supports("ssse3");
  if (simd)
    Convert422Rows<C, L, true>(dst, pitch, src, height, width);
  else
    Convert422Rows<C, L, false>(dst, pitch, src, height, width);
}

template <const Coefficients& C>
void ConvertAyuv(uint8_t* dst, int32_t pitch, const uint8_t* src, uint32_t height, uint32_t width) {
  for (uint32_t row = 0; row < height; ++row) {
    uint8_t* out = dst + static_cast<int64_t>(row) * pitch;
    // AYUV is stored in memory as V, U, Y, A, hence the descending indices. Alpha is not used.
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
    // Rows 0 and 1 share chroma row 0, rows 2 and 3 share row 1, and so on. Chroma is repeated,
    // not interpolated.
    const uint8_t* u = uPlane + (row / 2) * chromaStride;
    const uint8_t* v = vPlane + (row / 2) * chromaStride;
    for (uint32_t pair = 0; pair < width / 2; ++pair, y += 2, out += 6, u += chromaStep, v += chromaStep) {
      Pixel<C>(out, y[0], *u, *v);
      Pixel<C>(out + 3, y[1], *u, *v);
    }
  }
}

// Plane layouts of the 4:2:0 formats: where the U and V rows of row pair 0 start,
// how far apart chroma rows are, and the step between samples.
enum class Planes { kYv12, kI420, kNv12, kNv21 };

template <const Coefficients& C, Planes P>
void Convert420Planes(uint8_t* dst, int32_t pitch, const uint8_t* src, uint32_t h, uint32_t w) {
  // The chroma planes follow the luma, each a quarter of its size, so the second starts at luma *
  // 5 / 4: for 1920 x 1080 they start at 2073600 and 2592000. YV12 puts V first and I420 puts U
  // first. NV12 and NV21 interleave both in rows of w bytes, hence the step of 2 and the start one
  // byte apart.
  const size_t luma = static_cast<size_t>(w) * h;
  if constexpr (P == Planes::kYv12) Convert420<C>(dst, pitch, src, src + luma * 5 / 4, src + luma, w / 2, 1, h, w);
  if constexpr (P == Planes::kI420) Convert420<C>(dst, pitch, src, src + luma, src + luma * 5 / 4, w / 2, 1, h, w);
  if constexpr (P == Planes::kNv12) Convert420<C>(dst, pitch, src, src + luma, src + luma + 1, w, 2, h, w);
  if constexpr (P == Planes::kNv21) Convert420<C>(dst, pitch, src, src + luma + 1, src + luma, w, 2, h, w);
}

using Rows = void (*)(uint8_t*, int32_t, const uint8_t*, uint32_t, uint32_t);

// A format's converter: the size rules first, then the rows of the chosen matrix; an
// unknown matrix writes nothing and still succeeds.
uint32_t Run(Rows bt601, Rows bt709, bool evenWidth, bool evenHeight, uint8_t* dst, int32_t pitch, const uint8_t* src,
             uint16_t h, uint16_t w, uint32_t matrix) {
  // A 4:2:2 group spans two pixels, so an odd width is refused; 4:2:0 also shares chroma between
  // two rows and needs an even height. YUY2 at 1920 x 1079 converts, NV12 at that size returns 0
  // with nothing written, and CGdi::Render reports that as DM_E_FAIL.
  if ((evenWidth && w % 2) || (evenHeight && h % 2)) return 0;
  if (matrix == kMatrixBt601) bt601(dst, pitch, src, h, w);
  if (matrix == kMatrixBt709) bt709(dst, pitch, src, h, w);
  return 1;
}

}  // namespace

Bgr YuvToRgbBt601(uint8_t y, uint8_t u, uint8_t v) {
  uint8_t p[3];
  // Uses the same Pixel as the picture converters, so a single colour comes out exactly as it
  // would in a picture.
  Pixel<kBt601>(p, y, u, v);
  return Bgr{p[0], p[1], p[2]};
}

Bgr YuvToRgbBt709(uint8_t y, uint8_t u, uint8_t v) {
  uint8_t p[3];
  Pixel<kBt709>(p, y, u, v);
  return Bgr{p[0], p[1], p[2]};
}

uint32_t ConvertYuy2ToRgb24(uint8_t* d, int32_t pitch, const uint8_t* s, uint16_t h, uint16_t w, uint32_t m) {
  return Run(Convert422<kBt601, kYuy2>, Convert422<kBt709, kYuy2>, true, false, d, pitch, s, h, w, m);
}
uint32_t ConvertYvyuToRgb24(uint8_t* d, int32_t pitch, const uint8_t* s, uint16_t h, uint16_t w, uint32_t m) {
  return Run(Convert422<kBt601, kYvyu>, Convert422<kBt709, kYvyu>, true, false, d, pitch, s, h, w, m);
}
uint32_t ConvertUyvyToRgb24(uint8_t* d, int32_t pitch, const uint8_t* s, uint16_t h, uint16_t w, uint32_t m) {
  return Run(Convert422<kBt601, kUyvy>, Convert422<kBt709, kUyvy>, true, false, d, pitch, s, h, w, m);
}
uint32_t ConvertAyuvToRgb24(uint8_t* d, int32_t pitch, const uint8_t* s, uint16_t h, uint16_t w, uint32_t m) {
  // Each AYUV pixel carries its own chroma, so odd sizes are accepted.
  return Run(ConvertAyuv<kBt601>, ConvertAyuv<kBt709>, false, false, d, pitch, s, h, w, m);
}
uint32_t ConvertYv12ToRgb24(uint8_t* d, int32_t pitch, const uint8_t* s, uint16_t h, uint16_t w, uint32_t m) {
  return Run(Convert420Planes<kBt601, Planes::kYv12>, Convert420Planes<kBt709, Planes::kYv12>, true, true, d, pitch, s,
             h, w, m);
}
uint32_t ConvertI420ToRgb24(uint8_t* d, int32_t pitch, const uint8_t* s, uint16_t h, uint16_t w, uint32_t m) {
  return Run(Convert420Planes<kBt601, Planes::kI420>, Convert420Planes<kBt709, Planes::kI420>, true, true, d, pitch, s,
             h, w, m);
}
uint32_t ConvertNv12ToRgb24(uint8_t* d, int32_t pitch, const uint8_t* s, uint16_t h, uint16_t w, uint32_t m) {
  return Run(Convert420Planes<kBt601, Planes::kNv12>, Convert420Planes<kBt709, Planes::kNv12>, true, true, d, pitch, s,
             h, w, m);
}
uint32_t ConvertNv21ToRgb24(uint8_t* d, int32_t pitch, const uint8_t* s, uint16_t h, uint16_t w, uint32_t m) {
  return Run(Convert420Planes<kBt601, Planes::kNv21>, Convert420Planes<kBt709, Planes::kNv21>, true, true, d, pitch, s,
             h, w, m);
}

uint32_t ConvertYuvToRgb24(uint32_t fourcc, uint8_t* destination, int32_t pitch, const uint8_t* source, uint16_t height,
                           uint16_t width, uint32_t matrix) {
  switch (fourcc) {
    case kFourCCYuy2:
      return ConvertYuy2ToRgb24(destination, pitch, source, height, width, matrix);
    case kFourCCYvyu:
      return ConvertYvyuToRgb24(destination, pitch, source, height, width, matrix);
    case kFourCCUyvy:
      return ConvertUyvyToRgb24(destination, pitch, source, height, width, matrix);
    case kFourCCAyuv:
      return ConvertAyuvToRgb24(destination, pitch, source, height, width, matrix);
    case kFourCCYv12:
      return ConvertYv12ToRgb24(destination, pitch, source, height, width, matrix);
    case kFourCCI420:
      return ConvertI420ToRgb24(destination, pitch, source, height, width, matrix);
    case kFourCCNv12:
      return ConvertNv12ToRgb24(destination, pitch, source, height, width, matrix);
    case kFourCCNv21:
      return ConvertNv21ToRgb24(destination, pitch, source, height, width, matrix);
    // An unlisted FourCC gives the same 0 as a refused size, and the destination stays untouched.
    default:
      return 0;
  }
}

}  // namespace kq
