// Signed 8-bit PCM, widened to 16 bits; it buffers more than the speech codecs before
// it starts.
#pragma once

#include "audio/audio_codec.h"

namespace kq {

class CAudioCodec5kp final : public CAudioCodec {
 public:
  static constexpr uint32_t kMaxInput = 4096;
  CAudioCodec5kp();
  int32_t Decode(const uint8_t* in, uint32_t inLen, uint8_t* out, uint32_t* outLen) override;
};

}  // namespace kq
