// G.711 modes against spandsp's companders over every 16-bit input and every code.
#include <gtest/gtest.h>

extern "C" {
#include <spandsp.h>
}

#include <vector>

#include "voice/voice_signals.h"

namespace kq::voice::test {
namespace {

struct G711Case {
  uint16_t mode;
  bool ulaw;
  bool swapped;
};

class G711Reference : public ::testing::TestWithParam<G711Case> {};

uint8_t Reference(const G711Case& c, int16_t s) {
  // The µ-law coder works on 14 bits: the reference sees the sample with its low bits cleared.
  return c.ulaw ? linear_to_ulaw(s & ~3) : linear_to_alaw(s);
}

TEST_P(G711Reference, EveryInputAndEveryCode) {
  const G711Case c = GetParam();
  State enc, dec;
  ASSERT_EQ(RU_DEVIZ_EncReset(enc.get(), c.mode), 0u);
  ASSERT_EQ(RU_DEVIZ_DecReset(dec.get(), c.mode), 0u);
  std::vector<int16_t> all(65536 + 480 - 65536 % 480);
  for (size_t i = 0; i < all.size(); ++i) all[i] = static_cast<int16_t>(i - 32768);
  for (size_t off = 0; off < all.size(); off += 480) {
    Frame f;
    ASSERT_EQ(RU_DEVIZ_EncodeFrame(enc.get(), &all[off], f.words(), 480), 0u);
    ASSERT_EQ(f.length(), 240u);
    for (size_t k = 0; k < 480; ++k)
      ASSERT_EQ(f.payload()[c.swapped ? k ^ 1 : k], Reference(c, all[off + k])) << "sample " << all[off + k];
  }
  // Decode tables: one frame per code pattern, every code at both byte positions.
  Frame f;
  f.SetHeader(0x0100, 240);
  for (int base = 0; base < 256; base += 240) {
    for (int k = 0; k < 480; ++k) f.payload()[k] = static_cast<uint8_t>(base + k / 2);
    int16_t pcm[RU_DEVIZ_MAX_DECODE_SAMPLES];
    uint16_t n = 0;
    ASSERT_EQ(RU_DEVIZ_DecodeFrame(dec.get(), f.words(), pcm, &n), 0u);
    ASSERT_EQ(n, 480);
    for (int k = 0; k < 480; ++k) {
      const uint8_t code = f.payload()[c.swapped ? k ^ 1 : k];
      ASSERT_EQ(pcm[k], c.ulaw ? ulaw_to_linear(code) : alaw_to_linear(code)) << "code " << int(code);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(AllModes, G711Reference,
                         ::testing::Values(G711Case{1, false, false}, G711Case{2, true, false},
                                           G711Case{65, false, true}, G711Case{66, true, true}),
                         [](const auto& info) { return "Mode" + std::to_string(info.param.mode); });

}  // namespace
}  // namespace kq::voice::test
