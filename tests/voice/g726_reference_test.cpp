// G.726 modes against spandsp's G.726 (linear coding): right packing for modes 4-7,
// left packing for 36-39, encoding and decoding over many consecutive frames.
#include <gtest/gtest.h>

extern "C" {
#include <spandsp.h>
}

#include <algorithm>
#include <memory>
#include <vector>

#include "voice/voice_signals.h"

namespace kq::voice::test {
namespace {

constexpr int kFrameSamples = 160;  // a whole number of bytes at every rate

struct G726Case {
  uint16_t mode;
  int bit_rate;
  int packing;
};

class G726Reference : public ::testing::TestWithParam<G726Case> {
 protected:
  using SpanState = std::unique_ptr<g726_state_t, int (*)(g726_state_t*)>;
  SpanState Span() {
    return SpanState(g726_init(nullptr, GetParam().bit_rate, G726_ENCODING_LINEAR, GetParam().packing), g726_free);
  }
};

// Encodes `pcm` frame by frame with both coders and decodes spandsp's bytes with both
// decoders; returns the two decoders' outputs.
void RunBoth(const G726Case& c, const std::vector<int16_t>& pcm, g726_state_t* span_enc, g726_state_t* span_dec,
             std::vector<int16_t>& ours_out, std::vector<int16_t>& span_out) {
  State enc, dec;
  ASSERT_EQ(RU_DEVIZ_EncReset(enc.get(), c.mode), 0u);
  ASSERT_EQ(RU_DEVIZ_DecReset(dec.get(), c.mode), 0u);
  const size_t payload_bytes = kFrameSamples * (c.bit_rate / 8000) / 8;
  for (size_t off = 0; off + kFrameSamples <= pcm.size(); off += kFrameSamples) {
    Frame f;
    ASSERT_EQ(RU_DEVIZ_EncodeFrame(enc.get(), pcm.data() + off, f.words(), kFrameSamples), 0u);
    ASSERT_EQ(f.length() * 2u, payload_bytes);

    uint8_t span_bytes[kFrameSamples];
    ASSERT_EQ(g726_encode(span_enc, span_bytes, pcm.data() + off, kFrameSamples), static_cast<int>(payload_bytes));
    ASSERT_EQ(0, std::memcmp(f.payload(), span_bytes, payload_bytes)) << "encoded frame at sample " << off;

    int16_t ours[RU_DEVIZ_MAX_DECODE_SAMPLES];
    uint16_t count = 0;
    ASSERT_EQ(RU_DEVIZ_DecodeFrame(dec.get(), f.words(), ours, &count), 0u);
    ASSERT_EQ(count, kFrameSamples);
    int16_t theirs[kFrameSamples];
    ASSERT_EQ(g726_decode(span_dec, theirs, span_bytes, static_cast<int>(payload_bytes)), kFrameSamples);
    ours_out.insert(ours_out.end(), ours, ours + kFrameSamples);
    span_out.insert(span_out.end(), theirs, theirs + kFrameSamples);
  }
}

TEST_P(G726Reference, SpeechLikeSignalsAreBitExact) {
  for (uint32_t seed : {1u, 2u, 3u}) {
    for (double peak : {16384.0, 4000.0, 300.0}) {
      auto enc = Span();
      auto dec = Span();
      std::vector<int16_t> ours, theirs;
      RunBoth(GetParam(), SpeechLike(kFrameSamples * 150, peak, seed), enc.get(), dec.get(), ours, theirs);
      ASSERT_FALSE(HasFatalFailure());
      ASSERT_EQ(ours, theirs) << "seed " << seed << " peak " << peak;
    }
  }
}

// At full scale the reconstruction can leave the 14-bit range: spandsp's output wraps
// there, ours stays at the rail. Everything else, and every code, is the same.
TEST_P(G726Reference, FullScaleLimitsWhereTheReferenceWraps) {
  std::vector<int16_t> square(kFrameSamples * 40);
  for (size_t i = 0; i < square.size(); ++i) square[i] = (i / 23) % 2 ? -32768 : 32767;
  size_t limited = 0;
  for (const auto& pcm : {square, FullScaleRandom(kFrameSamples * 40, 7)}) {
    auto enc = Span();
    auto dec = Span();
    std::vector<int16_t> ours, theirs;
    RunBoth(GetParam(), pcm, enc.get(), dec.get(), ours, theirs);
    ASSERT_FALSE(HasFatalFailure());
    for (size_t i = 0; i < ours.size(); ++i) {
      if (ours[i] == theirs[i]) continue;
      ASSERT_TRUE(ours[i] == 32764 || ours[i] == -32768) << "sample " << i << ": " << ours[i];
      // Where they differ the reference wrapped: its sign is the other one.
      ASSERT_NE(ours[i] < 0, theirs[i] < 0) << "sample " << i;
      ++limited;
    }
  }
  EXPECT_GT(limited, 0u) << "the signals no longer reach the case this test is about";
}

INSTANTIATE_TEST_SUITE_P(
    AllRates, G726Reference,
    ::testing::Values(G726Case{4, 16000, G726_PACKING_RIGHT}, G726Case{5, 24000, G726_PACKING_RIGHT},
                      G726Case{6, 32000, G726_PACKING_RIGHT}, G726Case{7, 40000, G726_PACKING_RIGHT},
                      G726Case{36, 16000, G726_PACKING_LEFT}, G726Case{37, 24000, G726_PACKING_LEFT},
                      G726Case{38, 32000, G726_PACKING_LEFT}, G726Case{39, 40000, G726_PACKING_LEFT}),
    [](const auto& info) { return "Mode" + std::to_string(info.param.mode); });

}  // namespace
}  // namespace kq::voice::test
