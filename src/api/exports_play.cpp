// Playing a port: play control, live-stream input, play options of stream ports, the
// file-end message, and the presentation settings of the port's renderer holder.
#include "api/port_table.h"
#include "kqplay.h"
#include "player/play_control.h"
#include "player/player.h"
#include "player/player_settings.h"
#include "player/reverse_play.h"
#include "player/seek.h"

using kq::OnPort;

// The lookup in OnPort is one atomic load without the port-table lock, so it does not wait while
// another thread opens or closes a port. Here and below, a port that is not open gives 0.
KQ_API int32_t KQ_STDCALL KQ_PLAY_Play(uint32_t nPort, HWND hWnd) {
  return OnPort<int32_t>(nPort, 0, [&](kq::CPlayer* p) { return kq::PlayerPlay(p, hWnd); });
}

KQ_API int32_t KQ_STDCALL KQ_PLAY_Pause(uint32_t nPort) {
  return OnPort<int32_t>(nPort, 0, [&](kq::CPlayer* p) { return kq::PlayerPause(p); });
}

KQ_API int32_t KQ_STDCALL KQ_PLAY_Stop(uint32_t nPort) {
  // Narrowed to 0 or 1, whatever nonzero value PlayerStop gives for success.
  return OnPort<int32_t>(nPort, 0, [&](kq::CPlayer* p) { return kq::PlayerStop(p) ? 1 : 0; });
}

KQ_API int32_t KQ_STDCALL KQ_PLAY_RefreshPlay(uint32_t nPort) {
  // The player is not touched: the answer only tells whether the port is open.
  return OnPort<int32_t>(nPort, 0, [](kq::CPlayer*) { return 1; });
}

// Forwards to KQ_PLAY_RefreshPlay, so it changes nothing in the player and gives 1 for an open
// port.
KQ_API int32_t KQ_STDCALL KQ_PLAY_ResetSourceBufFlag(uint32_t nPort) { return KQ_PLAY_RefreshPlay(nPort); }

// The last parameter is unnamed because its value is ignored; the two exports below pass 0 for it.
KQ_API int32_t KQ_STDCALL KQ_PLAY_InputData(uint32_t nPort, const uint8_t* pBuf, uint32_t dwSize, uint32_t) {
  return OnPort<int32_t>(nPort, 0, [&](kq::CPlayer* p) { return kq::PlayerInputData(p, pBuf, dwSize); });
}

// Audio takes the same path as KQ_PLAY_InputData. Nothing tells the player that the host called
// these bytes audio, so the data itself has to show it.
KQ_API int32_t KQ_STDCALL KQ_PLAY_InputAudioData(uint32_t nPort, const uint8_t* pBuf, uint32_t dwSize) {
  return KQ_PLAY_InputData(nPort, pBuf, dwSize, 0);
}

KQ_API int32_t KQ_STDCALL KQ_PLAY_InputVideoData(uint32_t nPort, const uint8_t* pBuf, uint32_t dwSize) {
  return KQ_PLAY_InputData(nPort, pBuf, dwSize, 0);
}

// The second parameter is accepted to keep the signature and has no effect; only the callback and
// its two user values reach the player.
KQ_API int32_t KQ_STDCALL KQ_PLAY_SetSourceBufferCB(uint32_t nPort, uint32_t, SourceBufferCallBack pfn,
                                                    uintptr_t dwUser, uintptr_t dwUser2) {
  return OnPort<int32_t>(nPort, 0, [&](kq::CPlayer* p) {
    kq::PlayerSetSourceBufferCB(p, pfn, dwUser, dwUser2);
    // Reports that the port was open, not how the setter fared.
    return 1;
  });
}

KQ_API int32_t KQ_STDCALL KQ_PLAY_SetStreamOpenMode(uint32_t nPort, uint32_t dwMode) {
  return OnPort<int32_t>(nPort, 0, [&](kq::CPlayer* p) { return kq::PlayerSetStreamOpenMode(p, dwMode); });
}

KQ_API int32_t KQ_STDCALL KQ_PLAY_GetStreamOpenMode(uint32_t nPort) {
  // Mode 0 and a port that is not open both read as 0, so a host cannot tell them apart by this
  // call. CloseEveryPort takes mode 0 to mean that the port needs the file close.
  return OnPort<int32_t>(nPort, 0, [](kq::CPlayer* p) { return static_cast<int32_t>(p->dwStreamOpenMode.load()); });
}

KQ_API int32_t KQ_STDCALL KQ_PLAY_SetParseOnly(uint32_t nPort, uint32_t bParseOnly) {
  return OnPort<int32_t>(nPort, 0, [&](kq::CPlayer* p) {
    kq::PlayerSetParseOnly(p, bParseOnly);
    return 1;
  });
}

KQ_API int32_t KQ_STDCALL KQ_PLAY_SetFileEndMsg(uint32_t nPort, HWND hWnd, uint32_t nMsg) {
  return OnPort<int32_t>(nPort, 0, [&](kq::CPlayer* p) {
    kq::PlayerSetFileEndMsg(p, hWnd, nMsg);
    return 1;
  });
}

