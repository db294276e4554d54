#include "audio/pcm8_codec.h"
#include "platform/le_bytes.h"

namespace kq {

CAudioCodec5kp::CAudioCodec5kp() : CAudioCodec(KQ_FRAME_AUDIO_PCM8, kPcm16Format, kPcm8Limits) {}

int32_t CAudioCodec5kp::Decode(const uint8_t* in, uint32_t inLen, uint8_t* out, uint32_t* outLen) {
  if (!in || inLen == 0 || inLen > kMaxInput) return kAudioBadInput;
  if (!out && !bWavePlaying) return kAudioNothingToDo;
  dwOutSize = 2 * inLen;
  if (!EnsureOutBuf()) return kAudioNoMemory;
  if (InputOverlapsOutBuf(in, inLen)) return kAudioOverlap;
  // A full 4096-byte frame is refused, as it always was: callers send at most 4095.
  if (inLen == kMaxInput) return kAudioNoOutput;
  for (uint32_t i = 0; i < inLen; ++i)
    WriteLe16(pOutBuf.get() + 2 * i, static_cast<uint16_t>(static_cast<int8_t>(in[i]) * 256));
  return FinishDecode(out, outLen);
}

}  // namespace kq
