/*
 * Codes each sample as sign, segment and mantissa, and makes a tone by running computed sine
 * samples through that coder.
 */
#include "kqmux/alaw.h"

#include <cmath>

namespace kq::mux {

uint8_t LinearToALaw(int16_t sample) {
  // 13-bit magnitude, segment = position of the leading bit, four mantissa bits behind it.
  int v = sample >> 3;
  uint8_t sign = 0x80;
  if (v < 0) {
    sign = 0;
    v = -v - 1;
  }
  if (v > 0xFFF) v = 0xFFF;
  // Example: sample 1000 gives v = 125, segment 2 and mantissa 15, so code 0x2F, which leaves as
  // 0xFA.
  uint8_t code;
  if (v < 32) {
    code = static_cast<uint8_t>(v >> 1);
  } else {
    int seg = 1;
    while ((v >> (seg + 4)) > 1) ++seg;
    code = static_cast<uint8_t>(seg << 4 | ((v >> seg) & 0x0F));
  }
  return static_cast<uint8_t>((code | sign) ^ 0x55);
}

std::vector<uint8_t> ALawTone(uint64_t first, uint32_t count) {
  std::vector<uint8_t> out(count);
  for (uint32_t i = 0; i < count; ++i) {
    const double t = static_cast<double>(first + i) / 8000.0;
    out[i] = LinearToALaw(static_cast<int16_t>(8000.0 * std::sin(2 * M_PI * 440.0 * t)));
  }
  return out;
}

}  // namespace kq::mux
