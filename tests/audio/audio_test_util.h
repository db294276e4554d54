// Helpers of the audio tests: codecs over the hand-completed sink, fed and stepped by hand.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "audio/audio_codec.h"
#include "audio/g722_pairs.h"
#include "platform/wave/wave_out.h"
#include "platform/wave_test_util.h"

namespace kq::test {

struct CodecDeleter {
  void operator()(CAudioCodec* c) const { AudioCodec_destroy(c); }
};
using CodecPtr = std::unique_ptr<CAudioCodec, CodecDeleter>;

inline CodecPtr MakeCodec(uint32_t id) { return CodecPtr(AudioCodec_create(id)); }

// A codec on the test sink whose feeder the test steps.
class CodecTest : public ::testing::Test {
 protected:
  CodecPtr Playing(uint32_t id) {
    CodecPtr c = MakeCodec(id);
    c->SetManualFeederForTest(true);
    EXPECT_EQ(c->Play(), 1u);
    return c;
  }
  // Plays bytes without asking for a copy.
  static void Feed(CAudioCodec& c, const std::vector<uint8_t>& bytes) {
    ASSERT_EQ(c.Decode(bytes.data(), static_cast<uint32_t>(bytes.size()), nullptr, nullptr), kAudioDone);
  }
  plat::WaveTestSink sink;
};

inline std::vector<int16_t> Samples(const std::vector<uint8_t>& le) {
  std::vector<int16_t> s(le.size() / 2);
  for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<int16_t>(le[2 * i] | (le[2 * i + 1] << 8));
  return s;
}

}  // namespace kq::test
