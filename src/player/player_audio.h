// The player's calls into the audio codecs, by handle; a handle is accepted only while its
// codec lives. Until the codecs are part of the module, no codec is ever created and a
// port plays without sound.
#pragma once

#include <cstdint>

namespace kq {

class CAudioCodec;

// A codec for the id, or null for an id no codec serves.
CAudioCodec* CreateAudioCodec(uint32_t codecId);
bool AudioCodecValid(CAudioCodec* codec);
void DestroyAudioCodec(CAudioCodec* codec);
// Decodes one frame into `out` (capacity *outLen, decoded size written back): 0 on success.
uint32_t DecodeAudio(CAudioCodec* codec, const uint8_t* in, uint32_t inLen, uint8_t* out, uint32_t* outLen);
void PlayAudio(CAudioCodec* codec);

}  // namespace kq
