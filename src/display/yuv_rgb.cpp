#include "display/yuv_rgb.h"

#include <immintrin.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "display/display_types.h"
#include "display/fourcc.h"
#include "platform/window/scaling.h"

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
// each channel's 32-bit sum comes from pairwise 16-bit products, is divided by 128
// (rounded down, equal to Pixel's division toward zero once limited) and saturated to
// 0-255 on packing. Writes 24 bytes and reads 16.
template <const Coefficients& C, const Packed422& L>
__attribute__((target("ssse3"))) inline void Group422Ssse3(uint8_t* out, const uint8_t* src) {
  const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
  const __m128i low = _mm_set1_epi16(0x00FF);
  __m128i y = L.y0 == 0 ? _mm_and_si128(s, low) : _mm_srli_epi16(s, 8);
  __m128i c = L.y0 == 0 ? _mm_srli_epi16(s, 8) : _mm_and_si128(s, low);
  y = _mm_sub_epi16(y, _mm_set1_epi16(16));
  c = _mm_sub_epi16(c, _mm_set1_epi16(128));
  // c holds the two chroma samples of each pair; spread each over both pixels.
  const bool uFirst = L.u < L.v;
  __m128i first = _mm_shufflehi_epi16(_mm_shufflelo_epi16(c, _MM_SHUFFLE(2, 2, 0, 0)), _MM_SHUFFLE(2, 2, 0, 0));
  __m128i second = _mm_shufflehi_epi16(_mm_shufflelo_epi16(c, _MM_SHUFFLE(3, 3, 1, 1)), _MM_SHUFFLE(3, 3, 1, 1));
  const __m128i u = uFirst ? first : second, v = uFirst ? second : first;
  const __m128i yuLo = _mm_unpacklo_epi16(y, u), yuHi = _mm_unpackhi_epi16(y, u);
  const __m128i yvLo = _mm_unpacklo_epi16(y, v), yvHi = _mm_unpackhi_epi16(y, v);
  const __m128i zero = _mm_setzero_si128();
  const __m128i vLo = _mm_unpacklo_epi16(v, zero), vHi = _mm_unpackhi_epi16(v, zero);
  const __m128i kB = _mm_set1_epi32((C.bu << 16) | 149);
  const __m128i kR = _mm_set1_epi32((C.rv << 16) | 149);
  const __m128i kG = _mm_set1_epi32((-C.gu << 16) | 149);
  const __m128i kGv = _mm_set1_epi32(-C.gv & 0xFFFF);
  // Rounded down rather than toward zero: the two differ only for a negative sum, which
  // becomes 0 either way once limited to 0-255.
  auto quotient = [](__m128i sum) { return _mm_srai_epi32(sum, 7); };
  auto channel = [&](__m128i lo, __m128i hi) { return _mm_packs_epi32(quotient(lo), quotient(hi)); };
  const __m128i b = channel(_mm_madd_epi16(yuLo, kB), _mm_madd_epi16(yuHi, kB));
  const __m128i r = channel(_mm_madd_epi16(yvLo, kR), _mm_madd_epi16(yvHi, kR));
  const __m128i g = channel(_mm_add_epi32(_mm_madd_epi16(yuLo, kG), _mm_madd_epi16(vLo, kGv)),
                            _mm_add_epi32(_mm_madd_epi16(yuHi, kG), _mm_madd_epi16(vHi, kGv)));
  // Bytes b0..b7 g0..g7 in one register, r0..r7 in another, then shuffled to B G R.
  const __m128i bg = _mm_packus_epi16(b, g);
  const __m128i rr = _mm_packus_epi16(r, r);
  const __m128i fromBg0 = _mm_setr_epi8(0, 8, -1, 1, 9, -1, 2, 10, -1, 3, 11, -1, 4, 12, -1, 5);
  const __m128i fromR0 = _mm_setr_epi8(-1, -1, 0, -1, -1, 1, -1, -1, 2, -1, -1, 3, -1, -1, 4, -1);
  const __m128i fromBg1 = _mm_setr_epi8(13, -1, 6, 14, -1, 7, 15, -1, -1, -1, -1, -1, -1, -1, -1, -1);
  const __m128i fromR1 = _mm_setr_epi8(-1, 5, -1, -1, 6, -1, -1, 7, -1, -1, -1, -1, -1, -1, -1, -1);
  const __m128i out0 = _mm_or_si128(_mm_shuffle_epi8(bg, fromBg0), _mm_shuffle_epi8(rr, fromR0));
  const __m128i out1 = _mm_or_si128(_mm_shuffle_epi8(bg, fromBg1), _mm_shuffle_epi8(rr, fromR1));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), out0);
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

