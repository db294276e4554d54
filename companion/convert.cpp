#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include "convert.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace kq::companion {

void Yv12ToYuyv(uint8_t* dst, int dstStride, const uint8_t* y, const uint8_t* cb, const uint8_t* cr, int yStride,
                int cStride, int width, int height) {
  if (!dst || !y || !cb || !cr || width <= 0 || height <= 0) return;
  const int pairs = width / 2;
  for (int row = 0; row < height; ++row) {
    const uint8_t* ys = y + static_cast<std::ptrdiff_t>(row) * yStride;
    const uint8_t* us = cb + static_cast<std::ptrdiff_t>(row / 2) * cStride;
    const uint8_t* vs = cr + static_cast<std::ptrdiff_t>(row / 2) * cStride;
    uint8_t* d = dst + static_cast<std::ptrdiff_t>(row) * dstStride * 2;
    int i = 0;
#if defined(__SSE2__)
    // Sixteen pixels a step: chroma bytes interleaved, then woven between the luma bytes.
    // The packed picture is read next by another thread (the display's), long after, so it
    // is written past the caches where its rows allow: a plain store would first fetch each
    // line from wherever the buffer's last reader left it, and push the decoder's own data
    // out of the cache.
    auto weave = [&](auto store) {
      for (; i + 8 <= pairs; i += 8) {
        const __m128i yv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(ys + 2 * i));
        const __m128i uv = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(us + i)),
                                             _mm_loadl_epi64(reinterpret_cast<const __m128i*>(vs + i)));
        store(reinterpret_cast<__m128i*>(d + 4 * i), _mm_unpacklo_epi8(yv, uv));
        store(reinterpret_cast<__m128i*>(d + 4 * i + 16), _mm_unpackhi_epi8(yv, uv));
      }
    };
    if (reinterpret_cast<uintptr_t>(d) % 16 == 0)
      weave([](__m128i* p, __m128i v) { _mm_stream_si128(p, v); });
    else
      weave([](__m128i* p, __m128i v) { _mm_storeu_si128(p, v); });
#endif
    for (; i < pairs; ++i) {
      d[4 * i + 0] = ys[2 * i];
      d[4 * i + 1] = us[i];
      d[4 * i + 2] = ys[2 * i + 1];
      d[4 * i + 3] = vs[i];
    }
    if (width & 1) {  // an odd last pixel shares its chroma with nobody
      d[4 * pairs + 0] = ys[2 * pairs];
      d[4 * pairs + 1] = us[pairs];
    }
  }
#if defined(__SSE2__)
  _mm_sfence();  // the streamed rows are in memory before the picture is handed on
#endif
}

void ExpandYuv(uint8_t*, int, int, int, int) {
  // Mode 0, the only one the module asks for, keeps the picture unchanged.
}

namespace {

// One row's luma: the even bytes of its packed pixels.
void LumaRow(uint8_t* d, const uint8_t* s, int width) {
  int x = 0;
#if defined(__SSE2__)
  const __m128i low = _mm_set1_epi16(0x00FF);
  for (; x + 16 <= width; x += 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 2 * x));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 2 * x + 16));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + x), _mm_packus_epi16(_mm_and_si128(a, low), _mm_and_si128(b, low)));
  }
#endif
  for (; x < width; ++x) d[x] = s[2 * x];
}

// One chroma row from two packed rows: each Cb and Cr the rounded-up mean of the two rows'.
void ChromaRow(uint8_t* u, uint8_t* v, const uint8_t* s0, const uint8_t* s1, int pairs) {
  int i = 0;
#if defined(__SSE2__)
  // Eight pairs a step: the odd bytes (Cb, Cr alternating) of both rows, averaged as bytes
  // (_mm_avg_epu8 rounds up as the plain rule does), then split into the two planes.
  const __m128i low = _mm_set1_epi16(0x00FF);
  const __m128i zero = _mm_setzero_si128();
  auto chroma = [](const uint8_t* p) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
    return _mm_packus_epi16(_mm_srli_epi16(a, 8), _mm_srli_epi16(b, 8));
  };
  for (; i + 8 <= pairs; i += 8) {
    const __m128i c = _mm_avg_epu8(chroma(s0 + 4 * i), chroma(s1 + 4 * i));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(u + i), _mm_packus_epi16(_mm_and_si128(c, low), zero));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(v + i), _mm_packus_epi16(_mm_srli_epi16(c, 8), zero));
  }
#endif
  for (; i < pairs; ++i) {
    u[i] = static_cast<uint8_t>((s0[4 * i + 1] + s1[4 * i + 1] + 1) >> 1);
    v[i] = static_cast<uint8_t>((s0[4 * i + 3] + s1[4 * i + 3] + 1) >> 1);
  }
}

}  // namespace

void YuyvToYv12(uint8_t* dstY, uint8_t* dstCr, uint8_t* dstCb, const uint8_t* src, int width, int height,
                int srcStride) {
  if (!dstY || !dstCr || !dstCb || !src || width <= 0 || height <= 0) return;
  const int cw = width / 2;
  auto srcRow = [&](int row) { return src + static_cast<std::ptrdiff_t>(row) * srcStride * 2; };
  auto lumaRow = [&](int row) { return dstY + static_cast<std::ptrdiff_t>(row) * width; };
  // Rows in pairs, so that the chroma of a pair is taken while its bytes are still cached.
  for (int crow = 0; crow < height / 2; ++crow) {
    const uint8_t* s0 = srcRow(2 * crow);
    const uint8_t* s1 = srcRow(2 * crow + 1);
    LumaRow(lumaRow(2 * crow), s0, width);
    LumaRow(lumaRow(2 * crow + 1), s1, width);
    ChromaRow(dstCb + static_cast<std::ptrdiff_t>(crow) * cw, dstCr + static_cast<std::ptrdiff_t>(crow) * cw, s0, s1,
              cw);
  }
  if (height & 1) LumaRow(lumaRow(height - 1), srcRow(height - 1), width);  // a last row without chroma
}

namespace {
inline uint8_t Clamp8(int v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }
}  // namespace

void Yv12ToRgb32(uint8_t* dst, int dstStride, const uint8_t* y, const uint8_t* cr, const uint8_t* cb, int yStride,
                 int cStride, int width, int height) {
  if (!dst || !y || !cr || !cb || width <= 0 || height <= 0) return;
  // BT.601, studio range, in 16.16 fixed point.
  constexpr int kY = 76309, kRv = 104597, kGu = 25675, kGv = 53279, kBu = 132201;
  for (int row = 0; row < height; ++row) {
    const uint8_t* ys = y + static_cast<std::ptrdiff_t>(row) * yStride;
    const uint8_t* us = cb + static_cast<std::ptrdiff_t>(row / 2) * cStride;
    const uint8_t* vs = cr + static_cast<std::ptrdiff_t>(row / 2) * cStride;
    uint8_t* d = dst + static_cast<std::ptrdiff_t>(row) * dstStride * 4;
    for (int x = 0; x < width; ++x) {
      const int c = (ys[x] - 16) * kY;
      const int u = us[x / 2] - 128;
      const int v = vs[x / 2] - 128;
      d[4 * x + 0] = Clamp8((c + kBu * u + 32768) >> 16);
      d[4 * x + 1] = Clamp8((c - kGu * u - kGv * v + 32768) >> 16);
      d[4 * x + 2] = Clamp8((c + kRv * v + 32768) >> 16);
      d[4 * x + 3] = 0;
    }
  }
}

}  // namespace kq::companion
