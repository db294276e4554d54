// A-law: the device gets the stream's bytes; the caller gets exact G.711 PCM.
#include <gtest/gtest.h>

// spandsp's headers need its base types first.
#include <spandsp/telephony.h>

#include <spandsp/bit_operations.h>
#include <spandsp/g711.h>

#include "audio/alaw_codec.h"
#include "audio/audio_test_util.h"

namespace kq::test {
namespace {

// All 256 codes go through one call and are checked against spandsp. The four literals pin the
// quietest and loudest values by hand; codes that differ only in the top bit, such as 0xD5 and
// 0x55, decode to opposite signs.
TEST(AlawToLinear, EveryCodeMatchesG711) {
  uint8_t codes[256];
  for (int i = 0; i < 256; ++i) codes[i] = static_cast<uint8_t>(i);
  uint8_t pcm[512];
  ASSERT_EQ(AlawToLinear(pcm, codes, 256), 1u);
  const std::vector<int16_t> got = Samples({pcm, pcm + 512});
  for (int i = 0; i < 256; ++i) EXPECT_EQ(got[i], alaw_to_linear(static_cast<uint8_t>(i))) << i;
  EXPECT_EQ(got[0xD5], 8);
  EXPECT_EQ(got[0x55], -8);
  EXPECT_EQ(got[0xAA], 32256);
  EXPECT_EQ(got[0x2A], -32256);
}

TEST(AlawToLinear, RefusesEmptyNullAndOverlappingBuffers) {
  uint8_t buf[64] = {};
  EXPECT_EQ(AlawToLinear(buf, buf + 32, 0), 0u);
  EXPECT_EQ(AlawToLinear(nullptr, buf, 4), 0u);
  EXPECT_EQ(AlawToLinear(buf, buf + 7, 4), 0u);  // 8 output bytes reach the input
  // Four codes make 8 output bytes, so this input starts just past the output: ranges that touch
  // are accepted.
  EXPECT_EQ(AlawToLinear(buf, buf + 8, 4), 1u);
}

TEST_F(CodecTest, AlawDecodeResults) {
  CodecPtr c = MakeCodec(KQ_FRAME_AUDIO_ALAW);
  // Code 0xD5 decodes to 8, the sample expected throughout a successful row. Both buffers hold one
  // code more than the longest frame, so the too-long row is refused for its input length, not for
  // lack of room.
  std::vector<uint8_t> in(4097, 0xD5), out(8194);
  struct {
    const char* what;
    uint32_t inLen;
    uint32_t outLen;
    int32_t want;
    uint32_t wantLen;
  } cases[] = {
      {"largest frame", 4096, 8192, kAudioDone, 8192},
      {"too long", 4097, 8194, kAudioBadInput, 8194},
      {"small frame", 10, 8194, kAudioDone, 20},
      {"room short by one byte after a smaller call", 100, 199, kAudioOutputTooSmall, 199},
  };
  for (const auto& k : cases) {
    // The length is the room on entry and the bytes written on success (10 codes give 20); a
    // refusal leaves it unchanged.
    uint32_t outLen = k.outLen;
    // Refilled for each row, so that output from an earlier row cannot pass for this one's.
    std::fill(out.begin(), out.end(), 0xEE);
    EXPECT_EQ(c->Decode(in.data(), k.inLen, out.data(), &outLen), k.want) << k.what;
    EXPECT_EQ(outLen, k.wantLen) << k.what;
    if (k.want == kAudioDone)
      EXPECT_EQ(Samples({out.begin(), out.begin() + outLen}), std::vector<int16_t>(outLen / 2, 8)) << k.what;
    else
      EXPECT_EQ(out[0], 0xEE) << k.what;  // nothing copied
  }
}

// While playing, the bytes go to the device undecoded, also when the caller's copy fails.
TEST_F(CodecTest, AlawPlaysTheStreamBytesAsTheyAre) {
  CodecPtr c = Playing(KQ_FRAME_AUDIO_ALAW);
  std::vector<uint8_t> in(2560);
  for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<uint8_t>(i * 7);
  uint8_t small[4];
  uint32_t smallLen = sizeof small;
  // 1280 codes need 2560 bytes of room, not 4.
  EXPECT_EQ(c->Decode(in.data(), 1280, small, &smallLen), kAudioOutputTooSmall);
  EXPECT_EQ(c->Decode(in.data() + 1280, 1280, nullptr, nullptr), kAudioDone);
  c->AudioFeederStep();
  sink.Complete(sink.Queued());
  // The expected bytes start with the refused call's input, so that call must have queued it.
  EXPECT_EQ(sink.Captured(), std::vector<uint8_t>(in.begin(), in.begin() + 4 * kRingChunk));
}

}  // namespace
}  // namespace kq::test
