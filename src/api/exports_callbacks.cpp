// The picture and parse callbacks of a port and its play options.
#include "api/port_table.h"
#include "kqplay.h"
#include "player/player.h"

KQ_API int32_t KQ_STDCALL KQ_PLAY_SetDisplayCallBack(uint32_t nPort, DisplayCallBack pfn) {
  kq::CPlayer* player = kq::PortPlayer(nPort);
  if (!player) return 0;
  player->UpdateCallbacks([&](kq::PlayerCallbacks& cb) { cb.pfnDisplay = pfn; });
  return 1;
}

KQ_API int32_t KQ_STDCALL KQ_PLAY_SetParseCallBack(uint32_t nPort, ParseCallBack pfn, uintptr_t dwUser,
                                                  uintptr_t dwUser2) {
  kq::CPlayer* player = kq::PortPlayer(nPort);
  if (!player) return 0;
  player->UpdateCallbacks([&](kq::PlayerCallbacks& cb) {
    cb.pfnParse = pfn;
    cb.dwParseUser = dwUser;
    cb.dwParseUser2 = dwUser2;
  });
  return 1;
}

KQ_API int32_t KQ_STDCALL KQ_PLAY_SetParseCallBackEx(uint32_t nPort, ParseCallBackEx pfn, uintptr_t dwUser) {
  kq::CPlayer* player = kq::PortPlayer(nPort);
  if (!player) return 0;
  player->UpdateCallbacks([&](kq::PlayerCallbacks& cb) {
    cb.pfnParseEx = pfn;
    cb.dwParseExUser = dwUser;
  });
  return 1;
}

KQ_API int32_t KQ_STDCALL KQ_PLAY_SetPlayOption(uint32_t nPort, uint32_t bDisplayVideo, uint32_t bDecodeAudio) {
  kq::CPlayer* player = kq::PortPlayer(nPort);
  if (!player) return 0;
  player->bDisplayVideo = bDisplayVideo;
  player->bDecodeAudio = bDecodeAudio;
  return 1;
}
