// The picture and parse callbacks of a port and its play options.
#include "api/port_table.h"
#include "kqplay.h"
#include "player/player_settings.h"

namespace {

// The setters' result: 0 for a port that is not open, else 1 after `set`.
template <class Set>
int32_t SetOnPort(uint32_t nPort, Set&& set) {
  return kq::OnPort<int32_t>(nPort, 0, [&](kq::CPlayer* p) {
    set(p);
    return 1;
  });
}

}  // namespace

KQ_API int32_t KQ_STDCALL KQ_PLAY_SetDisplayCallBack(uint32_t nPort, DisplayCallBack pfn) {
  return SetOnPort(nPort, [&](kq::CPlayer* p) { kq::PlayerSetDisplayCallBack(p, pfn); });
}

KQ_API int32_t KQ_STDCALL KQ_PLAY_SetParseCallBack(uint32_t nPort, ParseCallBack pfn, uintptr_t dwUser,
                                                   uintptr_t dwUser2) {
  return SetOnPort(nPort, [&](kq::CPlayer* p) { kq::PlayerSetParseCallBack(p, pfn, dwUser, dwUser2); });
}

KQ_API int32_t KQ_STDCALL KQ_PLAY_SetParseCallBackEx(uint32_t nPort, ParseCallBackEx pfn, uintptr_t dwUser) {
  return SetOnPort(nPort, [&](kq::CPlayer* p) { kq::PlayerSetParseCallBackEx(p, pfn, dwUser); });
}

KQ_API int32_t KQ_STDCALL KQ_PLAY_SetPlayOption(uint32_t nPort, uint32_t bDisplayVideo, uint32_t bDecodeAudio) {
  return SetOnPort(nPort, [&](kq::CPlayer* p) { kq::PlayerSetPlayOption(p, bDisplayVideo, bDecodeAudio); });
}
