// Frame header, mode table and state-record access shared by the voice coders.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "kqvoice.h"
#include "platform/le_bytes.h"

namespace kq::voice {

constexpr size_t kHeaderBytes = 4;
// The largest payload a frame can announce (255 words).
constexpr size_t kMaxPayloadBytes = 2 * 255;

enum class Family { kNone, kG711, kIma, kG726, kAdpcm2 };

struct ModeInfo {
  Family family = Family::kNone;
  uint8_t bits = 0;        // code size of the ADPCM families
  bool alternate = false;  // swapped byte pairs (G.711), MSB packing (G.726)
  bool ulaw = false;       // G.711 µ-law rather than A-law
};

// What a coder mode is; family kNone for anything that is not an encoder/decoder mode.
constexpr ModeInfo DescribeMode(int mode) {
  switch (mode) {
    case RU_DEVIZ_MODE_ALAW:
      return {Family::kG711, 8, false, false};
    case RU_DEVIZ_MODE_ULAW:
      return {Family::kG711, 8, false, true};
    case RU_DEVIZ_MODE_ALAW_SWAPPED:
      return {Family::kG711, 8, true, false};
    case RU_DEVIZ_MODE_ULAW_SWAPPED:
      return {Family::kG711, 8, true, true};
    case RU_DEVIZ_MODE_IMA:
    case RU_DEVIZ_MODE_IMA_FIRST:
    case RU_DEVIZ_MODE_IMA_CODES:
      return {Family::kIma, 4, false, false};
    case RU_DEVIZ_MODE_G726_16:
    case RU_DEVIZ_MODE_G726_24:
    case RU_DEVIZ_MODE_G726_32:
    case RU_DEVIZ_MODE_G726_40:
      return {Family::kG726, static_cast<uint8_t>(mode - RU_DEVIZ_MODE_G726_16 + 2), false, false};
    case RU_DEVIZ_MODE_G726_16_MSB:
    case RU_DEVIZ_MODE_G726_24_MSB:
    case RU_DEVIZ_MODE_G726_32_MSB:
    case RU_DEVIZ_MODE_G726_40_MSB:
      return {Family::kG726, static_cast<uint8_t>(mode - RU_DEVIZ_MODE_G726_16_MSB + 2), true, false};
    case RU_DEVIZ_MODE_ADPCM2:
      return {Family::kAdpcm2, 2, false, false};
    default:
      return {};
  }
}

// State records live in caller memory of any alignment: they are copied in and out.
inline int16_t LoadMode(const void* state) {
  int16_t mode;
  std::memcpy(&mode, state, sizeof mode);
  return mode;
}

inline void StoreMode(void* state, int16_t mode) { std::memcpy(state, &mode, sizeof mode); }

template <class Record>
Record LoadRecord(const void* state) {
  Record r;
  std::memcpy(&r, state, sizeof r);
  return r;
}

template <class Record>
void StoreRecord(void* state, const Record& r) {
  std::memcpy(state, &r, sizeof r);
}

// Bits 8-9 of the little-endian type word.
inline unsigned FrameType(const uint8_t* frame) { return frame[1] & 3u; }
inline unsigned FrameWords(const uint8_t* frame) { return frame[2]; }

inline void WriteHeader(uint8_t* frame, size_t words) {
  frame[0] = 0x00;
  frame[1] = 0x01;
  frame[2] = static_cast<uint8_t>(words);
  frame[3] = 0;
}

}  // namespace kq::voice