// --- conversion into BGRX words with the scaling rule, one source row at a time ---

template <const Coefficients& C>
inline uint32_t PixelBgrx(int32_t y, int32_t u, int32_t v) {
  uint8_t p[3];
  Pixel<C>(p, y, u, v);
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16;
}

// Converts pixels x0 .. x0 + count - 1 of source row `sy` into BGRX words.
using BgrxRow = void (*)(const uint8_t* picture, uint32_t width, uint32_t height, uint32_t sy, uint32_t x0,
                         uint32_t count, uint32_t* out);

// A channel's eight 32-bit sums of each half (pixels 0-3 in lo, 4-7 in hi, per 128-bit
// lane) divided by 128 and limited to 0-255, as 16-bit values in pixel order. The division
// rounds down where Pixel's rounds toward zero: they differ only for a negative sum, which
// becomes 0 either way once limited.
__attribute__((target("avx2"))) inline __m256i Quotient256(__m256i sum) { return _mm256_srai_epi32(sum, 7); }
__attribute__((target("avx2"))) inline __m256i Channel256(__m256i lo, __m256i hi) {
  const __m256i packed = _mm256_packs_epi32(Quotient256(lo), Quotient256(hi));
  return _mm256_min_epi16(_mm256_max_epi16(packed, _mm256_setzero_si256()), _mm256_set1_epi16(255));
}

// Sixteen pixels of packed 4:2:2 (32 bytes from an even pixel) into sixteen BGRX words,
// with Pixel's arithmetic: 32-bit sums from pairwise 16-bit products, divided by 128
// (rounded down, as Quotient256 says), limited to 0-255.
template <const Coefficients& C, const Packed422& L>
__attribute__((target("avx2"))) inline void Group422BgrxAvx2(uint32_t* out, const uint8_t* src) {
  const __m256i s = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src));
  const __m256i low = _mm256_set1_epi16(0x00FF);
  __m256i y = L.y0 == 0 ? _mm256_and_si256(s, low) : _mm256_srli_epi16(s, 8);
  __m256i c = L.y0 == 0 ? _mm256_srli_epi16(s, 8) : _mm256_and_si256(s, low);
  y = _mm256_sub_epi16(y, _mm256_set1_epi16(16));
  c = _mm256_sub_epi16(c, _mm256_set1_epi16(128));
  // c holds the two chroma samples of each pair; each is spread over both pixels.
  const bool uFirst = L.u < L.v;
  const __m256i first =
      _mm256_shufflehi_epi16(_mm256_shufflelo_epi16(c, _MM_SHUFFLE(2, 2, 0, 0)), _MM_SHUFFLE(2, 2, 0, 0));
  const __m256i second =
      _mm256_shufflehi_epi16(_mm256_shufflelo_epi16(c, _MM_SHUFFLE(3, 3, 1, 1)), _MM_SHUFFLE(3, 3, 1, 1));
  const __m256i u = uFirst ? first : second, v = uFirst ? second : first;
  const __m256i yuLo = _mm256_unpacklo_epi16(y, u), yuHi = _mm256_unpackhi_epi16(y, u);
  const __m256i yvLo = _mm256_unpacklo_epi16(y, v), yvHi = _mm256_unpackhi_epi16(y, v);
  const __m256i zero = _mm256_setzero_si256();
  const __m256i vLo = _mm256_unpacklo_epi16(v, zero), vHi = _mm256_unpackhi_epi16(v, zero);
  const __m256i kB = _mm256_set1_epi32((C.bu << 16) | 149);
  const __m256i kR = _mm256_set1_epi32((C.rv << 16) | 149);
  const __m256i kG = _mm256_set1_epi32((-C.gu << 16) | 149);
  const __m256i kGv = _mm256_set1_epi32(-C.gv & 0xFFFF);
  const __m256i b = Channel256(_mm256_madd_epi16(yuLo, kB), _mm256_madd_epi16(yuHi, kB));
  const __m256i r = Channel256(_mm256_madd_epi16(yvLo, kR), _mm256_madd_epi16(yvHi, kR));
  const __m256i g = Channel256(_mm256_add_epi32(_mm256_madd_epi16(yuLo, kG), _mm256_madd_epi16(vLo, kGv)),
                               _mm256_add_epi32(_mm256_madd_epi16(yuHi, kG), _mm256_madd_epi16(vHi, kGv)));
  const __m256i bg = _mm256_or_si256(b, _mm256_slli_epi16(g, 8));
  const __m256i lo = _mm256_unpacklo_epi16(bg, r);  // pixels 0-3 and 8-11
  const __m256i hi = _mm256_unpackhi_epi16(bg, r);  // pixels 4-7 and 12-15
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm256_permute2x128_si256(lo, hi, 0x20));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 8), _mm256_permute2x128_si256(lo, hi, 0x31));
}

