/*
 * Decodes whole 3-byte groups of G.722 into the base class's output buffer, which FinishDecode
 * then plays and copies out.
 */
#include "audio/g722_codec.h"

#include <new>

namespace kq {

CAudioCodecG722::CAudioCodecG722(std::unique_ptr<G722State> state)
    : CAudioCodec(KQ_FRAME_AUDIO_G722, kPcm16Format, kSpeechLimits), pG722State(std::move(state)) {}

CAudioCodecG722* CAudioCodecG722::Create() {
  std::unique_ptr<G722State> state(new (std::nothrow) G722State);
  if (!state) return nullptr;
  // Plain new leaves the state uninitialised; the first decode needs cleared history and nonzero
  // scale factors.
  G722Reset(state.get());
  return new (std::nothrow) CAudioCodecG722(std::move(state));
}

int32_t CAudioCodecG722::Decode(const uint8_t* in, uint32_t inLen, uint8_t* out, uint32_t* outLen) {
  if (!in || inLen == 0 || inLen > kMaxInput) return kAudioBadInput;
  if (!out && !bWavePlaying) return kAudioNothingToDo;
  if (inLen % 3 != 0) return kAudioNotMultipleOf3;
  // Three bytes give 8 two-byte samples, so the largest input, 1536, exactly fills the 8192-byte
  // buffer.
  dwOutSize = 16 * inLen / 3;
  if (!EnsureOutBuf()) return kAudioNoMemory;
  if (InputOverlapsOutBuf(in, inLen)) return kAudioOverlap;
  if (G722DecodeFrame(pOutBuf.get(), pG722State.get(), in, 8 * inLen / 3) == 0) return kAudioNoOutput;
  return FinishDecode(out, outLen);
}

}  // namespace kq
