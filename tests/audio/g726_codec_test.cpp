// G.726: voice frames of mode 4, decoded by the voice library with one state for the
// codec's life.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "audio/audio_test_util.h"
#include "audio/g726_codec.h"
#include "kqvoice.h"

namespace kq::test {
namespace {

// A frame of n samples of a tone, from an encoder whose state runs on across calls.
class Encoder {
 public:
  // With this mode a sample takes 2 bits, so 80 samples become 10 payload words behind a 4-byte
  // header, 24 bytes in all.
  Encoder() { RU_DEVIZ_EncReset(state_, 4); }
  std::vector<uint8_t> Frame(int16_t n) {
    std::vector<int16_t> pcm(n);
    for (auto& s : pcm) {
      // The two tones peak at 9000 + 3000 = 12000, inside int16_t, and t_ runs on from frame to
      // frame, so the signal has no jump where one frame ends.
      s = static_cast<int16_t>(9000 * std::sin(t_ * 0.31) + 3000 * std::sin(t_ * 0.047));
      ++t_;
    }
    uint16_t frame[RU_DEVIZ_MAX_FRAME_BYTES / 2];
    EXPECT_EQ(RU_DEVIZ_EncodeFrame(state_, pcm.data(), frame, n), 0u);
    const uint8_t* b = reinterpret_cast<const uint8_t*>(frame);
    // Byte 2 counts the 16-bit payload words: 60 of them give 4 + 120 = 124 bytes, and the unused
    // rest of the buffer is left out.
    return {b, b + 4 + 2 * b[2]};
  }

 private:
  alignas(8) uint8_t state_[RU_DEVIZ_STATE_SIZE];
  int t_ = 0;
};

// What the library itself makes of a frame sequence, state carried.
class Reference {
 public:
  Reference() { RU_DEVIZ_DecReset(state_, 4); }
  std::vector<int16_t> Decode(std::vector<uint8_t> frame) {
    int16_t pcm[RU_DEVIZ_MAX_DECODE_SAMPLES];
    uint16_t n = 0;
    // This advances state_, so each frame must come here exactly once and in the codec's order, or
    // the two outputs drift apart.
    RU_DEVIZ_DecodeFrame(state_, reinterpret_cast<const uint16_t*>(frame.data()), pcm, &n);
    return {pcm, pcm + n};
  }

 private:
  alignas(8) uint8_t state_[RU_DEVIZ_STATE_SIZE];
};

// Decodes from an exact-size heap copy, so that a read past the input is caught.
int32_t DecodeExact(CAudioCodec& c, const std::vector<uint8_t>& in, std::vector<uint8_t>* out) {
  std::unique_ptr<uint8_t[]> copy(new uint8_t[in.size()]);
  std::copy(in.begin(), in.end(), copy.get());
  out->assign(kOutBufSize, 0xEE);
  uint32_t outLen = kOutBufSize;
  const int32_t r = c.Decode(copy.get(), static_cast<uint32_t>(in.size()), out->data(), &outLen);
  // A refused call leaves an empty vector, so the callers' size checks see 0 whatever outLen
  // holds.
  out->resize(r == kAudioDone ? outLen : 0);
  return r;
}

TEST_F(CodecTest, G726DecodesAsTheVoiceLibraryDoes) {
  Encoder enc;
  Reference ref;
  CodecPtr c = MakeCodec(KQ_FRAME_AUDIO_G726);
  // One codec takes all these lengths, 10 to 60 words in mixed order, so that state lost between
  // frames can show in the next comparison.
  for (int16_t n : {80, 160, 480, 240, 400, 80, 320}) {
    const std::vector<uint8_t> frame = enc.Frame(n);
    std::vector<uint8_t> out;
    ASSERT_EQ(DecodeExact(*c, frame, &out), kAudioDone) << n;
    EXPECT_EQ(Samples(out), ref.Decode(frame)) << n;
    EXPECT_EQ(out.size(), 2u * n);
  }
}

TEST_F(CodecTest, G726FrameRules) {
  Encoder enc;
  const std::vector<uint8_t> ten = enc.Frame(80), sixty = enc.Frame(480);
  std::vector<uint8_t> eleven = ten;
  eleven[2] = 11;
  // The eleventh word is really present (26 bytes), so it is the count itself that gets refused.
  eleven.insert(eleven.end(), {0, 0});
  std::vector<uint8_t> wrongType = ten;
  wrongType[1] = 0x02;
  std::vector<uint8_t> claimsMore = ten;
  claimsMore[2] = 20;  // 44 bytes announced, 24 given
  std::vector<uint8_t> trailing = ten;
  trailing.insert(trailing.end(), 500, 0x5A);
  struct {
    const char* what;
    std::vector<uint8_t> in;
    int32_t want;
    size_t outBytes;
  } cases[] = {
      {"10 words", ten, kAudioDone, 160},
      {"60 words", sixty, kAudioDone, 960},
      {"bytes after the payload are ignored", trailing, kAudioDone, 160},
      {"11 words", eleven, kAudioNoOutput, 0},
      {"type word without frame type 1", wrongType, kAudioNoOutput, 0},
      {"header claims more than the input holds", claimsMore, kAudioNoOutput, 0},
      {"shorter than a header", {0x00, 0x01, 10}, kAudioNoOutput, 0},
      {"1025 bytes", std::vector<uint8_t>(1025), kAudioBadInput, 0},
  };
  for (const auto& k : cases) {
    CodecPtr c = MakeCodec(KQ_FRAME_AUDIO_G726);
    std::vector<uint8_t> out;
    EXPECT_EQ(DecodeExact(*c, k.in, &out), k.want) << k.what;
    EXPECT_EQ(out.size(), k.outBytes) << k.what;
  }
}

// Two frames in one call: the first alone is decoded and played.
TEST_F(CodecTest, G726PlaysOnlyTheFirstFrameOfACall) {
  Encoder enc;
  Reference ref;
  CodecPtr c = Playing(KQ_FRAME_AUDIO_G726);
  std::vector<int16_t> want;
  for (int i = 0; i < 4; ++i) {
    std::vector<uint8_t> two = enc.Frame(480);
    // The reference sees only the first frame, while enc moves on over both. A codec that also
    // decoded the second would carry a different state into the next round's comparison.
    const std::vector<int16_t> first = ref.Decode(two);
    want.insert(want.end(), first.begin(), first.end());
    const std::vector<uint8_t> second = enc.Frame(480);
    two.insert(two.end(), second.begin(), second.end());
    std::vector<uint8_t> out;
    ASSERT_EQ(DecodeExact(*c, two, &out), kAudioDone);
    EXPECT_EQ(Samples(out), first);
    c->AudioFeederStep();
    // Emptying the queue each round keeps the feeder from skipping chunks because the device lags.
    sink.Complete(sink.Queued());
  }
  const std::vector<int16_t> got = Samples(sink.Captured());
  // Four first frames of 960 bytes make 3840, six whole chunks. The size is checked first because
  // std::equal would pass on an empty capture.
  ASSERT_EQ(got.size(), 6 * kRingChunk / 2);
  EXPECT_TRUE(std::equal(got.begin(), got.end(), want.begin()));
}

}  // namespace
}  // namespace kq::test