// The same for thirty-two pixels (64 bytes) with 512-bit registers.
__attribute__((target("avx512f,avx512bw"))) inline __m512i Quotient512(__m512i sum) {
  return _mm512_srai_epi32(sum, 7);  // rounded down, as Quotient256 says
}
__attribute__((target("avx512f,avx512bw"))) inline __m512i Channel512(__m512i lo, __m512i hi) {
  const __m512i packed = _mm512_packs_epi32(Quotient512(lo), Quotient512(hi));
  return _mm512_min_epi16(_mm512_max_epi16(packed, _mm512_setzero_si512()), _mm512_set1_epi16(255));
}

template <const Coefficients& C, const Packed422& L>
__attribute__((target("avx512f,avx512bw"))) inline void Group422BgrxAvx512(uint32_t* out, const uint8_t* src) {
  const __m512i s = _mm512_loadu_si512(src);
  const __m512i low = _mm512_set1_epi16(0x00FF);
  __m512i y = L.y0 == 0 ? _mm512_and_si512(s, low) : _mm512_srli_epi16(s, 8);
  __m512i c = L.y0 == 0 ? _mm512_srli_epi16(s, 8) : _mm512_and_si512(s, low);
  y = _mm512_sub_epi16(y, _mm512_set1_epi16(16));
  c = _mm512_sub_epi16(c, _mm512_set1_epi16(128));
  const bool uFirst = L.u < L.v;
  const __m512i first =
      _mm512_shufflehi_epi16(_mm512_shufflelo_epi16(c, _MM_SHUFFLE(2, 2, 0, 0)), _MM_SHUFFLE(2, 2, 0, 0));
  const __m512i second =
      _mm512_shufflehi_epi16(_mm512_shufflelo_epi16(c, _MM_SHUFFLE(3, 3, 1, 1)), _MM_SHUFFLE(3, 3, 1, 1));
  const __m512i u = uFirst ? first : second, v = uFirst ? second : first;
  const __m512i yuLo = _mm512_unpacklo_epi16(y, u), yuHi = _mm512_unpackhi_epi16(y, u);
  const __m512i yvLo = _mm512_unpacklo_epi16(y, v), yvHi = _mm512_unpackhi_epi16(y, v);
  const __m512i zero = _mm512_setzero_si512();
  const __m512i vLo = _mm512_unpacklo_epi16(v, zero), vHi = _mm512_unpackhi_epi16(v, zero);
  const __m512i kB = _mm512_set1_epi32((C.bu << 16) | 149);
  const __m512i kR = _mm512_set1_epi32((C.rv << 16) | 149);
  const __m512i kG = _mm512_set1_epi32((-C.gu << 16) | 149);
  const __m512i kGv = _mm512_set1_epi32(-C.gv & 0xFFFF);
  const __m512i b = Channel512(_mm512_madd_epi16(yuLo, kB), _mm512_madd_epi16(yuHi, kB));
  const __m512i r = Channel512(_mm512_madd_epi16(yvLo, kR), _mm512_madd_epi16(yvHi, kR));
  const __m512i g = Channel512(_mm512_add_epi32(_mm512_madd_epi16(yuLo, kG), _mm512_madd_epi16(vLo, kGv)),
                               _mm512_add_epi32(_mm512_madd_epi16(yuHi, kG), _mm512_madd_epi16(vHi, kGv)));
  const __m512i bg = _mm512_or_si512(b, _mm512_slli_epi16(g, 8));
  const __m512i lo = _mm512_unpacklo_epi16(bg, r);  // pixels 0-3 of each group of eight
  const __m512i hi = _mm512_unpackhi_epi16(bg, r);  // pixels 4-7
  // Lanes of four pixels back in order: lo 0, hi 0, lo 1, hi 1, ... (64-bit indices, 8+ from hi).
  const __m512i first8 = _mm512_set_epi64(11, 10, 3, 2, 9, 8, 1, 0);
  const __m512i last8 = _mm512_set_epi64(15, 14, 7, 6, 13, 12, 5, 4);
  _mm512_storeu_si512(out, _mm512_permutex2var_epi64(lo, first8, hi));
  _mm512_storeu_si512(out + 16, _mm512_permutex2var_epi64(lo, last8, hi));
}

