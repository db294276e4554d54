#include "audio/g722_decoder.h"

#include <array>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/le_bytes.h"

namespace kq {

namespace {

constexpr int32_t Saturate(int32_t v) { return v > 32767 ? 32767 : v < -32768 ? -32768 : v; }
constexpr int32_t Limit(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : v > hi ? hi : v; }

// Inverse quantiser of the 4-bit lower-band codes (QQ4 with the sign of the code).
constexpr int16_t kQm4[16] = {0,     -20456, -12896, -8968, -6288, -4240, -2584, -1200,
                              20456, 12896,  8968,   6288,  4240,  2584,  1200,  0};
// Log-scale multipliers of the lower band, by the code's magnitude class.
constexpr int16_t kWl[8] = {-60, -30, 58, 172, 334, 538, 1198, 3042};
constexpr uint8_t kRl42[16] = {0, 7, 6, 5, 4, 3, 2, 1, 7, 6, 5, 4, 3, 2, 1, 0};
// Inverse quantiser and log-scale multipliers of the 2-bit higher-band codes.
constexpr int16_t kQm2[4] = {-7408, -1616, 7408, 1616};
constexpr int16_t kWh[3] = {0, -214, 798};
constexpr uint8_t kRh2[4] = {2, 1, 2, 1};
// Inverse logarithm: one octave of 2^(i/32), the octave taken from the scale factor.
constexpr int16_t kIlb[32] = {2048, 2093, 2139, 2186, 2233, 2282, 2332, 2383, 2435, 2489, 2543,
                              2599, 2656, 2714, 2774, 2834, 2896, 2960, 3025, 3091, 3158, 3228,
                              3298, 3371, 3444, 3520, 3597, 3676, 3756, 3838, 3922, 4008};
// The even-indexed taps of the 24-tap QMF; the odd-indexed ones are these reversed.
constexpr int16_t kQmf[12] = {3, -11, 12, 32, -210, 951, 3876, -805, 362, -156, 53, -11};

// SCALEL / SCALEH: the quantiser scale factor from the log scale factor.
constexpr int32_t ScaleFactor(int32_t nb, int32_t octaveBias) {
  const int32_t wd1 = kIlb[(nb >> 6) & 31];
  const int32_t shift = octaveBias - (nb >> 11);
  const int32_t wd3 = shift < 0 ? wd1 << -shift : wd1 >> shift;
  return static_cast<int16_t>(wd3 << 2);
}

// What one band's decoder takes from its code: the inverse quantiser's value and the
// log-scale multiplier.
struct CodeStep {
  int32_t qm, wl;
};

// The constants of one sub-band. The scale factor depends on the log scale factor only
// through nb >> 6, so SCALEL / SCALEH become one table lookup.
template <int32_t kCodes, int32_t kNbMax, int32_t kOctaveBias>
struct BandKind {
  static constexpr int32_t kNbLimit = kNbMax;
  static constexpr size_t kScaleEntries = size_t(kNbMax >> 6) + 1;
  std::array<CodeStep, kCodes> code;
  std::array<int16_t, kScaleEntries> det;
  constexpr BandKind(const int16_t* qm, const int16_t* w, const uint8_t* wIndex) : code(), det() {
    for (int32_t c = 0; c < kCodes; ++c) code[size_t(c)] = {qm[c], w[wIndex[c]]};
    for (size_t i = 0; i < kScaleEntries; ++i) det[i] = static_cast<int16_t>(ScaleFactor(int32_t(i) << 6, kOctaveBias));
  }
};

using LowKind = BandKind<16, 18432, 8>;
using HighKind = BandKind<4, 22528, 10>;
constexpr LowKind kLow(kQm4, kWl, kRl42);
constexpr HighKind kHigh(kQm2, kWh, kRh2);

// One sub-band's state while a frame is decoded, in the widths the arithmetic uses. The
// newest entries of the standard's delay lines (index 0) always equal the next ones after a
// step, so only indices 1.. are kept here.
struct Band {
  int32_t s, sz;         // prediction and its zero-predictor part (full width)
  int32_t r1, r2;        // reconstructed signals
  int32_t x1, x2;        // the same doubled and limited, as the pole predictor takes them
  int32_t a1, a2;        // pole-predictor coefficients
  int32_t p1neg, p2neg;  // signs (-1 negative, 0 not) of the partially reconstructed signals
  int32_t d[7], b[7];    // difference signals and zero-predictor coefficients, [1..6]
  int32_t nb, det;       // log and linear scale factor
};

int32_t SignOf(int32_t v) { return v < 0 ? -1 : 0; }

Band Load(const G722Band& g) {
  Band b{};
  b.s = g.s;
  b.sz = g.sz;
  b.r1 = g.r[1];
  b.r2 = g.r[2];
  b.x1 = Saturate(2 * b.r1);
  b.x2 = Saturate(2 * b.r2);
  b.a1 = g.a[1];
  b.a2 = g.a[2];
  b.p1neg = SignOf(g.p[1]);
  b.p2neg = SignOf(g.p[2]);
  for (int i = 1; i < 7; ++i) {
    b.d[i] = g.d[i];
    b.b[i] = g.b[i];
  }
  b.nb = g.nb;
  b.det = g.det;
  return b;
}

// The partially reconstructed signals are kept only by their signs, which is all the
// predictor reads of them; -1 and 0 stand for them in the record.
void Store(const Band& b, G722Band& g) {
  g.s = static_cast<int16_t>(b.s);
  g.sz = b.sz;
  g.r[0] = g.r[1] = static_cast<int16_t>(b.r1);
  g.r[2] = static_cast<int16_t>(b.r2);
  g.a[0] = 0;
  g.a[1] = static_cast<int16_t>(b.a1);
  g.a[2] = static_cast<int16_t>(b.a2);
  g.p[0] = g.p[1] = static_cast<int16_t>(b.p1neg);
  g.p[2] = static_cast<int16_t>(b.p2neg);
  g.d[0] = static_cast<int16_t>(b.d[1]);
  g.b[0] = 0;
  for (int i = 1; i < 7; ++i) {
    g.d[i] = static_cast<int16_t>(b.d[i]);
    g.b[i] = static_cast<int16_t>(b.b[i]);
  }
  g.nb = static_cast<int16_t>(b.nb);
  g.det = static_cast<int16_t>(b.det);
}

// One sub-band step: inverse quantiser, reconstruction with its limit, log and linear scale
// factor adaptation, then block 4 (reconstruction, predictor adaptation and prediction).
// Returns the reconstructed sample.
template <class Kind>
inline int32_t Step(Band& b, const Kind& kind, uint32_t code) {
  const CodeStep c = kind.code[code];
  const int32_t dx = (b.det * c.qm) >> 15;
  const int32_t out = Limit(b.s + dx, -16384, 16383);
  b.nb = Limit(((b.nb * 127) >> 7) + c.wl, 0, Kind::kNbLimit);  // leakage 127/128
  b.det = kind.det[size_t(b.nb >> 6)];

  // RECONS, PARREC: of the partially reconstructed signal only its sign is used, which its
  // limit keeps.
  const int32_t r0 = Saturate(b.s + dx);
  const int32_t p0neg = SignOf(b.sz + dx);

  // UPPOL2
  int32_t wd2 = Saturate(b.a1 * 4);
  if (p0neg == b.p1neg) wd2 = -wd2;
  if (wd2 > 32767) wd2 = 32767;
  const int32_t a2 = Limit((p0neg == b.p2neg ? 128 : -128) + (wd2 >> 7) + ((b.a2 * 32512) >> 15), -12288, 12288);
  // UPPOL1: the limit 15360 - a2 lies within 16 bits, so neither sum needs saturating.
  const int32_t lim = 15360 - a2;
  const int32_t a1 = Limit((p0neg == b.p1neg ? 192 : -192) + ((b.a1 * 32640) >> 15), -lim, lim);

  // UPZERO and DELAYA. b * 32640 >> 15 equals b * 255 >> 8, and adding +-128 to it stays in
  // 16 bits for every 16-bit b, so the standard's saturation never acts.
  const int32_t step = dx == 0 ? 0 : 128;
  int32_t sz = 0;
  for (int i = 6; i > 0; --i) {
    const int32_t bi = ((b.b[i] * 255) >> 8) + ((b.d[i] ^ dx) < 0 ? -step : step);
    b.b[i] = bi;
    const int32_t di = i == 1 ? dx : b.d[i - 1];
    b.d[i] = di;
    // FILTEZ: partial sums kept at full width, the doubled differences not limited, as in
    // the decoder this one must equal sample for sample.
    sz += (bi * (di * 2)) >> 15;
  }
  b.r2 = b.r1;
  b.r1 = r0;
  b.x2 = b.x1;
  b.x1 = Saturate(2 * r0);
  b.p2neg = b.p1neg;
  b.p1neg = p0neg;
  b.a1 = a1;
  b.a2 = a2;
  // FILTEP, PREDIC
  const int32_t sp = ((a1 * b.x1) >> 15) + ((a2 * b.x2) >> 15);
  b.sz = sz;
  b.s = Saturate(sp + sz);
  return out;
}

// The receive QMF over one window of the delay lines, oldest first: diff[0..11] and
// sum[0..11], the newest at [11]. The two output samples, each limited.
#if defined(__SSE2__)
inline void Qmf(const int16_t* diff, const int16_t* sum, int16_t* first, int16_t* second) {
  // The difference line meets the even taps newest first, the sum line oldest first.
  alignas(16) static constexpr int16_t kTaps[4][8] = {
      {kQmf[11], kQmf[10], kQmf[9], kQmf[8], kQmf[7], kQmf[6], kQmf[5], kQmf[4]},
      {kQmf[3], kQmf[2], kQmf[1], kQmf[0], 0, 0, 0, 0},
      {kQmf[0], kQmf[1], kQmf[2], kQmf[3], kQmf[4], kQmf[5], kQmf[6], kQmf[7]},
      {kQmf[8], kQmf[9], kQmf[10], kQmf[11], 0, 0, 0, 0}};
  const __m128i kDiffLo = _mm_load_si128(reinterpret_cast<const __m128i*>(kTaps[0]));
  const __m128i kDiffHi = _mm_load_si128(reinterpret_cast<const __m128i*>(kTaps[1]));
  const __m128i kSumLo = _mm_load_si128(reinterpret_cast<const __m128i*>(kTaps[2]));
  const __m128i kSumHi = _mm_load_si128(reinterpret_cast<const __m128i*>(kTaps[3]));
  const __m128i d = _mm_add_epi32(_mm_madd_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(diff)), kDiffLo),
                                  _mm_madd_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(diff + 8)), kDiffHi));
  const __m128i s = _mm_add_epi32(_mm_madd_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(sum)), kSumLo),
                                  _mm_madd_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(sum + 8)), kSumHi));
  // Both horizontal sums at once: lanes 0 and 1 end as the two totals.
  __m128i t = _mm_add_epi32(_mm_unpacklo_epi32(d, s), _mm_unpackhi_epi32(d, s));
  t = _mm_add_epi32(t, _mm_unpackhi_epi64(t, t));
  t = _mm_packs_epi32(_mm_srai_epi32(t, 12), t);
  t = _mm_min_epi16(_mm_max_epi16(t, _mm_set1_epi16(-16384)), _mm_set1_epi16(16383));
  const uint32_t both = static_cast<uint32_t>(_mm_cvtsi128_si32(t));
  *first = static_cast<int16_t>(both & 0xFFFF);
  *second = static_cast<int16_t>(both >> 16);
}
#else
inline void Qmf(const int16_t* diff, const int16_t* sum, int16_t* first, int16_t* second) {
  int32_t xout1 = 0, xout2 = 0;
  for (int i = 0; i < 12; ++i) {
    xout1 += diff[11 - i] * kQmf[i];
    xout2 += sum[11 - i] * kQmf[11 - i];
  }
  *first = static_cast<int16_t>(Limit(xout1 >> 12, -16384, 16383));
  *second = static_cast<int16_t>(Limit(xout2 >> 12, -16384, 16383));
}
#endif

