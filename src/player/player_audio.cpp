/*
 * The same five functions are compiled in one of two forms, depending on whether the codec header
 * is found at build time: plain forwards to the AudioCodec_ calls, or versions that create no
 * codec and accept no handle.
 */
#include "player/player_audio.h"

#if __has_include("audio/audio_codec.h")
#include "audio/audio_codec.h"

namespace kq {

CAudioCodec* CreateAudioCodec(uint32_t codecId) { return AudioCodec_create(codecId); }
bool AudioCodecValid(CAudioCodec* codec) { return AudioCodec_check(codec) != nullptr; }
void DestroyAudioCodec(CAudioCodec* codec) { AudioCodec_destroy(codec); }
uint32_t DecodeAudio(CAudioCodec* codec, const uint8_t* in, uint32_t inLen, uint8_t* out, uint32_t* outLen) {
  return AudioCodec_decode(codec, in, inLen, out, outLen);
}
void PlayAudio(CAudioCodec* codec) { AudioCodec_play(codec); }

}  // namespace kq

#else

namespace kq {

CAudioCodec* CreateAudioCodec(uint32_t) { return nullptr; }
bool AudioCodecValid(CAudioCodec*) { return false; }
void DestroyAudioCodec(CAudioCodec*) {}
// Nonzero means failure, so callers don't take the untouched `out` for sound.
uint32_t DecodeAudio(CAudioCodec*, const uint8_t*, uint32_t, uint8_t*, uint32_t*) { return 1; }
void PlayAudio(CAudioCodec*) {}

}  // namespace kq

#endif
