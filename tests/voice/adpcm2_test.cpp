// Mode 68, the library's own 2-bit ADPCM: hand-worked steps, encoder/decoder tracking,
// full-scale input.
#include <gtest/gtest.h>

#include <cstring>

#include "voice/adpcm2.h"
#include "voice/voice_signals.h"

namespace kq::voice::test {
namespace {

Adpcm2Record Fresh() {
  Adpcm2Record r{};
  r.wMode = RU_DEVIZ_MODE_ADPCM2;
  Adpcm2Reset(r);
  return r;
}

// Worked by hand from the coder's steps for the input 0, 1000, -1000.
TEST(Adpcm2, HandWorkedFirstSamples) {
  Adpcm2Record enc = Fresh(), dec = Fresh();
  struct Step {
    int16_t in;
    unsigned code;
    int16_t out;
  } steps[] = {
      {0, 0, 3},        // y 544: dq = (252 << 7) >> 13 = 3
      {1000, 1, 16},    // e 12672, d 998, log 1273 - 136 >= 261: large; dq = 31360 >> 11 = 15
      {-1000, 2, -15},  // y 648, d -1003: large negative; dq = -(18304 >> 10) = -17
  };
  for (const auto& s : steps) {
    EXPECT_EQ(Adpcm2Encode(enc, s.in), s.code) << s.in;
    EXPECT_EQ(Adpcm2Decode(dec, s.code), s.out) << s.in;
  }
  Adpcm2Record want = Fresh();
  want.sr1 = -8;
  want.sr2 = 8;
  want.a1 = 191;
  want.a2 = 132;
  for (auto& b : want.b) b = 64;
  const int16_t dq[6] = {32, 32, 32, 3, 15, -17};
  std::memcpy(want.dq, dq, sizeof dq);
  want.dms = 220;
  want.dml = 223;
  want.ap = 91;
  want.yu = 1066;
  want.td = 0;
  want.p1 = -15;
  want.p2 = 16;
  want.yl = 35754;
  EXPECT_EQ(0, std::memcmp(&dec, &want, sizeof want));
  EXPECT_EQ(0, std::memcmp(&enc, &want, sizeof want));
}

TEST(Adpcm2, PacksEightCodesPerWordEarliestHighest) {
  State s;
  RU_DEVIZ_EncReset(s.get(), RU_DEVIZ_MODE_ADPCM2);
  const int16_t pcm[8] = {0, 1000, -1000, 0, 0, 0, 0, 0};
  Frame f;
  ASSERT_EQ(RU_DEVIZ_EncodeFrame(s.get(), pcm, f.words(), 8), 0u);
  ASSERT_EQ(f.length(), 1u);
  Adpcm2Record r = Fresh();
  unsigned word = 0;
  for (int16_t v : pcm) word = (word << 2) | Adpcm2Encode(r, v);
  EXPECT_EQ(f.payload()[0] | (f.payload()[1] << 8), word);
  EXPECT_EQ(word >> 10, 0b000110u);  // codes 0, 1, 2 in bits 15-10
}

// The encoder runs the decoder's adaptation: both records stay equal frame after frame,
// for speech and for full-scale noise (which must also stay free of overflow).
TEST(Adpcm2, EncoderAndDecoderStatesStayEqual) {
  for (const auto& pcm : {SpeechLike(480 * 200, 16384, 31), FullScaleRandom(480 * 200, 32)}) {
    State enc, dec;
    RU_DEVIZ_EncReset(enc.get(), RU_DEVIZ_MODE_ADPCM2);
    RU_DEVIZ_DecReset(dec.get(), RU_DEVIZ_MODE_ADPCM2);
    for (size_t off = 0; off < pcm.size(); off += 480) {
      Frame f;
      ASSERT_EQ(RU_DEVIZ_EncodeFrame(enc.get(), &pcm[off], f.words(), 480), 0u);
      int16_t out[RU_DEVIZ_MAX_DECODE_SAMPLES];
      uint16_t n = 0;
      ASSERT_EQ(RU_DEVIZ_DecodeFrame(dec.get(), f.words(), out, &n), 0u);
      ASSERT_EQ(n, 480);
      ASSERT_EQ(0, std::memcmp(enc.bytes, dec.bytes, sizeof(Adpcm2Record))) << "after sample " << off;
    }
  }
}

}  // namespace
}  // namespace kq::voice::test
