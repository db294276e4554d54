// A port's sound, decode callback, picture size, display regions, source buffer and the
// values its decoder keeps for the host.
#include <cstddef>

#include "api/port_table.h"
#include "kqplay.h"
#include "player/player_settings.h"
#include "player/player_sound.h"

using kq::CPlayer;
using kq::OnPort;

// KQ_PLAY_SetDisplayRegion casts a KQ_RECT pointer straight to the platform type instead of
// copying the fields. Equal size and equal offsets of the four edges are what that cast relies on,
// so reordering or adding a field on one side alone stops the build here.
static_assert(sizeof(KQ_RECT) == sizeof(kq::plat::RECT) && offsetof(KQ_RECT, left) == offsetof(kq::plat::RECT, left) &&
                  offsetof(KQ_RECT, top) == offsetof(kq::plat::RECT, top) &&
                  offsetof(KQ_RECT, right) == offsetof(kq::plat::RECT, right) &&
                  offsetof(KQ_RECT, bottom) == offsetof(kq::plat::RECT, bottom),
              "the interface's rectangle is the platform layer's");

KQ_API int32_t KQ_STDCALL KQ_PLAY_OpenSound(uint32_t nPort) {
  return OnPort<int32_t>(nPort, 0, [](CPlayer* p) { return kq::PlayerOpenSound(p); });
}

// A second name for KQ_PLAY_OpenSound; it acts on the port's own sound and takes no sound file.
KQ_API int32_t KQ_STDCALL KQ_PLAY_PlaySound(uint32_t nPort) { return KQ_PLAY_OpenSound(nPort); }

KQ_API int32_t KQ_STDCALL KQ_PLAY_CloseSound(uint32_t nPort) {
  return OnPort<int32_t>(nPort, 0, [](CPlayer* p) { return kq::PlayerCloseSound(p); });
}

KQ_API int32_t KQ_STDCALL KQ_PLAY_SetVolume(uint32_t nPort, uint32_t dwVolume) {
  return OnPort<int32_t>(nPort, 0, [&](CPlayer* p) { return kq::PlayerSetVolume(p, dwVolume); });
}

KQ_API int32_t KQ_STDCALL KQ_PLAY_GetVolume(uint32_t nPort) {
  // A port that is not open reads as volume 0; there is no separate error value.
  return OnPort<int32_t>(nPort, 0, [](CPlayer* p) { return kq::PlayerGetVolume(p); });
}

KQ_API int32_t KQ_STDCALL KQ_PLAY_SetDecCallBack(uint32_t nPort, DecCallBack pfn, uint32_t dwFormat) {
  return OnPort<int32_t>(nPort, 0, [&](CPlayer* p) {
    kq::PlayerSetDecCallBack(p, pfn, dwFormat);
    // Tells only that the port was open; the setter's outcome is not passed on.
    return 1;
  });
}

// Unlike KQ_PLAY_SetDecCallBack, this form carries two user values, and the format comes last.
KQ_API int32_t KQ_STDCALL KQ_PLAY_SetDecCallBackEx(uint32_t nPort, DecCallBack pfn, uintptr_t dwUser, uintptr_t dwUser2,
                                                   uint32_t dwFormat) {
  return OnPort<int32_t>(nPort, 0, [&](CPlayer* p) {
    kq::PlayerSetDecCallBackEx(p, pfn, dwUser, dwUser2, dwFormat);
    return 1;
  });
}

KQ_API int32_t KQ_STDCALL KQ_PLAY_GetPictureSize(uint32_t nPort, uint32_t* pWidth, uint32_t* pHeight) {
  return OnPort<int32_t>(nPort, 0, [&](CPlayer* p) { return kq::PlayerGetPictureSize(p, pWidth, pHeight); });
}

KQ_API int32_t KQ_STDCALL KQ_PLAY_SetDisplayRegion(uint32_t nPort, uint32_t dwRegion, const KQ_RECT* pSource, HWND hWnd,
                                                   uint32_t bEnable) {
  return OnPort<int32_t>(nPort, 0, [&](CPlayer* p) {
    // The region number and the rectangle change places here compared with the export's own order.
    // The cast leaves a null pSource null, so the player function sees it as the host gave it.
    return kq::PlayerSetDisplayRegion(p, reinterpret_cast<const kq::plat::RECT*>(pSource), dwRegion, hWnd, bEnable);
  });
}

KQ_API int32_t KQ_STDCALL KQ_PLAY_ResetSourceBuffer(uint32_t nPort) {
  return OnPort<int32_t>(nPort, 0, [](CPlayer* p) { return kq::PlayerResetSourceBuffer(p); });
}

KQ_API int32_t KQ_STDCALL KQ_PLAY_SetPicQuality(uint32_t nPort, uint32_t dwQuality) {
  return OnPort<int32_t>(nPort, 0, [&](CPlayer* p) {
    kq::PlayerSetPicQuality(p, dwQuality);
    return 1;
  });
}

KQ_API int32_t KQ_STDCALL KQ_PLAY_GetPicQuality(uint32_t nPort, uint32_t* pQuality) {
  return OnPort<int32_t>(nPort, 0, [&](CPlayer* p) {
    // The port is looked up first, so a null pointer and a port that is not open both end in 0.
    // The output is written only when the result is 1.
    if (!pQuality) return 0;
    *pQuality = kq::PlayerGetPicQuality(p);
    return 1;
  });
}

KQ_API int32_t KQ_STDCALL KQ_PLAY_SetDecodeMode(uint32_t nPort, uint32_t dwMode) {
  return OnPort<int32_t>(nPort, 0, [&](CPlayer* p) {
    kq::PlayerSetDecodeMode(p, dwMode);
    return 1;
  });
}

// The mode comes back as the result itself, so 0 can also mean that the port is not open.
KQ_API uint32_t KQ_STDCALL KQ_PLAY_GetDecodeMode(uint32_t nPort) {
  return OnPort<uint32_t>(nPort, 0, [](CPlayer* p) { return kq::PlayerGetDecodeMode(p); });
}
