// Deterministic test signals and frame helpers for the voice coder tests.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "kqvoice.h"

namespace kq::voice::test {

// Speech-like: a few drifting partials under a syllable-rate envelope plus a little
// noise, peaking at `peak` (16384 is -6 dBFS).
inline std::vector<int16_t> SpeechLike(size_t n, double peak, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> noise(-1.0, 1.0);
  std::vector<int16_t> out(n);
  const double f[3] = {180.0 + seed % 50, 730.0, 2300.0};
  double phase[3] = {0, 0, 0};
  for (size_t i = 0; i < n; ++i) {
    const double t = static_cast<double>(i) / 8000.0;
    const double env = 0.5 + 0.5 * std::sin(2 * M_PI * 3.7 * t) * std::sin(2 * M_PI * 0.9 * t + 1.0);
    double v = 0;
    for (int k = 0; k < 3; ++k) {
      const double fk = f[k] * (1.0 + 0.08 * std::sin(2 * M_PI * (0.5 + k) * t));
      phase[k] += 2 * M_PI * fk / 8000.0;
      v += std::sin(phase[k]) / (1 << k);
    }
    v = env * (v / 1.75) * 0.92 + 0.08 * noise(rng);
    out[i] = static_cast<int16_t>(std::lround(v * peak));
  }
  return out;
}

inline std::vector<int16_t> FullScaleRandom(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> d(-32768, 32767);
  std::vector<int16_t> out(n);
  for (auto& s : out) s = static_cast<int16_t>(d(rng));
  return out;
}

// A frame buffer big enough for anything a coder writes or reads, with its header set.
struct Frame {
  alignas(2) uint8_t bytes[4 + 2 * 255 + 8] = {};
  uint16_t* words() { return reinterpret_cast<uint16_t*>(bytes); }
  unsigned length() const { return bytes[2]; }
  uint8_t* payload() { return bytes + 4; }
  void SetHeader(uint16_t type, uint8_t length) {
    bytes[0] = static_cast<uint8_t>(type);
    bytes[1] = static_cast<uint8_t>(type >> 8);
    bytes[2] = length;
    bytes[3] = 0;
  }
};

struct State {
  alignas(8) uint8_t bytes[RU_DEVIZ_TRANSCODE_STATE_SIZE + 16] = {};
  void* get() { return bytes; }
};

}  // namespace kq::voice::test
