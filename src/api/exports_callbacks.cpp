// The picture and parse callbacks of a port and its play options.
#include "api/port_table.h"
#include "kqplay.h"
#include "player/player.h"

namespace {

// The port rule of the setters: 0 for a port that is not open, else 1 after `set`.
template <class Set>
int32_t SetOnPort(uint32_t nPort, Set&& set) {
  kq::CPlayer* player = kq::PortPlayer(nPort);
  if (!player) return 0;
  set(*player);
  return 1;
}

}  // namespace

KQ_API int32_t KQ_STDCALL KQ_PLAY_SetDisplayCallBack(uint32_t nPort, DisplayCallBack pfn) {
  return SetOnPort(nPort, [&](kq::CPlayer& p) { p.UpdateCallbacks([&](kq::PlayerCallbacks& cb) { cb.pfnDisplay = pfn; }); });
}

KQ_API int32_t KQ_STDCALL KQ_PLAY_SetParseCallBack(uint32_t nPort, ParseCallBack pfn, uintptr_t dwUser,
                                                  uintptr_t dwUser2) {
  return SetOnPort(nPort, [&](kq::CPlayer& p) {
    p.UpdateCallbacks([&](kq::PlayerCallbacks& cb) {
      cb.pfnParse = pfn;
      cb.dwParseUser = dwUser;
      cb.dwParseUser2 = dwUser2;
    });
  });
}

KQ_API int32_t KQ_STDCALL KQ_PLAY_SetParseCallBackEx(uint32_t nPort, ParseCallBackEx pfn, uintptr_t dwUser) {
  return SetOnPort(nPort, [&](kq::CPlayer& p) {
    p.UpdateCallbacks([&](kq::PlayerCallbacks& cb) {
      cb.pfnParseEx = pfn;
      cb.dwParseExUser = dwUser;
    });
  });
}

KQ_API int32_t KQ_STDCALL KQ_PLAY_SetPlayOption(uint32_t nPort, uint32_t bDisplayVideo, uint32_t bDecodeAudio) {
  return SetOnPort(nPort, [&](kq::CPlayer& p) {
    p.bDisplayVideo = bDisplayVideo;
    p.bDecodeAudio = bDecodeAudio;
  });
}
