#include "voice/g726.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdlib>

namespace kq::voice {

namespace {

// The G.726 tables of one rate. Codes at and above half the range are the negative
// mirror of the positive ones.
template <int Bits>
struct Rate;

template <int N>
constexpr std::array<int, 2 * N> Mirror(const std::array<int, N>& half) {
  std::array<int, 2 * N> full{};
  for (int i = 0; i < N; ++i) {
    full[i] = half[i];
    full[2 * N - 1 - i] = half[i];
  }
  return full;
}

template <>
struct Rate<2> {
  static constexpr int kStates = 4;  // even: code 0 is a valid level
  static constexpr int kDqMask = 0x3FFF;
  static constexpr std::array<int, 1> kDecision{261};
  static constexpr auto kDqln = Mirror<2>({116, 365});
  static constexpr auto kW = Mirror<2>({-704, 14048});
  static constexpr auto kF = Mirror<2>({0, 0xE00});
};

template <>
struct Rate<3> {
  static constexpr int kStates = 7;
  static constexpr int kDqMask = 0x3FFF;
  static constexpr std::array<int, 3> kDecision{8, 218, 331};
  static constexpr auto kDqln = Mirror<4>({-2048, 135, 273, 373});
  static constexpr auto kW = Mirror<4>({-128, 960, 4384, 18624});
  static constexpr auto kF = Mirror<4>({0, 0x200, 0x400, 0xE00});
};

template <>
struct Rate<4> {
  static constexpr int kStates = 15;
  static constexpr int kDqMask = 0x3FFF;
  static constexpr std::array<int, 7> kDecision{-124, 80, 178, 246, 300, 349, 400};
  static constexpr auto kDqln = Mirror<8>({-2048, 4, 135, 213, 273, 323, 373, 425});
  static constexpr auto kW = Mirror<8>({-384, 576, 1312, 2048, 3584, 6336, 11360, 35904});
  static constexpr auto kF = Mirror<8>({0, 0, 0, 0x200, 0x200, 0x200, 0x600, 0xE00});
};

template <>
struct Rate<5> {
  static constexpr int kStates = 31;
  static constexpr int kDqMask = 0x7FFF;  // the 40 kbit/s differences reach 15 bits
  static constexpr std::array<int, 15> kDecision{-122, -16, 68,  139, 198, 250, 298, 339,
                                                 378,  413, 445, 475, 502, 528, 553};
  static constexpr auto kDqln =
      Mirror<16>({-2048, -66, 28, 104, 169, 224, 274, 318, 358, 395, 429, 459, 488, 514, 539, 566});
  static constexpr auto kW =
      Mirror<16>({448, 448, 768, 1248, 1280, 1312, 1856, 3200, 4512, 5728, 7008, 8960, 11456, 14080, 16928, 22272});
  static constexpr auto kF =
      Mirror<16>({0, 0, 0, 0, 0, 0x200, 0x200, 0x200, 0x200, 0x200, 0x400, 0x600, 0x800, 0xA00, 0xC00, 0xC00});
};

// Position of the highest set bit; -1 for 0.
inline int TopBit(unsigned x) { return std::bit_width(x) - 1; }

inline int32_t S16(int v) { return static_cast<int16_t>(v); }

// FMULT: product of a predictor coefficient and a signal in the floating format. Written
// without branches (the signs and exponents of speech are unpredictable); the result is
// the standard's to the bit.
inline int FMult(int an, int srn) {
  const int anmag = an > 0 ? an : ((-an) & 0x1FFF);
  const int width = std::bit_width(static_cast<unsigned>(anmag));
  const int anexp = width - 6;
  // The magnitude normalised to a 6-bit mantissa (32 for 0).
  const int anmant = anmag == 0 ? 32 : (anmag << 6) >> width;
  const int wanexp = anexp + ((srn >> 6) & 0xF) - 13;  // -19..9
  const int wanmant = (anmant * (srn & 0x3F) + 0x30) >> 4;
  // wanmant << wanexp or wanmant >> -wanexp, as one shift.
  const int retval = static_cast<int>(((static_cast<uint64_t>(wanmant) << 19) >> (19 - wanexp)) & 0x7FFF);
  const int negative = (an ^ srn) >> 31;  // 0 or -1
  return (retval ^ negative) - negative;
}

inline int PredictorZero(const G726Record& s) {
  int sezi = 0;
  for (int i = 0; i < 6; ++i) sezi += FMult(s.b[i] >> 2, s.dq[i]);
  return sezi;
}

inline int PredictorPole(const G726Record& s) { return FMult(s.a[1] >> 2, s.sr[1]) + FMult(s.a[0] >> 2, s.sr[0]); }

// Quantiser scale factor mixed by the speed control.
inline int StepSize(const G726Record& s) {
  if (s.ap >= 256) return s.yu;
  int y = s.yl >> 6;
  const int dif = s.yu - y;
  const int al = s.ap >> 2;
  if (dif > 0)
    y += (dif * al) >> 6;
  else if (dif < 0)
    y += (dif * al + 0x3F) >> 6;
  return y;
}

template <int Bits>
int Quantize(int d, int y) {
  using R = Rate<Bits>;
  // LOG of |d|, below 2^15 since sl has 14 bits and se 15.
  const int dqm = std::abs(d);
  const int exp = TopBit(static_cast<unsigned>(dqm >> 1)) + 1;
  const int mant = ((dqm << 7) >> exp) & 0x7F;
  const int dln = S16((exp << 7) + mant - S16(y >> 2));
  constexpr int size = (R::kStates - 1) >> 1;
  int i = 0;
  while (i < size && dln >= R::kDecision[i]) ++i;
  if (d < 0) return (size << 1) + 1 - i;
  if (i == 0 && (R::kStates & 1)) return R::kStates;  // an all-zero code word is not sent: use its mirror
  return i;
}

// Inverse quantiser: sign-magnitude quantised difference.
inline int Reconstruct(bool sign, int dqln, int y) {
  const int dql = S16(dqln + (y >> 2));
  if (dql < 0) return sign ? -0x8000 : 0;
  const int dex = (dql >> 7) & 15;
  const int dqt = 128 + (dql & 127);
  const int dq = S16((dqt << 7) >> (14 - dex));
  return sign ? dq - 0x8000 : dq;
}

// Floating format of a magnitude with its sign: 4-bit exponent, 6-bit mantissa.
inline int32_t ToFloat(int mag, bool negative) {
  const int exp = TopBit(static_cast<unsigned>(mag)) + 1;
  return S16((exp << 6) + ((mag << 6) >> exp) - (negative ? 0x400 : 0));
}

inline void Update(G726Record& s, int bits, int y, int wi, int fi, int dq, int sr, int dqsez) {
  const int pk0 = dqsez < 0 ? 1 : 0;
  const int mag = dq & 0x7FFF;

  // TRANS: a tone that turns into a data transition resets the predictor.
  const int ylint = s.yl >> 15;
  const int ylfrac = (s.yl >> 10) & 0x1F;
  const int thr = ylint > 9 ? 31 << 10 : (32 + ylfrac) << ylint;
  const int dqthr = (thr + (thr >> 1)) >> 1;
  const bool tr = s.td != 0 && mag > dqthr;

  // Quantiser scale factor adaptation.
  s.yu = std::clamp<int32_t>(S16(y + ((wi - y) >> 5)), 544, 5120);
  s.yl += s.yu + ((-s.yl) >> 6);

  int a2p = 0;
  if (tr) {
    s.a[0] = s.a[1] = 0;
    for (int i = 0; i < 6; ++i) s.b[i] = 0;
  } else {
    // UPA2
    const int pks1 = pk0 ^ s.pk[0];
    a2p = S16(s.a[1] - (s.a[1] >> 7));
    if (dqsez != 0) {
      const int fa1 = S16(pks1 ? s.a[0] : -s.a[0]);
      if (fa1 < -8191)
        a2p -= 0x100;
      else if (fa1 > 8191)
        a2p += 0xFF;
      else
        a2p += fa1 >> 5;
      if (pk0 ^ s.pk[1]) {
        if (a2p <= -12160)
          a2p = -12288;
        else if (a2p >= 12416)
          a2p = 12288;
        else
          a2p -= 0x80;
      } else if (a2p <= -12416) {
        a2p = -12288;
      } else if (a2p >= 12160) {
        a2p = 12288;
      } else {
        a2p += 0x80;
      }
      a2p = S16(a2p);
    }
    s.a[1] = a2p;

    // UPA1 and LIMD
    int a1 = S16(s.a[0] - (s.a[0] >> 8));
    if (dqsez != 0) a1 = S16(pks1 == 0 ? a1 + 192 : a1 - 192);
    const int a1ul = S16(15360 - a2p);
    s.a[0] = std::clamp(a1, -a1ul, a1ul);

    // UPB: the 40 kbit/s coder leaks its zeros more slowly.
    const int leak = bits == 5 ? 9 : 8;
    for (int i = 0; i < 6; ++i) {
      int b = s.b[i] - (s.b[i] >> leak);
      if (mag != 0) b += (dq ^ s.dq[i]) >= 0 ? 128 : -128;
      s.b[i] = S16(b);
    }
  }

  for (int i = 5; i > 0; --i) s.dq[i] = s.dq[i - 1];
  // FLOAT A
  if (mag == 0)
    s.dq[0] = dq >= 0 ? 0x20 : S16(0xFC20);
  else
    s.dq[0] = ToFloat(mag, dq < 0);

  s.sr[1] = s.sr[0];
  // FLOAT B
  if (sr == 0)
    s.sr[0] = 0x20;
  else if (sr > 0)
    s.sr[0] = ToFloat(sr, false);
  else if (sr > -32768)
    s.sr[0] = ToFloat(S16(-sr), true);
  else
    s.sr[0] = S16(0xFC20);

  s.pk[1] = s.pk[0];
  s.pk[0] = pk0;

  // TONE
  s.td = !tr && a2p < -11776 ? 1 : 0;

  // Adaptation speed control.
  s.dms = S16(s.dms + S16((S16(fi) - s.dms) >> 5));
  s.dml = S16(s.dml + S16((S16(fi << 2) - s.dml) >> 7));
  if (tr)
    s.ap = 256;
  else if (y < 1536 || s.td || std::abs((s.dms << 2) - s.dml) >= (s.dml >> 3))
    s.ap = S16(s.ap + ((0x200 - s.ap) >> 4));
  else
    s.ap = S16(s.ap + ((-s.ap) >> 4));
}

// One sample of 14-bit uniform input to a code.
template <int Bits>
int EncodeSample(G726Record& s, int sl) {
  using R = Rate<Bits>;
  // ACCUM: the partial and whole predictions are 16-bit quantities; at full scale
  // they wrap, exactly as the reference coder's do.
  const int sezi = S16(PredictorZero(s));
  const int sez = sezi >> 1;
  const int se = S16(sezi + PredictorPole(s)) >> 1;
  const int d = sl - se;
  const int y = StepSize(s);
  const int i = Quantize<Bits>(d, y);
  const int dq = Reconstruct(i & (1 << (Bits - 1)), R::kDqln[i], y);
  const int sr = dq < 0 ? se - (dq & R::kDqMask) : se + dq;
  Update(s, Bits, y, R::kW[i], R::kF[i], dq, sr, S16(sr + sez - se));
  return i;
}

// One code to the reconstructed 14-bit signal (not yet limited).
template <int Bits>
int DecodeSample(G726Record& s, int code) {
  using R = Rate<Bits>;
  const int sezi = S16(PredictorZero(s));
  const int se = S16(sezi + PredictorPole(s)) >> 1;
  const int y = StepSize(s);
  const int dq = Reconstruct(code & (1 << (Bits - 1)), R::kDqln[code], y);
  const int sr = dq < 0 ? se - (dq & R::kDqMask) : se + dq;
  Update(s, Bits, y, R::kW[code], R::kF[code], dq, sr, S16(sr + (sezi >> 1) - se));
  return sr;
}

// Bit packers: codes of `bits` bits, from the least or the most significant bit of each byte.
class BitWriter {
 public:
  BitWriter(uint8_t* out, int bits, bool msb_first) : out_(out), bits_(bits), msb_(msb_first) {}
  void Put(unsigned code) {
    if (msb_) {
      acc_ = (acc_ << bits_) | code;
      n_ += bits_;
      if (n_ >= 8) {
        n_ -= 8;
        *out_++ = static_cast<uint8_t>(acc_ >> n_);
        acc_ &= (1u << n_) - 1;
      }
    } else {
      acc_ |= code << n_;
      n_ += bits_;
      if (n_ >= 8) {
        *out_++ = static_cast<uint8_t>(acc_);
        acc_ >>= 8;
        n_ -= 8;
      }
    }
  }
  void Flush() {
    if (n_ > 0) *out_++ = static_cast<uint8_t>(msb_ ? acc_ << (8 - n_) : acc_);
    n_ = 0;
    acc_ = 0;
  }

