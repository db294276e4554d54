// G.711 A-law: the device plays the stream's bytes as they are; Decode expands them to
// 16-bit PCM only for the caller's copy.
#pragma once

#include "audio/audio_codec.h"

namespace kq {

class CAudioCodecAlaw final : public CAudioCodec {
 public:
  static constexpr uint32_t kMaxInput = 4096;
  CAudioCodecAlaw();
  int32_t Decode(const uint8_t* in, uint32_t inLen, uint8_t* out, uint32_t* outLen) override;
};

// Writes count little-endian 16-bit samples to dst from count A-law bytes at src; 0
// (nothing written) for a count of 0, a null pointer, or overlapping buffers.
uint32_t AlawToLinear(uint8_t* dst, const uint8_t* src, uint32_t count);

}  // namespace kq
