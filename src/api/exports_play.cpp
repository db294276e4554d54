// Playing a port: play control, live-stream input, play options of stream ports, the
// file-end message, and the presentation settings of the port's renderer holder.
#include "api/port_ops.h"
#include "kqplay.h"
#include "player/play_control.h"
#include "player/player.h"
#include "player/seek.h"
#include "player/video_render.h"

namespace {

using kq::OnPort;
using kq::WithRender;

constexpr uint32_t kMaxColorValue = 127;

}  // namespace

KQ_API int32_t KQ_STDCALL KQ_PLAY_Play(uint32_t nPort, HWND hWnd) {
  return OnPort(nPort, 0, [&](kq::CPlayer& p) { return kq::PlayerPlay(&p, hWnd); });
}

KQ_API int32_t KQ_STDCALL KQ_PLAY_Pause(uint32_t nPort) {
  return OnPort(nPort, 0, [&](kq::CPlayer& p) { return kq::PlayerPause(&p); });
}

KQ_API int32_t KQ_STDCALL KQ_PLAY_Stop(uint32_t nPort) {
  return OnPort(nPort, 0, [&](kq::CPlayer& p) { return kq::PlayerStop(&p) ? 1 : 0; });
}

KQ_API int32_t KQ_STDCALL KQ_PLAY_RefreshPlay(uint32_t nPort) {
  return OnPort(nPort, 0, [](kq::CPlayer&) { return 1; });
}

KQ_API int32_t KQ_STDCALL KQ_PLAY_ResetSourceBufFlag(uint32_t nPort) { return KQ_PLAY_RefreshPlay(nPort); }

KQ_API int32_t KQ_STDCALL KQ_PLAY_InputData(uint32_t nPort, const uint8_t* pBuf, uint32_t dwSize, uint32_t) {
  return OnPort(nPort, 0, [&](kq::CPlayer& p) { return kq::PlayerInputData(&p, pBuf, dwSize); });
}

KQ_API int32_t KQ_STDCALL KQ_PLAY_InputAudioData(uint32_t nPort, const uint8_t* pBuf, uint32_t dwSize) {
  return KQ_PLAY_InputData(nPort, pBuf, dwSize, 0);
}

KQ_API int32_t KQ_STDCALL KQ_PLAY_InputVideoData(uint32_t nPort, const uint8_t* pBuf, uint32_t dwSize) {
  return KQ_PLAY_InputData(nPort, pBuf, dwSize, 0);
}

KQ_API int32_t KQ_STDCALL KQ_PLAY_SetSourceBufferCB(uint32_t nPort, uint32_t, SourceBufferCallBack pfn,
                                                   uintptr_t dwUser, uintptr_t dwUser2) {
  return OnPort(nPort, 0, [&](kq::CPlayer& p) {
    p.UpdateCallbacks([&](kq::PlayerCallbacks& cb) {
      cb.pfnSourceBuffer = pfn;
      cb.dwSrcBufUser = dwUser;
      cb.dwSrcBufUser2 = dwUser2;
      cb.dwSrcBufThreshold = kq::kSourceBufferThreshold;
    });
    return 1;
  });
}

KQ_API int32_t KQ_STDCALL KQ_PLAY_SetStreamOpenMode(uint32_t nPort, uint32_t dwMode) {
  return OnPort(nPort, 0, [&](kq::CPlayer& p) {
    if (p.dwStreamOpenMode == 0 || (dwMode != 1 && dwMode != 2)) return 0;
    p.dwStreamOpenMode = dwMode;
    return 1;
  });
}

KQ_API int32_t KQ_STDCALL KQ_PLAY_GetStreamOpenMode(uint32_t nPort) {
  return OnPort(nPort, 0, [](kq::CPlayer& p) { return static_cast<int32_t>(p.dwStreamOpenMode.load()); });
}

KQ_API int32_t KQ_STDCALL KQ_PLAY_SetParseOnly(uint32_t nPort, uint32_t bParseOnly) {
  return OnPort(nPort, 0, [&](kq::CPlayer& p) {
    p.bParseOnly = bParseOnly;
    return 1;
  });
}

