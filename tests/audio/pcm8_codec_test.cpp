// Signed 8-bit PCM widened to 16 bits.
#include <gtest/gtest.h>

#include "audio/audio_test_util.h"

namespace kq::test {
namespace {

TEST_F(CodecTest, Pcm8BytesBecomeHighBytes) {
  CodecPtr c = MakeCodec(KQ_FRAME_AUDIO_PCM8);
  const uint8_t in[4] = {0x7F, 0x80, 0xFF, 0x00};
  uint8_t out[8];
  uint32_t outLen = sizeof out;
  ASSERT_EQ(c->Decode(in, 4, out, &outLen), kAudioDone);
  EXPECT_EQ(outLen, 8u);
  // Each byte is multiplied by 256 with its sign kept: 0x7F gives 127 * 256 = 32512, 0xFF gives -1
  // * 256 = -256.
  EXPECT_EQ(Samples({out, out + 8}), (std::vector<int16_t>{32512, -32768, -256, 0}));
}

TEST_F(CodecTest, Pcm8LengthLimits) {
  CodecPtr c = MakeCodec(KQ_FRAME_AUDIO_PCM8);
  // The output has room for 2 * 4097 bytes, so no refusal in the table comes from a short buffer.
  std::vector<uint8_t> in(4097, 1), out(8194);
  struct {
    uint32_t inLen;
    int32_t want;
  } cases[] = {{1, kAudioDone}, {4095, kAudioDone}, {4096, kAudioNoOutput}, {4097, kAudioBadInput}};
  for (const auto& k : cases) {
    uint32_t outLen = static_cast<uint32_t>(out.size());
    EXPECT_EQ(c->Decode(in.data(), k.inLen, out.data(), &outLen), k.want) << k.inLen;
    if (k.want == kAudioDone) {
      EXPECT_EQ(outLen, 2 * k.inLen);
    }
  }
  // Five bytes need 10; with room for 9 the call is refused and outLen keeps its value.
  uint32_t outLen = 9;
  EXPECT_EQ(c->Decode(in.data(), 5, out.data(), &outLen), kAudioOutputTooSmall);
  EXPECT_EQ(outLen, 9u);
}

// What reaches the device is the widened PCM, once 400 ms are buffered.
TEST_F(CodecTest, Pcm8PlaysWidenedSamplesAfter400ms) {
  CodecPtr c = Playing(KQ_FRAME_AUDIO_PCM8);
  std::vector<uint8_t> in(3200);
  for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<uint8_t>(i);
  Feed(*c, in);
  c->AudioFeederStep();
  EXPECT_EQ(sink.Writes(), 0u);
  // The 3200 bytes made 6400 in the ring, 400 ms at 16000 bytes a second, which only reaches the
  // threshold; one more sample passes it. That sample lies beyond the ten chunks compared below.
  Feed(*c, {0x42});
  c->AudioFeederStep();
  sink.Complete(sink.Queued());
  const std::vector<int16_t> got = Samples(sink.Captured());
  ASSERT_EQ(got.size(), 10 * kRingChunk / 2);
  // The cast restores the sign: byte 200 is -56 and plays as -14336.
  for (size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], static_cast<int8_t>(in[i]) * 256) << i;
}

}  // namespace
}  // namespace kq::test
