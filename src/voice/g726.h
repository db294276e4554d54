// G.726 ADPCM at 16, 24, 32 and 40 kbit/s (2 to 5 bits per sample), 16-bit linear PCM
// in and out, with the frame payload packings of the voice library.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kq::voice {

// The coder state as it sits in the caller's record after the mode word: 32-bit words
// holding the standard's variables (the values stay in the ranges G.726 gives them).
struct G726Record {
  int16_t wMode;
  int16_t wPad;
  int32_t format;  // 0: 16-bit linear PCM, the only format of this library
  int32_t bits;    // code size, 2..5
  int32_t dms, dml, ap;
  int32_t b[6];
  int32_t a[2];
  int32_t pk[2];  // signs of the last two partial signals
  int32_t dq[6];  // quantised differences, in the standard's floating format
  int32_t sr[2];  // reconstructed signals, in the standard's floating format
  int32_t td;
  int32_t yl, yu;
};
static_assert(sizeof(G726Record) == 108);

void G726Reset(G726Record& r, int bits);

// The code size comes from the mode (2..5).
// Codes the largest even count not above n (n <= 481) and packs the codes, LSB first or
// MSB first; returns the payload words, floor(count * bits / 16). Writes at most
// kMaxG726PayloadBytes bytes to payload (the last byte may hold a partial code).
constexpr size_t kMaxG726PayloadBytes = 2 * 150 + 2;
size_t G726EncodeFrame(G726Record& r, int bits, const int16_t* pcm, int n, uint8_t* payload, bool msb_first);

// Decodes floor(16 * words / bits) codes. With msb_first the payload is first rewritten
// in place to the LSB-first packing (when it holds a whole number of codes). Returns the
// sample count.
unsigned G726DecodeFrame(G726Record& r, int bits, uint8_t* payload, unsigned words, int16_t* pcm, bool msb_first);

// Rewrites the codes of a payload from one packing to the other; false (and nothing
// changed) when its bits are not a whole number of codes.
bool G726Repack(uint8_t* payload, unsigned words, int bits, bool to_msb_first);

}  // namespace kq::voice
