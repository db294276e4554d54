#include "player/player.h"

#include <cstring>
#include <new>

#include "audio/audio_codec.h"
#include "demux/demux.h"
#include "player/host_callback.h"
#include "player/input_source.h"
#include "player/play_control.h"
#include "player/video_decoder.h"
#include "player/video_render.h"

namespace kq {

// The renderer holder receives `this` while the members declared after it (queues, callbacks,
// control lock) do not exist yet, so its constructor must do no more than keep the pointer.
CPlayer::CPlayer()
    : pPulse(AcquireSharedPulse()),
      pVideoDecoder(std::make_unique<CVideoDecoder>()),
      pVideoRender(std::make_unique<CVideoRender>(this)) {}

namespace {

// The steps the file and stream opens share once the source is open.
void FinishOpen(CPlayer* player, CInputX* input, uint32_t openMode) {
  player->dwStreamOpenMode = openMode;
  player->dwAudioType = input->pStreamInfo->dwAudioType;
  player->dwStreamType = input->pStreamInfo->dwStreamType;
  {
    std::lock_guard l(player->csAudio);
    if (!player->pAudioCodec) player->pAudioCodec.reset(AudioCodec_create(player->dwAudioType));
  }
  if (!player->hPulseEvent) {
    player->hPulseEvent = std::make_unique<plat::Event>(true);
    if (player->pPulse && player->pPulse->Object()) player->pPulse->Object()->AddEvent(player->hPulseEvent.get());
  }
  // Set last, and left alone when an open fails before FinishOpen.
  player->pInput = input;
}

// Opens the port's source of type Input with open(Input*): 1, or 0 with no source left.
template <class Input, class Open>
int OpenSource(CPlayer* player, std::unique_ptr<Input>& source, uint32_t openMode, Open&& open) {
  if (!source && !(source = std::unique_ptr<Input>(new (std::nothrow) Input))) return 0;
  if (!open(source.get())) {
    source.reset();
    return 0;
  }
  FinishOpen(player, source.get(), openMode);
  return 1;
}

// What both closes release once the player is stopped; `source` is the port's source.
template <class Input>
void ReleasePort(CPlayer* player, std::unique_ptr<Input>& source) {
  if (player->hPulseEvent) {
    // The event leaves the pulse before it is destroyed; otherwise the pulse would keep a pointer
    // to a freed event.
    if (player->pPulse && player->pPulse->Object()) player->pPulse->Object()->RemoveEvent(player->hPulseEvent.get());
    player->hPulseEvent.reset();
  }
  {
    std::lock_guard l(player->csAudio);
    player->pAudioCodec.reset();
  }
  player->pVideoDecoder->Close();
  player->pVideoRender->CloseDisplay();
  player->pInput = nullptr;
  source.reset();
  std::lock_guard l(player->csPictures);
  // PlayerStop has already emptied the reverse list.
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
  // Goes after both releases, which still need the pulse to unregister the event.
  pPulse.reset();
}

int OpenPlayerFile(CPlayer* player, const wchar_t* path) {
  if (!path || !*path) return 0;
  return OpenSource(player, player->pInputFile, 0, [&](CInputFile* in) { return in->InputFileOpen(path); });
}

int OpenPlayerFilePrefixed(CPlayer* player, const char* path, const HeaderPrefix* prefix) {
  if (!path || !*path) return 0;
  return OpenSource(player, player->pInputFile, 0,
                    [&](CInputFile* in) { return in->InputFileOpenPrefixed(path, prefix); });
}

int OpenPlayerStreamPrefixed(CPlayer* player, const uint8_t* header, uint32_t length, const HeaderPrefix* prefix) {
  // Before any thread of the player runs: no lock (the opener holds the port table's).
  player->stBitRate.Clear();
  if (!header) return 0;
  return OpenSource(player, player->pInputStream, 1,
                    [&](CInputStream* in) { return in->InputStreamOpenPrefixed(header, length, prefix); });
}

int OpenPlayerStream(CPlayer* player, const uint8_t* header, uint32_t length) {
  return OpenPlayerStreamPrefixed(player, header, length, nullptr);
}

bool PlayerClosable(const CPlayer* player, bool fileClose) {
  // Modes 1 and 2 both count as stream ports: with mode 2, the stream close matches and the file
  // close is refused.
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
