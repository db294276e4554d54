#include "player/player.h"

#include <cstring>
#include <new>

#include "demux/demux.h"
#include "player/frame_pipeline.h"
#include "player/input_source.h"
#include "player/play_control.h"
#include "audio/audio_codec.h"
#include "player/video_decoder.h"
#include "player/video_render.h"

namespace kq {

CPlayer::CPlayer() : pPulse(AcquireSharedPulse()) {}


namespace {
thread_local const HostCallbackScope* t_innermostCallback = nullptr;
}

HostCallbackScope::HostCallbackScope(const CPlayer* player) : player_(player), outer_(t_innermostCallback) {
  t_innermostCallback = this;
}

HostCallbackScope::~HostCallbackScope() { t_innermostCallback = outer_; }

bool HostCallbackScope::Inside(const CPlayer* player) {
  for (const HostCallbackScope* s = t_innermostCallback; s; s = s->outer_)
    if (s->player_ == player) return true;
  return false;
}

void CreatePlayerParts(CPlayer* player) {
  if (!player->pVideoDecoder) player->pVideoDecoder = new (std::nothrow) CVideoDecoder;
  if (!player->pVideoRender.load()) player->pVideoRender = new (std::nothrow) CVideoRender(player);
}

void DestroyVideoDecoder(CVideoDecoder* decoder) {
  if (!decoder) return;
  decoder->Close();
  delete decoder;
}

void DestroyVideoRender(CVideoRender* render) { delete render; }

namespace {

// The steps the file and stream opens share once the source is open.
void FinishOpen(CPlayer* player, CInputX* input, uint32_t openMode) {
  CreatePlayerParts(player);
  player->dwStreamOpenMode = openMode;
  player->dwAudioType = input->pStreamInfo->dwAudioType;
  player->dwStreamType = input->pStreamInfo->dwStreamType;
  {
    std::lock_guard l(player->csAudio);
    if (!player->pAudioCodec) player->pAudioCodec = AudioCodec_create(player->dwAudioType);
  }
  if (!player->hPulseEvent) {
    player->hPulseEvent = std::make_unique<plat::Event>(true);
    if (player->pPulse && player->pPulse->Object()) player->pPulse->Object()->AddEvent(player->hPulseEvent.get());
  }
  player->pInput = input;
}

template <class Open>
int OpenFileWith(CPlayer* player, Open&& open) {
  if (!player->pInputFile && !(player->pInputFile = new (std::nothrow) CInputFile)) return 0;
  if (!open(player->pInputFile)) {
    delete player->pInputFile;
    player->pInputFile = nullptr;
    return 0;
  }
  FinishOpen(player, player->pInputFile, 0);
  return 1;
}

// What both closes release once the player is stopped; `input` is the port's source.
template <class Input>
void ReleasePort(CPlayer* player, Input*& input) {
  if (player->hPulseEvent) {
    if (player->pPulse && player->pPulse->Object()) player->pPulse->Object()->RemoveEvent(player->hPulseEvent.get());
    player->hPulseEvent.reset();
  }
  {
    std::lock_guard l(player->csAudio);
    if (AudioCodec_check(player->pAudioCodec)) AudioCodec_destroy(player->pAudioCodec);
    player->pAudioCodec = nullptr;
  }
  DestroyVideoDecoder(player->pVideoDecoder);
  player->pVideoDecoder = nullptr;
  DestroyVideoRender(player->pVideoRender.exchange(nullptr));
  delete input;
  input = nullptr;
  player->pInput = nullptr;
  std::lock_guard l(player->csPictures);
  ClearPictureList(player->lstPictures);
  player->SetCurPicture(DecodedPicture{});
}

}  // namespace

CPlayer::~CPlayer() {
  PlayerStop(this);
  bDecCbEnabled = 0;
  // Both, whatever the kind of port: a player whose open failed half-way, or whose close
  // already ran, finds little or nothing left to release.
  ReleasePort(this, pInputFile);
  ReleasePort(this, pInputStream);
  pPulse.reset();
}

int OpenPlayerFile(CPlayer* player, const wchar_t* path) {
  if (!path || !*path) return 0;
  return OpenFileWith(player, [&](CInputFile* in) { return in->InputFileOpen(path); });
}

int OpenPlayerFilePrefixed(CPlayer* player, const char* path, const HeaderPrefix* prefix) {
  if (!path || !*path) return 0;
  return OpenFileWith(player, [&](CInputFile* in) { return in->InputFileOpenPrefixed(path, prefix); });
}

int OpenPlayerStreamPrefixed(CPlayer* player, const uint8_t* header, uint32_t length, const HeaderPrefix* prefix) {
  // Before any thread of the player runs: no lock (the opener holds the port table's).
  player->stBitRate.Clear();
  if (!header) return 0;
  if (!player->pInputStream && !(player->pInputStream = new (std::nothrow) CInputStream)) return 0;
  if (!player->pInputStream->InputStreamOpenPrefixed(header, length, prefix)) {
    delete player->pInputStream;
    player->pInputStream = nullptr;
    return 0;
  }
  FinishOpen(player, player->pInputStream, 1);
  return 1;
}

int OpenPlayerStream(CPlayer* player, const uint8_t* header, uint32_t length) {
  return OpenPlayerStreamPrefixed(player, header, length, nullptr);
}

bool PlayerClosable(const CPlayer* player, bool fileClose) {
  return (player->dwStreamOpenMode == 0) == fileClose && !HostCallbackScope::Inside(player);
}

int ClosePlayerFile(CPlayer* player) {
  if (!PlayerClosable(player, true)) return 0;
  PlayerStop(player);
  player->bDecCbEnabled = 0;
  ReleasePort(player, player->pInputFile);
  return 1;
}

int ClosePlayerStream(CPlayer* player) {
  if (!PlayerClosable(player, false)) return 0;
  player->bDecCbEnabled = 0;
  PlayerStop(player);
  ReleasePort(player, player->pInputStream);
  return 1;
}

int PlayerGetFileHead(CPlayer* player, uint8_t* buffer, uint32_t* size) {
  if (!player->pInput) return 0;
  return GetFileHead(player->pInput, buffer, size);
}

}  // namespace kq