// The QMF's delay lines while a frame is decoded: the state's last 11 values of each line,
// oldest first, then the values of up to kBlock pairs.
constexpr uint32_t kBlock = 256;
struct Lines {
  int16_t diff[11 + kBlock], sum[11 + kBlock];
};

void LoadLines(const G722State& st, Lines& l) {
  for (int j = 0; j < 11; ++j) {
    l.diff[j] = st.xd[10 - j];
    l.sum[j] = st.xs[10 - j];
  }
}

// After n pairs: the record's lines, newest first, and the window's tail moved to the front.
void StoreLines(Lines& l, uint32_t n, G722State& st) {
  for (int i = 0; i < 12; ++i) {
    st.xd[i] = l.diff[10 + n - i];
    st.xs[i] = l.sum[10 + n - i];
  }
  std::memmove(l.diff, l.diff + n, 11 * sizeof l.diff[0]);
  std::memmove(l.sum, l.sum + n, 11 * sizeof l.sum[0]);
}

// The sub-band samples are limited to 15 bits, so their sum and difference fit in 16.
void Push(Lines& l, uint32_t at, int32_t rl, int32_t rh) {
  l.diff[11 + at] = static_cast<int16_t>(rl - rh);
  l.sum[11 + at] = static_cast<int16_t>(rl + rh);
}

}  // namespace

