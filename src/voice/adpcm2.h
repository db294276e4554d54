// The library's own 16 kbit/s ADPCM: 2-bit codes with G.726-like adaptation, working on
// the 16-bit samples themselves, eight codes per little-endian payload word.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kq::voice {

// The coder state as it sits in the caller's record (52 bytes with the mode word).
struct Adpcm2Record {
  int16_t wMode;
  int16_t sr1, sr2;  // half the last two reconstructed samples
  int16_t a1, a2;
  int16_t b[6];   // b1..b6
  int16_t dq[6];  // dq6, dq5, ..., dq1: the quantised differences, newest last
  int16_t dms, dml, ap, yu, td;
  int16_t p1, p2;  // the last two partial signals
  int32_t yl;
};
static_assert(sizeof(Adpcm2Record) == 52);
static_assert(offsetof(Adpcm2Record, yl) == 48);

void Adpcm2Reset(Adpcm2Record& r);

// One sample to its code; the state moves on exactly as the decoder's does.
unsigned Adpcm2Encode(Adpcm2Record& r, int16_t sample);
int16_t Adpcm2Decode(Adpcm2Record& r, unsigned code);

// Codes all n samples and writes floor(n / 8) words; returns the word count.
size_t Adpcm2EncodeFrame(Adpcm2Record& r, const int16_t* pcm, int n, uint8_t* payload);
// Decodes 8 codes per word; returns the sample count.
unsigned Adpcm2DecodeFrame(Adpcm2Record& r, const uint8_t* payload, unsigned words, int16_t* pcm);

}  // namespace kq::voice
