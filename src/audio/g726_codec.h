// G.726 at 16 kbit/s: each audio frame opens with one voice frame of the voice library
// (mode 4), which the library decodes. Its decoder state lives as long as the codec.
#pragma once

#include "audio/audio_codec.h"

namespace kq {

class CAudioCodecG726 final : public CAudioCodec {
 public:
  static constexpr uint32_t kMaxInput = 1024;
  static constexpr uint16_t kVoiceMode = 4;
  CAudioCodecG726();
  int32_t Decode(const uint8_t* in, uint32_t inLen, uint8_t* out, uint32_t* outLen) override;

 private:
  alignas(8) uint8_t abyVoiceState[128] = {};
};

}  // namespace kq