KQ_API int32_t KQ_STDCALL KQ_PLAY_SetFileEndMsg(uint32_t nPort, HWND hWnd, uint32_t nMsg) {
  return OnPort(nPort, 0, [&](kq::CPlayer& p) {
    p.dwFileEndMsg = nMsg;
    p.hFileEndWnd = hWnd;
    return 1;
  });
}

KQ_API int32_t KQ_STDCALL KQ_PLAY_RegisterDrawDCFun(uint32_t nPort, DrawDCFun pfn, uintptr_t dwUser) {
  return OnPort(nPort, 0, [&](kq::CPlayer& p) {
    return WithRender(p, [&](kq::CVideoRender& r) {
      r.SetCallerKey(p.dwKey);
      p.pfnDrawDC = pfn;
      p.dwDrawDCUser = dwUser;
      return r.RegisterDrawDCFun(pfn, dwUser);
    });
  });
}

KQ_API int32_t KQ_STDCALL KQ_PLAY_SetVideoColor(uint32_t nPort, uint32_t dwBrightness, uint32_t dwContrast,
                                               uint32_t dwSaturation, uint32_t dwHue, uint32_t) {
  return OnPort(nPort, 0, [&](kq::CPlayer& p) {
    if (dwBrightness > kMaxColorValue || dwContrast > kMaxColorValue || dwSaturation > kMaxColorValue ||
        dwHue > kMaxColorValue)
      return 0;
    return WithRender(p, [&](kq::CVideoRender& r) { return r.SetVideoColor(dwBrightness, dwContrast, dwSaturation, dwHue); });
  });
}

KQ_API int32_t KQ_STDCALL KQ_PLAY_GetVideoColor(uint32_t nPort, uint32_t* pBrightness, uint32_t* pContrast,
                                               uint32_t* pSaturation, uint32_t* pHue, uint32_t) {
  return OnPort(nPort, 0, [&](kq::CPlayer& p) {
    return WithRender(p, [&](kq::CVideoRender& r) { return r.GetVideoColor(pBrightness, pContrast, pSaturation, pHue); });
  });
}

KQ_API int32_t KQ_STDCALL KQ_PLAY_SetOverlayMode(uint32_t nPort, uint32_t, uint32_t) {
  return OnPort(nPort, 0, [](kq::CPlayer&) { return 0; });
}

KQ_API int32_t KQ_STDCALL KQ_PLAY_GetOverlayMode(uint32_t nPort) {
  return OnPort(nPort, 0, [](kq::CPlayer& p) {
    return WithRender(p, [](kq::CVideoRender& r) { return static_cast<int32_t>(r.dwOverlayMode); });
  });
}

KQ_API int32_t KQ_STDCALL KQ_PLAY_GetColorKey(uint32_t nPort) {
  return OnPort(nPort, 0, [](kq::CPlayer& p) {
    return WithRender(p, [](kq::CVideoRender& r) { return static_cast<int32_t>(r.dwColorKey); });
  });
}

KQ_API int32_t KQ_STDCALL KQ_PLAY_OneByOne(uint32_t nPort) {
  return OnPort(nPort, 0, [](kq::CPlayer& p) { return kq::PlayerOneByOne(&p); });
}

KQ_API int32_t KQ_STDCALL KQ_PLAY_PlayBySingleFrame(uint32_t nPort) { return KQ_PLAY_OneByOne(nPort); }

KQ_API int32_t KQ_STDCALL KQ_PLAY_SetPlayPos(uint32_t nPort, float fRelativePos) {
  return OnPort(nPort, 0, [&](kq::CPlayer& p) { return kq::PlayerSetPlayPos(&p, fRelativePos); });
}

KQ_API int32_t KQ_STDCALL KQ_PLAY_SetPlayTime(uint32_t nPort, uint32_t dwMs) {
  return OnPort(nPort, 0, [&](kq::CPlayer& p) { return kq::SeekToTime(&p, dwMs); });
}

KQ_API int32_t KQ_STDCALL KQ_PLAY_SetCurrentFrameNum(uint32_t nPort, uint32_t nFrameNum) {
  return OnPort(nPort, 0, [&](kq::CPlayer& p) { return kq::SeekToFrameNumber(&p, nFrameNum); });
}
