#pragma once
// G.711 A-law for the audio chunks of written streams, and a test tone to code.
#include <cstdint>
#include <vector>

namespace kq::mux {

uint8_t LinearToALaw(int16_t sample);
// `count` samples at 8000 Hz of a 440 Hz tone starting at sample `first`, A-law coded.
std::vector<uint8_t> ALawTone(uint64_t first, uint32_t count);

}  // namespace kq::mux
