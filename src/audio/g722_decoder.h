// The G.722 sub-band ADPCM decoder at 48 kbit/s (4-bit lower-band codes, 2-bit
// higher-band codes), with the receive QMF. Names follow the blocks of the standard.
#pragma once

#include <cstdint>

namespace kq {

// One sub-band's ADPCM decoder state.
struct G722Band {
  int16_t s;     // predicted signal value
  int32_t sz;    // zero-predictor part of it, at full width
  int16_t r[3];  // reconstructed signals, r[0] the newest
  int16_t a[3];  // pole-predictor coefficients a1, a2 (a[0] unused)
  int16_t p[3];  // signs of the partially reconstructed signals (-1 below zero, else 0),
                 // p[0] the newest: the predictor reads nothing else of them
  int16_t d[7];  // quantised difference signals, d[0] the newest
  int16_t b[7];  // zero-predictor coefficients b1..b6 (b[0] unused)
  int16_t nb;    // log scale factor
  int16_t det;   // quantiser scale factor
};

struct G722State {
  G722Band band[2];  // lower, higher
  int16_t xd[12];    // receive QMF: difference of the sub-band signals, xd[0] the newest
  int16_t xs[12];    // receive QMF: their sum
};

// The reset state of the standard.
void G722Reset(G722State* state);

int16_t G722DecodeLowBand(G722State* state, uint32_t code4);
int16_t G722DecodeHighBand(G722State* state, uint32_t code2);
// Two output samples from one pair of sub-band samples.
void G722ReceiveQmf(G722State* state, int16_t rl, int16_t rh, int16_t* first, int16_t* second);

// Decodes ceil(samples / 8) groups of 3 bytes (4 code pairs each) into little-endian
// 16-bit samples at out; returns 2 * samples. The caller sizes both buffers. The result
// and the state it leaves are those of the three steps above applied pair by pair.
uint32_t G722DecodeFrame(uint8_t* out, G722State* state, const uint8_t* in, uint32_t samples);

}  // namespace kq