// The vector width a row of packed 4:2:2 is converted with.
enum class Simd { kNone, kAvx2, kAvx512 };

template <const Coefficients& C, const Packed422& L, Simd kSimd>
void Row422(const uint8_t* picture, uint32_t width, uint32_t, uint32_t sy, uint32_t x0, uint32_t count, uint32_t* out) {
  const uint8_t* row = picture + size_t{sy} * width * 2;
  uint32_t x = x0;
  const uint32_t end = x0 + count;
  auto one = [&](uint32_t at) {
    const uint8_t* pair = row + 4 * size_t{at / 2};
    *out++ = PixelBgrx<C>(pair[at & 1 ? L.y1 : L.y0], pair[L.u], pair[L.v]);
  };
  if (x < end && (x & 1)) one(x++);
  if constexpr (kSimd == Simd::kAvx512)
    for (; x + 32 <= end; x += 32, out += 32) Group422BgrxAvx512<C, L>(out, row + 2 * size_t{x});
  if constexpr (kSimd != Simd::kNone)
    for (; x + 16 <= end; x += 16, out += 16) Group422BgrxAvx2<C, L>(out, row + 2 * size_t{x});
  for (; x < end; ++x) one(x);
}

template <const Coefficients& C>
void RowAyuv(const uint8_t* picture, uint32_t width, uint32_t, uint32_t sy, uint32_t x0, uint32_t count,
             uint32_t* out) {
  const uint8_t* p = picture + (size_t{sy} * width + x0) * 4;
  for (uint32_t i = 0; i < count; ++i, p += 4) out[i] = PixelBgrx<C>(p[2], p[1], p[0]);
}

template <const Coefficients& C, Planes P>
void Row420(const uint8_t* picture, uint32_t width, uint32_t height, uint32_t sy, uint32_t x0, uint32_t count,
            uint32_t* out) {
  const size_t luma = size_t{width} * height;
  const uint8_t* y = picture + size_t{sy} * width;
  // The planes as Convert420Planes reads them.
  const bool twoPlanes = P == Planes::kNv12 || P == Planes::kNv21;
  const size_t stride = twoPlanes ? width : width / 2;
  const size_t step = twoPlanes ? 2 : 1;
  const uint8_t* chroma = picture + luma + (sy / 2) * stride;
  const uint8_t* second = twoPlanes ? chroma + 1 : picture + luma * 5 / 4 + (sy / 2) * stride;
  const bool uFirst = P == Planes::kI420 || P == Planes::kNv12;
  const uint8_t* u = uFirst ? chroma : second;
  const uint8_t* v = uFirst ? second : chroma;
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t x = x0 + i;
    out[i] = PixelBgrx<C>(y[x], u[(x / 2) * step], v[(x / 2) * step]);
  }
}

// The widest the processor runs, unless a test holds the conversion to less.
std::atomic<int> g_simdLimit{static_cast<int>(Simd::kAvx512)};

Simd ProcessorSimd() {
  static const Simd own = [] {
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw")) return Simd::kAvx512;
    if (__builtin_cpu_supports("avx2")) return Simd::kAvx2;
    return Simd::kNone;
  }();
  return static_cast<Simd>(std::min(static_cast<int>(own), g_simdLimit.load(std::memory_order_relaxed)));
}

