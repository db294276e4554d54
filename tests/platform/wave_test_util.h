// Helpers of the tests that play into a real sound device: waiting for sound that keeps the
// real clock's pace, and the ALSA device named for a test and put back after it.
#pragma once

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

namespace kq::test {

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
