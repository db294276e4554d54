#include "audio/g722_decoder.h"

#include <cstring>

#include "audio/audio_codec.h"
#include "platform/le_bytes.h"

namespace kq {

namespace {

int16_t Saturate(int32_t v) { return static_cast<int16_t>(v > 32767 ? 32767 : v < -32768 ? -32768 : v); }

int16_t Limit(int32_t v, int32_t lo, int32_t hi) { return static_cast<int16_t>(v < lo ? lo : v > hi ? hi : v); }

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
int16_t ScaleFactor(int32_t nb, int32_t octaveBias) {
  const int32_t wd1 = kIlb[(nb >> 6) & 31];
  const int32_t shift = octaveBias - (nb >> 11);
  const int32_t wd3 = shift < 0 ? wd1 << -shift : wd1 >> shift;
  return static_cast<int16_t>(wd3 << 2);
}

int Sign(int16_t v) { return v >> 15; }  // 0 for v >= 0, -1 below

// Block 4: reconstruction, predictor adaptation and prediction of one sub-band.
void Block4(G722Band& s, int16_t dx) {
  // RECONS, PARREC
  s.d[0] = dx;
  s.r[0] = Saturate(s.s + dx);
  s.p[0] = Saturate(s.sz + dx);  // only its sign is used

  // UPPOL2
  int16_t ap[3];
  {
    const int sg0 = Sign(s.p[0]), sg1 = Sign(s.p[1]), sg2 = Sign(s.p[2]);
    const int32_t wd1 = Saturate(s.a[1] * 4);
    int32_t wd2 = sg0 == sg1 ? -wd1 : wd1;
    if (wd2 > 32767) wd2 = 32767;
    int32_t wd3 = (sg0 == sg2 ? 128 : -128) + (wd2 >> 7) + ((s.a[2] * 32512) >> 15);
    ap[2] = Limit(wd3, -12288, 12288);
  }
  // UPPOL1
  {
    const int sg0 = Sign(s.p[0]), sg1 = Sign(s.p[1]);
    const int32_t wd1 = sg0 == sg1 ? 192 : -192;
    const int32_t wd2 = (s.a[1] * 32640) >> 15;
    const int32_t wd3 = Saturate(15360 - ap[2]);
    ap[1] = Limit(Saturate(wd1 + wd2), -wd3, wd3);
  }
  // UPZERO
  int16_t bp[7];
  {
    const int32_t wd1 = dx == 0 ? 0 : 128;
    const int sg0 = Sign(dx);
    for (int i = 1; i < 7; ++i) {
      const int32_t wd2 = Sign(s.d[i]) == sg0 ? wd1 : -wd1;
      const int32_t wd3 = (s.b[i] * 32640) >> 15;
      bp[i] = Saturate(wd2 + wd3);
    }
  }
  // DELAYA
  for (int i = 6; i > 0; --i) {
    s.d[i] = s.d[i - 1];
    s.b[i] = bp[i];
  }
  for (int i = 2; i > 0; --i) {
    s.r[i] = s.r[i - 1];
    s.p[i] = s.p[i - 1];
    s.a[i] = ap[i];
  }
  // FILTEP, FILTEZ: the partial sums are kept at full width and limited only in the
  // prediction, and the doubled differences are not limited at all, as in the decoder
  // this one must equal sample for sample.
  {
    const int32_t wd1 = (s.a[1] * Saturate(s.r[1] + s.r[1])) >> 15;
    const int32_t wd2 = (s.a[2] * Saturate(s.r[2] + s.r[2])) >> 15;
    s.sp = wd1 + wd2;
  }
  {
    int32_t sz = 0;
    for (int i = 6; i > 0; --i) sz += (s.b[i] * (s.d[i] * 2)) >> 15;
    s.sz = sz;
  }
  // PREDIC
  s.s = Saturate(s.sp + s.sz);
}

}  // namespace

void G722Reset(G722State* state) {
  std::memset(state, 0, sizeof *state);
  state->band[0].det = 32;
  state->band[1].det = 8;
}

namespace {

// One sub-band's step: inverse quantiser, reconstruction with its limit, log and linear
// scale factor adaptation, then block 4. qm is the code's inverse-quantiser value, wl its
// log-scale multiplier.
int16_t DecodeBand(G722Band& b, int32_t qm, int32_t wl, int32_t nbMax, int32_t octaveBias) {
  const int16_t d = static_cast<int16_t>((b.det * qm) >> 15);
  const int16_t r = Limit(b.s + d, -16384, 16383);
  b.nb = Limit(((b.nb * 127) >> 7) + wl, 0, nbMax);  // leakage 127/128
  b.det = ScaleFactor(b.nb, octaveBias);
  Block4(b, d);
  return r;
}

}  // namespace

// In this mode the lower band's output and its adaptation use the same 4-bit inverse
// quantiser.
int16_t G722DecodeLowBand(G722State* state, uint32_t code4) {
  code4 &= 15;
  return DecodeBand(state->band[0], kQm4[code4], kWl[kRl42[code4]], 18432, 8);
}

int16_t G722DecodeHighBand(G722State* state, uint32_t code2) {
  code2 &= 3;
  return DecodeBand(state->band[1], kQm2[code2], kWh[kRh2[code2]], 22528, 10);
}

void G722ReceiveQmf(G722State* state, int16_t rl, int16_t rh, int16_t* first, int16_t* second) {
  std::memmove(state->xd + 1, state->xd, sizeof state->xd - sizeof state->xd[0]);
  std::memmove(state->xs + 1, state->xs, sizeof state->xs - sizeof state->xs[0]);
  state->xd[0] = Saturate(rl - rh);
  state->xs[0] = Saturate(rl + rh);
  int32_t xout1 = 0, xout2 = 0;
  for (int i = 0; i < 12; ++i) {
    xout1 += state->xd[i] * kQmf[i];
    xout2 += state->xs[i] * kQmf[11 - i];
  }
  *first = Limit(xout1 >> 12, -16384, 16383);
  *second = Limit(xout2 >> 12, -16384, 16383);
}

uint32_t G722DecodeFrame(uint8_t* out, G722State* state, const uint8_t* in, uint32_t samples) {
  uint32_t written = 0;
  for (uint32_t g = 0; written < samples; ++g) {
    const uint32_t b0 = in[3 * g], b1 = in[3 * g + 1], b2 = in[3 * g + 2];
    const uint32_t low[4] = {(b0 >> 2) & 15, b1 & 15, ((b1 >> 6) & 3) | ((b2 & 3) << 2), b2 >> 4};
    const uint32_t high[4] = {b0 & 3, b0 >> 6, (b1 >> 4) & 3, (b2 >> 2) & 3};
    for (int k = 0; k < 4 && written < samples; ++k) {
      const int16_t rl = G722DecodeLowBand(state, low[k]);
      const int16_t rh = G722DecodeHighBand(state, high[k]);
      int16_t x[2];
      G722ReceiveQmf(state, rl, rh, &x[0], &x[1]);
      for (int16_t v : x)
        if (written < samples) WriteLe16(out + 2 * written++, static_cast<uint16_t>(v));
    }
  }
  return 2 * samples;
}

}  // namespace kq
