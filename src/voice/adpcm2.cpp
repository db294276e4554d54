#include "voice/adpcm2.h"

#include <algorithm>
#include <bit>
#include <cstdlib>

namespace kq::voice {

namespace {

// "16-bit": the value taken modulo 2^16 as a signed number.
inline int S16(int v) { return static_cast<int16_t>(v); }

inline int Sign(int v) { return (v > 0) - (v < 0); }

// Steps 1 and 2, which both directions share before the code is known.
struct Prediction {
  int z;  // zero-predictor part
  int e;  // the whole prediction, scaled by 2^13
  int y;  // step size
};

Prediction Predict(const Adpcm2Record& s) {
  Prediction p{};
  // Bounded by the adaptation (|b| <= 16384, |dq| < 8192, |a1| <= 27648, |a2| <= 12288),
  // so these 32-bit sums cannot overflow.
  for (int i = 0; i < 6; ++i) p.z += s.b[i] * s.dq[5 - i];
  p.e = p.z + s.a1 * s.sr1 + s.a2 * s.sr2;
  const int al = s.ap >= 256 ? 64 : s.ap >> 2;
  p.y = (S16(s.yu - (s.yl >> 6)) * al + s.yl) >> 6;
  return p;
}

// Steps 4 to 14: the inverse quantiser and the adaptation; returns the reconstructed signal.
int Adapt(Adpcm2Record& s, const Prediction& pr, unsigned code) {
  static constexpr int kF[4] = {0, 7, 7, 0};
  static constexpr int kW[4] = {-22, 439, 439, -22};
  const int y = pr.y;

  // 4. Inverse quantiser.
  const int m = code < 2 ? static_cast<int>(code) : 3 - static_cast<int>(code);
  const int dqln = (m == 0 ? 116 : 365) + (y >> 2);
  int dq = (((dqln & 127) + 128) << 7) >> (14 - (dqln >> 7));
  if (code >= 2) dq = -dq;

  // 5. Transition.
  const bool tr = s.td != 0 && 7147 * dqln > s.yl;

  // 6. Speed-control averages and the step-size scale factors.
  s.dms = static_cast<int16_t>(s.dms + ((kF[code] * 512 - s.dms) >> 5));
  s.dml = static_cast<int16_t>(s.dml + ((kF[code] * 2048 - s.dml) >> 7));
  s.yu = static_cast<int16_t>(std::clamp(S16(y + ((kW[code] * 32 - y) >> 5)), 544, 5120));
  s.yl = s.yl + s.yu - (s.yl >> 6);

  // 7. Partial signal.
  const int old_p1 = s.p1;
  const int old_p2 = s.p2;
  const int p = (pr.z >> 13) + dq;
  s.p2 = s.p1;
  s.p1 = static_cast<int16_t>(p);
  const int sgn_p = Sign(p);

  // 8. Reconstructed signal.
  const int r = (pr.e >> 13) + dq;
  s.sr2 = s.sr1;
  s.sr1 = static_cast<int16_t>(r >> 1);

  // 9. Pole 2.
  const int fa1 = std::clamp<int>(s.a1, -8192, 8192);
  const int t = (old_p2 >= 0 ? 4096 : -4096) + (old_p1 >= 0 ? -fa1 : fa1);
  const int a2p = std::clamp(s.a2 - (s.a2 >> 7) + (S16(t * sgn_p) >> 5), -12288, 12288);
  s.a2 = static_cast<int16_t>(tr ? 0 : a2p);

  // 10. Pole 1.
  const int a1p = s.a1 - (s.a1 >> 8) + (old_p1 < 0 ? -192 : 192) * sgn_p;
  const int a1_limit = 15360 - a2p;
  s.a1 = static_cast<int16_t>(tr ? 0 : std::clamp(a1p, -a1_limit, a1_limit));

  // 11. Tone.
  s.td = static_cast<int16_t>(!tr && a2p < -11776);

  // 12. Speed control.
  if (tr) {
    s.ap = 256;
  } else {
    const bool fast = std::abs(4 * s.dms - s.dml) >= (s.dml >> 3) || y < 1536 || a2p < -11776;
    s.ap = static_cast<int16_t>(s.ap - (s.ap >> 4) + (fast ? 32 : 0));
  }

  // 13. Zeros, against the history before this sample.
  const int sgn_dq = Sign(dq);
  for (int i = 0; i < 6; ++i) {
    const int dqi = s.dq[5 - i];
    s.b[i] = static_cast<int16_t>(tr ? 0 : s.b[i] - (s.b[i] >> 8) + 64 * sgn_dq * (dqi >= 0 ? 1 : -1));
  }

  // 14. History.
  for (int i = 0; i < 5; ++i) s.dq[i] = s.dq[i + 1];
  s.dq[5] = static_cast<int16_t>(dq);
  return r;
}

}  // namespace

void Adpcm2Reset(Adpcm2Record& r) {
  const int16_t mode = r.wMode;
  r = Adpcm2Record{};
  r.wMode = mode;
  r.sr1 = r.sr2 = 16;
  for (int16_t& d : r.dq) d = 32;
  r.yu = 544;
  r.yl = 34816;
}

unsigned Adpcm2Encode(Adpcm2Record& s, int16_t sample) {
  const Prediction pr = Predict(s);
  // 3. Quantiser. The difference is formed in 64 bits: a full-scale sample against a
  // strong prediction exceeds 32 bits before the shift.
  const int d = S16(static_cast<int>((static_cast<int64_t>(sample) * 8192 - pr.e) >> 13));
  const unsigned mag = static_cast<unsigned>(std::abs(d));
  int log = -128;
  if (mag != 0) {
    const int k = std::bit_width(mag) - 1;
    const int norm = k <= 7 ? static_cast<int>(mag << (7 - k)) : static_cast<int>(mag >> (k - 7));
    log = 128 * k + norm - 128;
  }
  const unsigned large = log - (pr.y >> 2) >= 261 ? 1 : 0;
  const unsigned code = d < 0 ? 3 - large : large;
  Adapt(s, pr, code);
  return code;
}

int16_t Adpcm2Decode(Adpcm2Record& s, unsigned code) {
  const Prediction pr = Predict(s);
  return static_cast<int16_t>(std::clamp(Adapt(s, pr, code & 3), -32768, 32767));
}

size_t Adpcm2EncodeFrame(Adpcm2Record& r, const int16_t* pcm, int n, uint8_t* payload) {
  const size_t words = static_cast<size_t>(n) / 8;
  unsigned word = 0;
  for (int k = 0; k < n; ++k) {
    word = (word << 2) | Adpcm2Encode(r, pcm[k]);
    if ((k & 7) == 7) {
      const size_t j = static_cast<size_t>(k) / 8;
      payload[2 * j] = static_cast<uint8_t>(word);
      payload[2 * j + 1] = static_cast<uint8_t>(word >> 8);
      word = 0;
    }
  }
  return words;
}

unsigned Adpcm2DecodeFrame(Adpcm2Record& r, const uint8_t* payload, unsigned words, int16_t* pcm) {
  for (unsigned j = 0; j < words; ++j) {
    const unsigned word = payload[2 * j] | (payload[2 * j + 1] << 8);
    for (int c = 0; c < 8; ++c) *pcm++ = Adpcm2Decode(r, (word >> (14 - 2 * c)) & 3);
  }
  return 8 * words;
}

}  // namespace kq::voice
