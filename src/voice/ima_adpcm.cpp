/*
 * Codes 16-bit samples into 4-bit codes and back, one per call. The encoder picks a code from the
 * gap between sample and prediction, then runs the same reconstruction as the decoder. Two states
 * that start equal therefore stay equal while every code is decoded once and in order.
 */
#include "voice/ima_adpcm.h"

#include <algorithm>

namespace kq::voice {

namespace {

constexpr int16_t kStepSize[kImaMaxIndex + 1] = {
    7,    8,     9,     10,    11,    12,    13,    14,    16,    17,    19,    21,    23,    25,   28,
    31,   34,    37,    41,    45,    50,    55,    60,    66,    73,    80,    88,    97,    107,  118,
    130,  143,   157,   173,   190,   209,   230,   253,   279,   307,   337,   371,   408,   449,  494,
    544,  598,   658,   724,   796,   876,   963,   1060,  1166,  1282,  1411,  1552,  1707,  1878, 2066,
    2272, 2499,  2749,  3024,  3327,  3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845, 8630,
    9493, 10442, 11487, 12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};

constexpr int8_t kIndexAdjust[8] = {-1, -1, -1, -1, 2, 4, 6, 8};

// The reconstruction both directions share: predicted value and index move by the code.
inline int16_t Apply(ImaState& s, int step, int code) {
  int diff = step >> 3;
  if (code & 4) diff += step;
  if (code & 2) diff += step >> 1;
  if (code & 1) diff += step >> 2;
  const int p = (code & 8) ? s.predicted - diff : s.predicted + diff;
  s.predicted = static_cast<int16_t>(std::clamp(p, -32768, 32767));
  // Codes 0 to 3 move one table entry down, 4 to 7 move 2 to 8 up; the sign bit plays no part.
  s.index = static_cast<uint8_t>(std::clamp(s.index + kIndexAdjust[code & 7], 0, kImaMaxIndex));
  return s.predicted;
}

}  // namespace

uint8_t ImaEncode(ImaState& s, int16_t sample) {
  const int step = kStepSize[std::min<int>(s.index, kImaMaxIndex)];
  int d = sample - s.predicted;
  int code = 0;
  if (d < 0) {
    code = 8;
    d = -d;
  }
  // With step 16 and a gap of 22 this sets 4 and leaves 6, the next test fails, the last sets 1;
  // Apply then rebuilds 2 + 16 + 4 = 22.
  if (d >= step) {
    code |= 4;
    d -= step;
  }
  if (d >= step >> 1) {
    code |= 2;
    d -= step >> 1;
  }
  if (d >= step >> 2) code |= 1;
  Apply(s, step, code);
  return static_cast<uint8_t>(code);
}

int16_t ImaDecode(ImaState& s, uint8_t code) {
  return Apply(s, kStepSize[std::min<int>(s.index, kImaMaxIndex)], code & 0x0F);
}

}  // namespace kq::voice