KQ_API int32_t KQ_STDCALL KQ_PLAY_RegisterDrawDCFun(uint32_t nPort, DrawDCFun pfn, uintptr_t dwUser) {
  return OnPort<int32_t>(nPort, 0, [&](kq::CPlayer* p) { return kq::PlayerRegisterDrawDCFun(p, pfn, dwUser); });
}

KQ_API int32_t KQ_STDCALL KQ_PLAY_SetVideoColor(uint32_t nPort, uint32_t dwBrightness, uint32_t dwContrast,
                                                uint32_t dwSaturation, uint32_t dwHue, uint32_t) {
  // Capturing by reference is sound here because OnPort runs the lambda before it returns, while
  // the parameters still exist.
  return OnPort<int32_t>(nPort, 0, [&](kq::CPlayer* p) {
    return kq::PlayerSetVideoColor(p, dwBrightness, dwContrast, dwSaturation, dwHue);
  });
}

KQ_API int32_t KQ_STDCALL KQ_PLAY_GetVideoColor(uint32_t nPort, uint32_t* pBrightness, uint32_t* pContrast,
                                                uint32_t* pSaturation, uint32_t* pHue, uint32_t) {
  // For a port that is not open the lambda never runs, so none of the four outputs is written and
  // the host's variables keep their old values.
  return OnPort<int32_t>(
      nPort, 0, [&](kq::CPlayer* p) { return kq::PlayerGetVideoColor(p, pBrightness, pContrast, pSaturation, pHue); });
}

KQ_API int32_t KQ_STDCALL KQ_PLAY_SetOverlayMode(uint32_t nPort, uint32_t, uint32_t) {
  // Gives 0 whether or not the port is open: the request is refused and both mode arguments are
  // ignored.
  return OnPort<int32_t>(nPort, 0, [](kq::CPlayer*) { return 0; });
}

KQ_API int32_t KQ_STDCALL KQ_PLAY_GetOverlayMode(uint32_t nPort) {
  return OnPort<int32_t>(nPort, 0, [](kq::CPlayer* p) { return static_cast<int32_t>(kq::PlayerGetOverlayMode(p)); });
}

KQ_API int32_t KQ_STDCALL KQ_PLAY_GetColorKey(uint32_t nPort) {
  // There is no separate error value: a port that is not open reads as key 0.
  return OnPort<int32_t>(nPort, 0, [](kq::CPlayer* p) { return static_cast<int32_t>(kq::PlayerGetColorKey(p)); });
}

KQ_API int32_t KQ_STDCALL KQ_PLAY_OneByOne(uint32_t nPort) {
  return OnPort<int32_t>(nPort, 0, [](kq::CPlayer* p) { return kq::PlayerOneByOne(p); });
}

// The same single step as KQ_PLAY_OneByOne, under a second exported name.
KQ_API int32_t KQ_STDCALL KQ_PLAY_PlayBySingleFrame(uint32_t nPort) { return KQ_PLAY_OneByOne(nPort); }

KQ_API int32_t KQ_STDCALL KQ_PLAY_PlayBack(uint32_t nPort) {
  return OnPort<int32_t>(nPort, 0, [](kq::CPlayer* p) { return kq::PlayerPlayBack(p); });
}

KQ_API int32_t KQ_STDCALL KQ_PLAY_OneByOneBack(uint32_t nPort) {
  return OnPort<int32_t>(nPort, 0, [](kq::CPlayer* p) { return kq::PlayerOneByOneBack(p); });
}

KQ_API int32_t KQ_STDCALL KQ_PLAY_PlayBySingleFrameBack(uint32_t nPort) { return KQ_PLAY_OneByOneBack(nPort); }

KQ_API int32_t KQ_STDCALL KQ_PLAY_SetPlayPos(uint32_t nPort, float fRelativePos) {
  // The position is passed on as given; no range check or clamping happens at this level.
  return OnPort<int32_t>(nPort, 0, [&](kq::CPlayer* p) { return kq::PlayerSetPlayPos(p, fRelativePos); });
}

KQ_API int32_t KQ_STDCALL KQ_PLAY_SetPlayTime(uint32_t nPort, uint32_t dwMs) {
  return OnPort<int32_t>(nPort, 0, [&](kq::CPlayer* p) { return kq::SeekToTime(p, dwMs); });
}

KQ_API int32_t KQ_STDCALL KQ_PLAY_SetCurrentFrameNum(uint32_t nPort, uint32_t nFrameNum) {
  // Seeks by frame number, where KQ_PLAY_SetPlayTime above seeks by milliseconds; neither converts
  // its argument before handing it on.
  return OnPort<int32_t>(nPort, 0, [&](kq::CPlayer* p) { return kq::SeekToFrameNumber(p, nFrameNum); });
}
