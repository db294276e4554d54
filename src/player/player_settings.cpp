/*
 * Applies the host's settings to a player by three routes. Callbacks and their user words are
 * changed inside UpdateCallbacks, plain options are stored straight into the player's fields, and
 * renderer and index settings are passed on to the objects the player holds. The index setters
 * need an input file and refuse without one.
 */
#include "player/player_settings.h"

#include "player/input_source.h"
#include "player/play_control.h"
#include "player/player.h"
#include "player/video_render.h"

namespace kq {

namespace {

constexpr uint32_t kMaxColorValue = 127;

// `context` must be the player given at registration, since it is cast back unchecked. The scope
// object lives until fn returns, so the host's function runs entirely inside it.
void CallAsPortCallback(void* context, IndexInfoCallBack fn, uint32_t key, uintptr_t user) {
  HostCallbackScope scope(static_cast<const CPlayer*>(context));
  fn(key, user);
}

}  // namespace

void PlayerSetDisplayCallBack(CPlayer* player, DisplayCallBack fn) {
  player->UpdateCallbacks([&](PlayerCallbacks& cb) { cb.pfnDisplay = fn; });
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
    // Stored in the same update as the function, so the callback and its threshold change
    // together.
    cb.dwSrcBufThreshold = kSourceBufferThreshold;
  });
}

void PlayerSetPlayOption(CPlayer* player, uint32_t displayVideo, uint32_t decodeAudio) {
  player->bDisplayVideo = displayVideo;
  player->bDecodeAudio = decodeAudio;
}

int PlayerSetStreamOpenMode(CPlayer* player, uint32_t mode) {
  // A current mode of 0 cannot be left through this call. From mode 1 a request for 2 is stored,
  // while 0 or 3 is refused and leaves 1 in place.
  if (player->dwStreamOpenMode == 0 || (mode != 1 && mode != 2)) return 0;
  player->dwStreamOpenMode = mode;
  return 1;
}

void PlayerSetParseOnly(CPlayer* player, uint32_t parseOnly) { player->bParseOnly = parseOnly; }

void PlayerSetFileEndMsg(CPlayer* player, HWND wnd, uint32_t msg) {
  player->dwFileEndMsg = msg;
  player->hFileEndWnd = wnd;
}

int PlayerRegisterDrawDCFun(CPlayer* player, DrawDCFun fn, uintptr_t user) {
  CVideoRender& render = *player->pVideoRender;
  // The renderer gets the port's key before the function, so it already holds the key when the
  // registration arrives.
  render.SetCallerKey(player->dwKey);
  return render.RegisterDrawDCFun(fn, user);
}

int PlayerSetVideoColor(CPlayer* player, uint32_t brightness, uint32_t contrast, uint32_t saturation, uint32_t hue) {
  // One value out of range refuses the whole call before the renderer is touched: 127 passes, 128
  // does not. The values are unsigned, so a host's -1 arrives as a huge number and is refused too.
  if (brightness > kMaxColorValue || contrast > kMaxColorValue || saturation > kMaxColorValue || hue > kMaxColorValue)
    return 0;
  return player->pVideoRender->SetVideoColor(brightness, contrast, saturation, hue);
}

int PlayerGetVideoColor(CPlayer* player, uint32_t* brightness, uint32_t* contrast, uint32_t* saturation,
                        uint32_t* hue) {
  return player->pVideoRender->GetVideoColor(brightness, contrast, saturation, hue);
}

uint32_t PlayerGetOverlayMode(const CPlayer* player) { return player->pVideoRender->dwOverlayMode; }

uint32_t PlayerGetColorKey(const CPlayer* player) { return player->pVideoRender->dwColorKey; }

int PlayerSetIndexInfoCallBack(CPlayer* player, IndexInfoCallBack fn, uintptr_t user) {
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
