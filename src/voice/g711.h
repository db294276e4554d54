// G.711 A-law and µ-law sample coding.
#pragma once

#include <array>
#include <cstdint>

namespace kq::voice {

uint8_t AlawEncode(int16_t sample);
// µ-law codes 14 bits: the two low bits of the sample do not matter.
uint8_t UlawEncode(int16_t sample);

// Expansion of every code to the middle of its interval, scaled to 16 bits.
extern const std::array<int16_t, 256> kAlawToLinear;
extern const std::array<int16_t, 256> kUlawToLinear;

}  // namespace kq::voice
