#include "player/player_sound.h"

#include <mutex>

#include "audio/audio_codec.h"
#include "player/play_speed.h"
#include "player/player.h"

namespace kq {

// csAudio is held around every call on the codec, but never across a host callback (the
// sound block goes to the decode callback after it is released), so these never wait for
// the host.

uint32_t PlayerOpenSound(CPlayer* player) {
  std::lock_guard l(player->csAudio);
  if (!player->pAudioCodec) player->pAudioCodec.reset(AudioCodec_create(player->dwAudioType));
  CAudioCodec* codec = AudioCodec_check(player->pAudioCodec.get());
  if (!codec) return 0;
  const uint32_t r = codec->Play();
  if (r) {
    SetSoundAllowed(player, true);
    player->bDecodeAudio = 1;
    player->bSoundOn = 1;
  }
  return r;
}

uint32_t PlayerCloseSound(CPlayer* player) {
  // Before the lock: a decode pass already past its test may still decode one frame.
  SetSoundAllowed(player, false);
  player->bDecodeAudio = 0;
  player->bSoundOn = 0;
  std::lock_guard l(player->csAudio);
  if (CAudioCodec* codec = AudioCodec_check(player->pAudioCodec.get())) codec->Stop();
  return 1;
}

uint32_t PlayerSetVolume(CPlayer* player, uint32_t volume) {
  std::lock_guard l(player->csAudio);
  CAudioCodec* codec = AudioCodec_check(player->pAudioCodec.get());
  return codec ? codec->SetVolume(static_cast<uint16_t>(volume & 0xFFFF)) : 0;
}

uint32_t PlayerGetVolume(CPlayer* player) {
  std::lock_guard l(player->csAudio);
  CAudioCodec* codec = AudioCodec_check(player->pAudioCodec.get());
  return codec ? codec->GetVolume() & 0xFFFFu : 0;
}

}  // namespace kq
