// The in-place transcoder.
#include <gtest/gtest.h>

#include <cstring>

#include "voice/voice_signals.h"

namespace kq::voice::test {
namespace {

// Drives the transcoder through its reset and then frame by frame, each Frame being rewritten in
// place. One state holds both the source decoder and the target encoder, so a stream needs one
// reset and then its frames in order. Results are checked against fixed bytes, against a separate
// decode and re-encode, or against a copy taken before the call.
TEST(Transcode, ResetAndFrameChecks) {
  State s;
  std::memset(s.bytes, 0x11, sizeof s.bytes);
  EXPECT_EQ(RU_DEVIZ_TransCodeReset(s.get(), 101), RU_DEVIZ_E_TRANS_MODE);
  EXPECT_EQ(RU_DEVIZ_TransCodeReset(s.get(), 1), RU_DEVIZ_E_TRANS_MODE);
  for (uint8_t b : s.bytes) ASSERT_EQ(b, 0x11) << "a refused reset changed the state";
  Frame f;
  f.SetHeader(0x0100, 40);
  EXPECT_EQ(RU_DEVIZ_TransCodeFrame(s.get(), f.words()), RU_DEVIZ_E_TRANS_MODE);  // first word 0x1111
  EXPECT_EQ(RU_DEVIZ_TransCodeReset(nullptr, 97), RU_DEVIZ_E_TRANS_NULL_STATE);
  EXPECT_EQ(RU_DEVIZ_TransCodeFrame(nullptr, f.words()), RU_DEVIZ_E_TRANS_NULL_STATE);
  EXPECT_EQ(RU_DEVIZ_TransCodeFrame(s.get(), nullptr), RU_DEVIZ_E_NULL_INPUT);
  ASSERT_EQ(RU_DEVIZ_TransCodeReset(s.get(), 100), 0u);
  EXPECT_EQ(std::memcmp(s.bytes, "\x04\x00", 2), 0);
  // 0x44 is 68, the source mode that 100 decodes; the 4 at the start of the state is the mode it
  // encodes to.
  EXPECT_EQ(std::memcmp(s.bytes + RU_DEVIZ_TRANSCODE_DECODER_OFFSET, "\x44\x00", 2), 0);
}

TEST(Transcode, SwappedG711PairsComeBackInByteOrder) {
  for (uint16_t mode : {97, 98}) {
    State s;
    ASSERT_EQ(RU_DEVIZ_TransCodeReset(s.get(), mode), 0u);
    Frame f;
    f.SetHeader(0x0100, 40);
    for (int k = 0; k < 80; ++k) f.payload()[k] = static_cast<uint8_t>(k + 1);
    // A guard just past the 40 words (80 bytes) of payload, to catch a swap that runs on too far.
    f.payload()[80] = 0xEE;
    ASSERT_EQ(RU_DEVIZ_TransCodeFrame(s.get(), f.words()), 0u);
    EXPECT_EQ(f.bytes[0], 0x00);
    EXPECT_EQ(f.bytes[1], 0x01);
    EXPECT_EQ(f.bytes[2], 40);
    // k ^ 1 names the other byte of the pair: position 0 now holds 2 and position 1 holds 1.
    for (int k = 0; k < 80; ++k) ASSERT_EQ(f.payload()[k], (k ^ 1) + 1);
    EXPECT_EQ(f.payload()[80], 0xEE);
  }
}

// 99 and 100: the transcoded stream decodes like the source stream re-encoded.
TEST(Transcode, AdpcmStreamsBecomeTheirTargetModes) {
  struct Case {
    uint16_t trans, source, target;
    int16_t samples;
    // Mode 99 makes frames grow from 80 words to 82, while 100 keeps 160 two-bit codes in 20
    // words.
    unsigned target_words;
  } cases[] = {{99, 67, 3, 320, 82}, {100, 68, 4, 160, 20}};
  for (const auto& c : cases) {
    const auto pcm = SpeechLike(static_cast<size_t>(c.samples) * 30, 16384, 41);
    State t, src_enc, src_dec, ref_enc;
    ASSERT_EQ(RU_DEVIZ_TransCodeReset(t.get(), c.trans), 0u);
    RU_DEVIZ_EncReset(src_enc.get(), c.source);
    RU_DEVIZ_DecReset(src_dec.get(), c.source);
    RU_DEVIZ_EncReset(ref_enc.get(), c.target);
    for (size_t off = 0; off < pcm.size(); off += c.samples) {
      Frame f, expected;
      ASSERT_EQ(RU_DEVIZ_EncodeFrame(src_enc.get(), &pcm[off], f.words(), c.samples), 0u);
      int16_t mid[RU_DEVIZ_MAX_DECODE_SAMPLES];
      uint16_t n = 0;
      // Must come before the transcoding call, which overwrites the source codes in f.
      ASSERT_EQ(RU_DEVIZ_DecodeFrame(src_dec.get(), f.words(), mid, &n), 0u);
      ASSERT_EQ(RU_DEVIZ_EncodeFrame(ref_enc.get(), mid, expected.words(), static_cast<int16_t>(n)), 0u);
      ASSERT_EQ(RU_DEVIZ_TransCodeFrame(t.get(), f.words()), 0u);
      ASSERT_EQ(f.length(), c.target_words);
      // The 4 bytes added are the header, so type and length are compared too.
      ASSERT_EQ(0, std::memcmp(f.bytes, expected.bytes, 4 + 2 * c.target_words)) << c.trans << " at " << off;
    }
  }
}

// Frames the decoder refuses, and codes-only frames of more samples than the encoder
// takes, come back as they were.
TEST(Transcode, FramesThatCannotBeConvertedAreLeftAlone) {
  struct Case {
    uint16_t trans;
    uint16_t type;
    // At two samples a byte, 121 words in mode 67 stand for 484 samples.
    uint8_t words;
  } cases[] = {{99, 0x0200, 80}, {100, 0x0000, 20}, {99, 0x0100, 121}, {99, 0x0100, 122}, {100, 0x0100, 21}};
  for (const auto& c : cases) {
    State t;
    ASSERT_EQ(RU_DEVIZ_TransCodeReset(t.get(), c.trans), 0u);
    Frame f;
    f.SetHeader(c.type, c.words);
    for (unsigned k = 0; k < 2u * c.words; ++k) f.payload()[k] = static_cast<uint8_t>(k * 7);
    Frame before = f;
    // The return is 0 here as well, so only the unchanged bytes show that nothing was converted.
    EXPECT_EQ(RU_DEVIZ_TransCodeFrame(t.get(), f.words()), 0u);
    EXPECT_EQ(0, std::memcmp(f.bytes, before.bytes, sizeof f.bytes)) << c.trans << " words " << int(c.words);
  }
}

}  // namespace
}  // namespace kq::voice::test
