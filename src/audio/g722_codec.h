// G.722 at 48 kbit/s: 3 stream bytes carry 4 code pairs and decode to 8 samples. The
// decoder state lives as long as the codec: Stop and Flush do not reset it.
#pragma once

#include <memory>

#include "audio/audio_codec.h"
#include "audio/g722_decoder.h"

namespace kq {

class CAudioCodecG722 final : public CAudioCodec {
 public:
  static constexpr uint32_t kMaxInput = 1536;
  // Null when the decoder state cannot be allocated.
  static CAudioCodecG722* Create();
  int32_t Decode(const uint8_t* in, uint32_t inLen, uint8_t* out, uint32_t* outLen) override;

 private:
  explicit CAudioCodecG722(std::unique_ptr<G722State> state);
  std::unique_ptr<G722State> pG722State;
};

}  // namespace kq
