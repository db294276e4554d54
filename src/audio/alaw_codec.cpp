/*
 * Turns A-law sound into 16-bit PCM. Without an output buffer, Decode only queues the raw bytes
 * for playing; with one, it also converts them in the codec's own buffer and copies the result to
 * the caller.
 */
#include "audio/alaw_codec.h"
#include "platform/le_bytes.h"

namespace kq {

namespace {
constexpr plat::WaveFormatEx kAlawFormat{plat::kWaveFormatAlaw, 1, 8000, 8000, 1, 8, 0};
}

CAudioCodecAlaw::CAudioCodecAlaw() : CAudioCodec(KQ_FRAME_AUDIO_ALAW, kAlawFormat, kSpeechLimits) {}

uint32_t AlawToLinear(uint8_t* dst, const uint8_t* src, uint32_t count) {
  // Each byte becomes two, so writing over the source would destroy samples not yet read.
  if (count == 0 || !dst || !src || Overlaps(src, count, dst, 2 * size_t{count})) return 0;
  for (uint32_t i = 0; i < count; ++i) WriteLe16(dst + 2 * i, static_cast<uint16_t>(plat::AlawToPcm16(src[i])));
  return 1;
}

int32_t CAudioCodecAlaw::Decode(const uint8_t* in, uint32_t inLen, uint8_t* out, uint32_t* outLen) {
  if (!in || inLen == 0 || inLen > kMaxInput) return kAudioBadInput;
  if (!out) {
    if (!bWavePlaying) return kAudioNothingToDo;
    AudioRingWrite(in, inLen);
    return kAudioDone;
  }
  // The sound is queued before the caller's buffer is looked at: a copy that fails
  // still plays.
  AudioRingWrite(in, inLen);
  // For 160 input bytes the caller needs room for 320.
  if (!outLen || *outLen < 2 * inLen) return kAudioOutputTooSmall;
  dwOutSize = 2 * inLen;
  if (!EnsureOutBuf()) return kAudioNoMemory;
  if (OutOverlapsOutBuf(out)) return kAudioOverlap;
  if (!AlawToLinear(pOutBuf.get(), in, inLen)) return kAudioNoOutput;
  return CopyOut(out, outLen);
}

}  // namespace kq
