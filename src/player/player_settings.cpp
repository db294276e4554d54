/*
 * Turns each host setting into a small change on the player, by one of three routes. Callbacks and
 * their user words go through UpdateCallbacks, so a thread copying them gets a matching set; plain
 * options are stored in atomics that the play threads reread; the rest is handed to the renderer,
 * the decoder holder or the file's index. Range checks come before the hand-over, so a refused
 * call changes nothing. PlayerResetSourceBuffer is the exception that may wait, since it enters
 * the demultiplexer under csDemux.
 */
#include "player/player_settings.h"

#include <mutex>

#include "demux/demux.h"
#include "player/host_callback.h"
#include "player/input_source.h"
#include "player/player.h"
#include "player/port_waits.h"
#include "player/video_decoder.h"
#include "player/video_render.h"

namespace kq {

namespace {

constexpr uint32_t kMaxColorValue = 127;

// The index gets this wrapper along with the host's function. `context` is the player given at
// registration, and the scope marks the thread as inside its callback while fn runs, which is what
// ControlCall tests before it refuses.
void CallAsPortCallback(void* context, IndexInfoCallBack fn, uint32_t key, uintptr_t user) {
  HostCallbackScope scope(static_cast<const CPlayer*>(context));
  fn(key, user);
}

}  // namespace

void PlayerSetDisplayCallBack(CPlayer* player, DisplayCallBack fn) {
  player->UpdateCallbacks([&](PlayerCallbacks& cb) { cb.pfnDisplay = fn; });
}

void PlayerSetDisplayCallBack2(CPlayer* player, DisplayCallBack2 fn) {
  player->UpdateCallbacks([&](PlayerCallbacks& cb) { cb.pfnDisplay2 = fn; });
}

void PlayerSetParseCallBack(CPlayer* player, ParseCallBack fn, uintptr_t user, uintptr_t user2) {
  player->UpdateCallbacks([&](PlayerCallbacks& cb) {
    cb.pfnParse = fn;
    cb.dwParseUser = user;
    cb.dwParseUser2 = user2;
  });
}

void PlayerSetParseCallBackEx(CPlayer* player, ParseCallBackEx fn, uintptr_t user) {
  player->UpdateCallbacks([&](PlayerCallbacks& cb) {
    cb.pfnParseEx = fn;
    cb.dwParseExUser = user;
  });
}

void PlayerSetSourceBufferCB(CPlayer* player, SourceBufferCallBack fn, uintptr_t user, uintptr_t user2) {
  player->UpdateCallbacks([&](PlayerCallbacks& cb) {
    cb.pfnSourceBuffer = fn;
    cb.dwSrcBufUser = user;
    cb.dwSrcBufUser2 = user2;
    // Set even when fn is null, so a threshold of 5 does not show that a callback is present.
    cb.dwSrcBufThreshold = kSourceBufferThreshold;
  });
}

void PlayerSetDecCallBack(CPlayer* player, DecCallBack fn, uint32_t format) {
  PlayerSetDecCallBackEx(player, fn, 0, 0, format);
}

void PlayerSetDecCallBackEx(CPlayer* player, DecCallBack fn, uintptr_t user, uintptr_t user2, uint32_t format) {
  player->UpdateCallbacks([&](PlayerCallbacks& cb) {
    cb.pfnDec = fn;
    cb.dwDecUser = user;
    cb.dwDecUser2 = user2;
    cb.dwDecCbFormat = format == KQ_DATATYPE_YV12 || format == 1 ? KQ_DATATYPE_YV12 : KQ_DATATYPE_YUY2;
  });
  // Stored after the callback lock is released, so flag and callback can disagree for a moment; a
  // reader must also test pfnDec in its own copy.
  player->bDecCbEnabled = fn ? 1 : 0;
}

// PlayerOpenSound and PlayerCloseSound write bDecodeAudio too, so the latest call decides.
void PlayerSetPlayOption(CPlayer* player, uint32_t displayVideo, uint32_t decodeAudio) {
  player->bDisplayVideo = displayVideo;
  player->bDecodeAudio = decodeAudio;
}

int PlayerSetStreamOpenMode(CPlayer* player, uint32_t mode) {
  // Mode 0 marks a file port, for which StartReadThread starts a reader. Refusing 0 on both sides
  // keeps a port from changing kind.
  if (player->dwStreamOpenMode == 0 || (mode != 1 && mode != 2)) return 0;
  player->dwStreamOpenMode = mode;
  return 1;
}

void PlayerSetParseOnly(CPlayer* player, uint32_t parseOnly) { player->bParseOnly = parseOnly; }

void PlayerSetFileEndMsg(CPlayer* player, HWND wnd, uint32_t msg) {
  // The message is stored before the window, so a thread that loads the new window first also
  // finds its message.
  player->dwFileEndMsg = msg;
  player->hFileEndWnd = wnd;
}

int PlayerRegisterDrawDCFun(CPlayer* player, DrawDCFun fn, uintptr_t user) {
  CVideoRender& render = *player->pVideoRender;
  render.SetCallerKey(player->dwKey);
  return render.RegisterDrawDCFun(fn, user);
}

int PlayerSetVideoColor(CPlayer* player, uint32_t brightness, uint32_t contrast, uint32_t saturation, uint32_t hue) {
  if (brightness > kMaxColorValue || contrast > kMaxColorValue || saturation > kMaxColorValue || hue > kMaxColorValue)
    return 0;
  return player->pVideoRender->SetVideoColor(brightness, contrast, saturation, hue);
}

int PlayerGetVideoColor(CPlayer* player, uint32_t* brightness, uint32_t* contrast, uint32_t* saturation,
                        uint32_t* hue) {
  return player->pVideoRender->GetVideoColor(brightness, contrast, saturation, hue);
}

uint32_t PlayerGetOverlayMode(const CPlayer* player) { return player->pVideoRender->OverlayMode(); }

uint32_t PlayerGetColorKey(const CPlayer* player) { return player->pVideoRender->ColorKey(); }

namespace {

// The size of the picture on screen, 0 x 0 before the first.
void CurPictureSize(const CPlayer* player, uint32_t* width, uint32_t* height) {
  // A single load keeps both halves from the same picture: 1920 x 1080 is stored as 1080 << 32 |
  // 1920.
  const uint64_t size = player->qwCurPictureSize;
  *width = static_cast<uint32_t>(size);
  *height = static_cast<uint32_t>(size >> 32);
}

}  // namespace

int PlayerSetDisplayRegion(CPlayer* player, const plat::RECT* source, uint32_t region, HWND wnd, uint32_t enable) {
  uint32_t width, height;
  CurPictureSize(player, &width, &height);
  if (height == 0) return 0;
  if (source) {
    if (plat::IsRectEmpty(source)) return 0;
    // The limit itself is allowed because right and bottom are exclusive edges: at width 1920,
    // right = 1920 passes and 1921 fails.
    auto within = [](int32_t v, uint32_t limit) { return v >= 0 && static_cast<uint32_t>(v) <= limit; };
    if (!within(source->left, width) || !within(source->right, width) || !within(source->top, height) ||
        !within(source->bottom, height))
      return 0;
  }
  return player->pVideoRender->SetDisplayRegion(region, source, wnd, enable);
}

int PlayerGetPictureSize(const CPlayer* player, uint32_t* width, uint32_t* height) {
  uint32_t w, h;
  CurPictureSize(player, &w, &h);
  if (h == 0) return 0;
  if (width) *width = w;
  if (height) *height = h;
  return 1;
}

int PlayerResetSourceBuffer(CPlayer* player) {
  // The stream's lock is held across the port's frame callbacks.
  const CrossPortWait cross(player, true);
  if (!cross) return 0;
  // EnsureDemux creates the demultiplexer under this lock too, so the null test and the reset see
  // the same object.
  std::lock_guard l(player->csDemux);
  return player->pDemux ? Demux_reset(player->pDemux.get()) : 0;
}

void PlayerSetPicQuality(CPlayer* player, uint32_t quality) { player->pVideoDecoder->SetPicQuality(quality); }

uint32_t PlayerGetPicQuality(CPlayer* player) { return player->pVideoDecoder->GetPicQuality(); }

void PlayerSetDecodeMode(CPlayer* player, uint32_t mode) { player->pVideoDecoder->SetDecodeMode(mode); }

uint32_t PlayerGetDecodeMode(CPlayer* player) { return player->pVideoDecoder->GetDecodeMode(); }

int PlayerSetIndexInfoCallBack(CPlayer* player, IndexInfoCallBack fn, uintptr_t user) {
  // pInputFile stays the same from open to close, so it is tested without a lock; it is null on
  // stream ports.
  if (!player->pInputFile) return 0;
  player->pInputFile->Index().SetInfoCallBack(fn, user, player->dwKey.load(), &CallAsPortCallback, player);
  return 1;
}

int PlayerSetMsgWnd(CPlayer* player, HWND wnd) {
  if (!player->pInputFile) return 0;
  player->pInputFile->Index().SetMsgWnd(wnd, player->dwKey.load());
  return 1;
}

}  // namespace kq