template <const Coefficients& C, const Packed422& L>
BgrxRow Row422For() {
  switch (ProcessorSimd()) {
    case Simd::kAvx512:
      return Row422<C, L, Simd::kAvx512>;
    case Simd::kAvx2:
      return Row422<C, L, Simd::kAvx2>;
    default:
      return Row422<C, L, Simd::kNone>;
  }
}

template <const Coefficients& C>
BgrxRow RowFor(uint32_t fourcc) {
  switch (fourcc) {
    case kFourCCYuy2:
      return Row422For<C, kYuy2>();
    case kFourCCYvyu:
      return Row422For<C, kYvyu>();
    case kFourCCUyvy:
      return Row422For<C, kUyvy>();
    case kFourCCAyuv:
      return RowAyuv<C>;
    case kFourCCYv12:
      return Row420<C, Planes::kYv12>;
    case kFourCCI420:
      return Row420<C, Planes::kI420>;
    case kFourCCNv12:
      return Row420<C, Planes::kNv12>;
    case kFourCCNv21:
      return Row420<C, Planes::kNv21>;
    default:
      return nullptr;
  }
}

}  // namespace

void LimitSimdForTest(const char* widest) {
  const std::string w = widest ? widest : "";
  g_simdLimit = static_cast<int>(w == "none" ? Simd::kNone : w == "avx2" ? Simd::kAvx2 : Simd::kAvx512);
}

bool ConvertYuvToBgrxScaled(uint32_t fourcc, const uint8_t* picture, uint16_t width, uint16_t height, uint32_t matrix,
                            const RECT& source, int32_t destWidth, int32_t destHeight, const RECT& clip, uint32_t* dst,
                            int64_t dstStride) {
  const BgrxRow known = RowFor<kBt601>(fourcc);
  if (!known || !picture || !dst) return false;
  // Chroma shared by two columns (4:2:2, 4:2:0) and by two rows (4:2:0) wants even sizes.
  const uint32_t bits = FourCCBitsPerPixel(fourcc);
  if ((bits != 32 && width % 2) || (bits == 12 && height % 2)) return false;
  const int64_t sw = int64_t{source.right} - source.left, sh = int64_t{source.bottom} - source.top;
  if (sw <= 0 || sh <= 0 || source.left < 0 || source.top < 0 || source.right > width || source.bottom > height)
    return false;
  if (destWidth <= 0 || destHeight <= 0 || clip.left < 0 || clip.top < 0 || clip.right > destWidth ||
      clip.bottom > destHeight || clip.right <= clip.left || clip.bottom <= clip.top)
    return false;
  const BgrxRow row = matrix == kMatrixBt601 ? known : matrix == kMatrixBt709 ? RowFor<kBt709>(fourcc) : nullptr;
  if (!row) return true;
  const uint32_t cols = static_cast<uint32_t>(clip.right - clip.left);
  // Without horizontal scaling the rule is the identity: rows go straight into place.
  // Otherwise a source row is converted once into `line`, from the first column shown to
  // the last, and the columns are picked from it.
  const bool sameWidth = sw == destWidth;
  std::vector<uint32_t> sx, line;
  if (!sameWidth) {
    sx.resize(cols);
    plat::NearestSources(source.left, sw, destWidth, clip.left, cols, sx.data());
    line.resize(sx.back() - sx.front() + 1);
  }
  int64_t previous = -1;
  const uint32_t* shown = nullptr;
  for (int32_t y = clip.top; y < clip.bottom; ++y) {
    uint32_t* out = dst + (y - clip.top) * dstStride;
    const int64_t sy = plat::NearestSource(source.top, y, sh, destHeight);
    if (sy == previous) {
      std::memcpy(out, shown, size_t{cols} * 4);  // the row above shows the same source row
    } else if (sameWidth) {
      row(picture, width, height, static_cast<uint32_t>(sy), static_cast<uint32_t>(source.left + clip.left), cols, out);
    } else {
      row(picture, width, height, static_cast<uint32_t>(sy), sx.front(), static_cast<uint32_t>(line.size()),
          line.data());
      for (uint32_t i = 0; i < cols; ++i) out[i] = line[sx[i] - sx.front()];
    }
    previous = sy;
    shown = out;
  }
  return true;
}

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
