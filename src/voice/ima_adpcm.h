// IMA (DVI) 4-bit ADPCM, one sample at a time.
#pragma once

#include <cstdint>

namespace kq::voice {

constexpr int kImaMaxIndex = 88;

struct ImaState {
  int16_t predicted = 0;
  uint8_t index = 0;  // 0..88
};

uint8_t ImaEncode(ImaState& s, int16_t sample);
int16_t ImaDecode(ImaState& s, uint8_t code);

}  // namespace kq::voice
