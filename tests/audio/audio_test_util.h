// Helpers of the audio tests: codecs over the hand-completed sink, fed and stepped by hand.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "audio/audio_codec.h"
#include "g722_pairs.h"
#include "platform/wave/wave_out.h"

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

// Waits in real time for another thread to get somewhere (sound that plays at its own pace
// on the real clock), looking every millisecond; a minute without it is a hang.
template <class Pred>
bool Eventually(Pred pred) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Puts the ALSA device name back as it was.
class AlsaDeviceGuard {
 public:
  AlsaDeviceGuard() {
    const char* old = std::getenv("KQ_ALSA_DEVICE");
    had_ = old != nullptr;
    if (old) saved_ = old;
  }
  ~AlsaDeviceGuard() {
    if (had_)
      setenv("KQ_ALSA_DEVICE", saved_.c_str(), 1);
    else
      unsetenv("KQ_ALSA_DEVICE");
  }
  AlsaDeviceGuard(const AlsaDeviceGuard&) = delete;
  AlsaDeviceGuard& operator=(const AlsaDeviceGuard&) = delete;

 private:
  std::string saved_;
  bool had_ = false;
};

}  // namespace kq::test