void G722Reset(G722State* state) {
  std::memset(state, 0, sizeof *state);
  state->band[0].det = 32;
  state->band[1].det = 8;
}

// In this mode the lower band's output and its adaptation use the same 4-bit inverse
// quantiser.
int16_t G722DecodeLowBand(G722State* state, uint32_t code4) {
  Band b = Load(state->band[0]);
  const int32_t r = Step(b, kLow, code4 & 15);
  Store(b, state->band[0]);
  return static_cast<int16_t>(r);
}

int16_t G722DecodeHighBand(G722State* state, uint32_t code2) {
  Band b = Load(state->band[1]);
  const int32_t r = Step(b, kHigh, code2 & 3);
  Store(b, state->band[1]);
  return static_cast<int16_t>(r);
}

void G722ReceiveQmf(G722State* state, int16_t rl, int16_t rh, int16_t* first, int16_t* second) {
  Lines l;
  LoadLines(*state, l);
  Push(l, 0, rl, rh);
  Qmf(l.diff, l.sum, first, second);
  StoreLines(l, 1, *state);
}

// The same steps as the three functions above, with the state held in locals for a whole
// block of pairs, and the QMF run over the block's lines after the two bands' recursions
// (which it does not feed back into).
uint32_t G722DecodeFrame(uint8_t* out, G722State* state, const uint8_t* in, uint32_t samples) {
  const uint32_t pairs = (samples + 1) / 2;
  Band lo = Load(state->band[0]), hi = Load(state->band[1]);
  Lines l;
  LoadLines(*state, l);
  uint32_t written = 0;
  uint8_t low[kBlock], high[kBlock];
  for (uint32_t first = 0; first < pairs; first += kBlock) {
    const uint32_t n = pairs - first < kBlock ? pairs - first : kBlock;
    // The block's codes, in time order (kBlock is a multiple of the 4 pairs of a group).
    for (uint32_t k = 0; k < n; k += 4) {
      const uint8_t* g = in + 3 * ((first + k) / 4);
      const uint32_t b0 = g[0], b1 = g[1], b2 = g[2];
      low[k] = static_cast<uint8_t>((b0 >> 2) & 15), high[k] = static_cast<uint8_t>(b0 & 3);
      low[k + 1] = static_cast<uint8_t>(b1 & 15), high[k + 1] = static_cast<uint8_t>(b0 >> 6);
      low[k + 2] = static_cast<uint8_t>(((b1 >> 6) & 3) | ((b2 & 3) << 2)),
              high[k + 2] = static_cast<uint8_t>((b1 >> 4) & 3);
      low[k + 3] = static_cast<uint8_t>(b2 >> 4), high[k + 3] = static_cast<uint8_t>((b2 >> 2) & 3);
    }
    for (uint32_t k = 0; k < n; ++k) {
      const int32_t rl = Step(lo, kLow, low[k]);
      const int32_t rh = Step(hi, kHigh, high[k]);
      Push(l, k, rl, rh);
    }
    for (uint32_t k = 0; k < n; ++k) {
      int16_t x[2];
      Qmf(l.diff + k, l.sum + k, &x[0], &x[1]);
      for (int16_t v : x)
        if (written < samples) WriteLe16(out + 2 * written++, static_cast<uint16_t>(v));
    }
    StoreLines(l, n, *state);
  }
  Store(lo, state->band[0]);
  Store(hi, state->band[1]);
  return 2 * samples;
}

}  // namespace kq
