#include "audio/g726_codec.h"

#include <cstring>

#include "kqvoice.h"
#include "platform/le_bytes.h"

namespace kq {

namespace {
constexpr uint32_t kVoiceHeader = 4;
// A frame's payload length is one byte of 16-bit words.
constexpr uint32_t kMaxVoiceFrame = kVoiceHeader + 2 * 255;
}  // namespace

static_assert(RU_DEVIZ_STATE_SIZE <= 128, "the codec reserves 128 bytes for the voice state");

CAudioCodecG726::CAudioCodecG726() : CAudioCodec(KQ_FRAME_AUDIO_G726, kPcm16Format, kSpeechLimits) {
  RU_DEVIZ_DecReset(abyVoiceState, kVoiceMode);
}

int32_t CAudioCodecG726::Decode(const uint8_t* in, uint32_t inLen, uint8_t* out, uint32_t* outLen) {
  if (!in || inLen == 0 || inLen > kMaxInput) return kAudioBadInput;
  if (!out && !bWavePlaying) return kAudioNothingToDo;
  dwOutSize = 8 * inLen;
  if (!EnsureOutBuf()) return kAudioNoMemory;
  if (InputOverlapsOutBuf(in, inLen)) return kAudioOverlap;
  // The library reads as much payload as the frame's header announces: a header that
  // claims more than the input holds is refused rather than read past.
  if (inLen < kVoiceHeader) return kAudioNoOutput;
  const uint32_t frameLen = kVoiceHeader + 2 * uint32_t{in[2]};
  if (frameLen > inLen) return kAudioNoOutput;
  uint16_t frame[kMaxVoiceFrame / 2];
  std::memcpy(frame, in, frameLen);
  int16_t pcm[RU_DEVIZ_MAX_DECODE_SAMPLES];
  uint16_t count = 0;
  RU_DEVIZ_DecodeFrame(abyVoiceState, frame, pcm, &count);
  if (count == 0 || count > RU_DEVIZ_MAX_DECODE_SAMPLES) return kAudioNoOutput;
  dwOutSize = 2u * count;
  for (uint32_t i = 0; i < count; ++i) WriteLe16(pOutBuf.get() + 2 * i, static_cast<uint16_t>(pcm[i]));
  return FinishDecode(out, outLen);
}

}  // namespace kq