 private:
  uint8_t* out_;
  int bits_;
  bool msb_;
  unsigned acc_ = 0;
  int n_ = 0;
};

class BitReader {
 public:
  BitReader(const uint8_t* in, int bits, bool msb_first) : in_(in), bits_(bits), msb_(msb_first) {}
  unsigned Get() {
    const unsigned mask = (1u << bits_) - 1;
    if (n_ < bits_) {
      acc_ = msb_ ? (acc_ << 8) | *in_++ : acc_ | (static_cast<unsigned>(*in_++) << n_);
      n_ += 8;
    }
    unsigned code;
    if (msb_) {
      n_ -= bits_;
      code = (acc_ >> n_) & mask;
      acc_ &= (1u << n_) - 1;
    } else {
      code = acc_ & mask;
      acc_ >>= bits_;
      n_ -= bits_;
    }
    return code;
  }

 private:
  const uint8_t* in_;
  int bits_;
  bool msb_;
  unsigned acc_ = 0;
  int n_ = 0;
};

template <int Bits>
void EncodeCodes(G726Record& s, const int16_t* pcm, int count, uint8_t* payload, bool msb_first) {
  BitWriter w(payload, Bits, msb_first);
  for (int k = 0; k < count; ++k) w.Put(static_cast<unsigned>(EncodeSample<Bits>(s, pcm[k] >> 2)));
  w.Flush();
}

template <int Bits>
void DecodeCodes(G726Record& s, const uint8_t* payload, unsigned count, int16_t* pcm) {
  BitReader r(payload, Bits, false);
  for (unsigned k = 0; k < count; ++k) {
    // The 14-bit output is limited before scaling, so full-scale input cannot wrap.
    const int sr = DecodeSample<Bits>(s, static_cast<int>(r.Get()));
    pcm[k] = static_cast<int16_t>(std::clamp(sr, -8192, 8191) * 4);
  }
}

}  // namespace

void G726Reset(G726Record& r, int bits) {
  r.format = 0;
  r.bits = bits;
  r.dms = r.dml = r.ap = 0;
  for (int i = 0; i < 6; ++i) {
    r.b[i] = 0;
    r.dq[i] = 32;
  }
  for (int i = 0; i < 2; ++i) {
    r.a[i] = 0;
    r.pk[i] = 0;
    r.sr[i] = 32;
  }
  r.td = 0;
  r.yl = 34816;
  r.yu = 544;
}

size_t G726EncodeFrame(G726Record& r, int bits, const int16_t* pcm, int n, uint8_t* payload, bool msb_first) {
  const int count = n & ~1;
  switch (bits) {
    case 2:
      EncodeCodes<2>(r, pcm, count, payload, msb_first);
      break;
    case 3:
      EncodeCodes<3>(r, pcm, count, payload, msb_first);
      break;
    case 4:
      EncodeCodes<4>(r, pcm, count, payload, msb_first);
      break;
    case 5:
      EncodeCodes<5>(r, pcm, count, payload, msb_first);
      break;
    default:
      return 0;
  }
  return static_cast<size_t>(count) * static_cast<size_t>(bits) / 16;
}

unsigned G726DecodeFrame(G726Record& r, int bits, uint8_t* payload, unsigned words, int16_t* pcm, bool msb_first) {
  if (bits < 2 || bits > 5) return 0;
  if (msb_first) G726Repack(payload, words, bits, false);
  const unsigned count = 16 * words / static_cast<unsigned>(bits);
  switch (bits) {
    case 2:
      DecodeCodes<2>(r, payload, count, pcm);
      break;
    case 3:
      DecodeCodes<3>(r, payload, count, pcm);
      break;
    case 4:
      DecodeCodes<4>(r, payload, count, pcm);
      break;
    case 5:
      DecodeCodes<5>(r, payload, count, pcm);
      break;
  }
  return count;
}

bool G726Repack(uint8_t* payload, unsigned words, int bits, bool to_msb_first) {
  if (bits < 2 || bits > 5 || (16 * words) % static_cast<unsigned>(bits) != 0) return false;
  const unsigned count = 16 * words / static_cast<unsigned>(bits);
  uint8_t codes[16 * 255 / 2];
  BitReader r(payload, bits, !to_msb_first);
  for (unsigned k = 0; k < count; ++k) codes[k] = static_cast<uint8_t>(r.Get());
  BitWriter w(payload, bits, to_msb_first);
  for (unsigned k = 0; k < count; ++k) w.Put(codes[k]);
  w.Flush();
  return true;
}

}  // namespace kq::voice
