// The key-frame index and position queries of a port, and the index announcement's
// registrations.
#include "api/port_table.h"
#include "kqplay.h"
#include "player/index_queries.h"
#include "player/input_source.h"
#include "player/player.h"
#include "player/player_settings.h"

namespace {

using kq::CPlayer;

// Here this is an answer, not a port number: the unsigned queries that use it return it for a port
// that is not open. Read as signed it is -1, so the dispatcher's Gt0 counts it as a failure.
constexpr uint32_t kNoPort = 0xFFFFFFFFu;

using kq::OnPort;

uint32_t FrameOnScreen(const CPlayer* p) { return p->dwCurFrameNo.load(); }

}  // namespace

KQ_API uint32_t KQ_STDCALL KQ_PLAY_GetFileTime(uint32_t nPort) {
  // Covers only a port that is not open. pInputFile can be null on an open one and is passed on as
  // it is, so the answer without a file comes from IndexFileTime.
  return OnPort(nPort, kNoPort, [](CPlayer* p) { return kq::IndexFileTime(p->pInputFile.get()); });
}

KQ_API uint32_t KQ_STDCALL KQ_PLAY_GetFileTimeMilliSec(uint32_t nPort) {
  return OnPort(nPort, kNoPort, [](CPlayer* p) { return kq::IndexFileDuration(p->pInputFile.get()); });
}

KQ_API uint32_t KQ_STDCALL KQ_PLAY_GetFileTotalFrames(uint32_t nPort) {
  return OnPort(nPort, kNoPort, [](CPlayer* p) { return kq::IndexTotalFrames(p->pInputFile.get()); });
}

KQ_API uint32_t KQ_STDCALL KQ_PLAY_GetPlayedFrames(uint32_t nPort) {
  // A file's count is worked out from the frame on screen, a stream's is the running count of
  // decoded frames. An open port with neither gives 0, which stays distinct from kNoPort. The
  // written return type makes all three returns uint32_t.
  return OnPort(nPort, kNoPort, [](CPlayer* p) -> uint32_t {
    if (p->pInputFile.get()) return kq::IndexPlayedFrames(p->pInputFile.get(), FrameOnScreen(p));
    if (p->pInputStream) return p->dwDecodedFrames.load();
    return 0;
  });
}

KQ_API uint32_t KQ_STDCALL KQ_PLAY_GetPlayedFrameNum(uint32_t nPort) { return KQ_PLAY_GetPlayedFrames(nPort); }

KQ_API uint32_t KQ_STDCALL KQ_PLAY_GetCurrFrameNum(uint32_t nPort) {
  return OnPort(nPort, kNoPort, [](CPlayer* p) { return FrameOnScreen(p); });
}

// Same number as KQ_PLAY_GetCurrFrameNum, but a port that is not open gives 0 instead of
// 0xFFFFFFFF, so 0 can also mean frame 0.
KQ_API uint32_t KQ_STDCALL KQ_PLAY_GetCurrentFrameNum(uint32_t nPort) {
  return OnPort(nPort, 0u, [](CPlayer* p) { return FrameOnScreen(p); });
}

KQ_API float KQ_STDCALL KQ_PLAY_GetPlayPos(uint32_t nPort) {
  // The position comes from the current time stamp, not the frame number. The dispatcher's
  // Positive turns both -1 and 0.0 into a failure.
  return OnPort(nPort, -1.0f,
                [](CPlayer* p) { return kq::IndexPlayPos(p->pInputFile.get(), p->dwCurTimeStamp.load()); });
}

KQ_API uint32_t KQ_STDCALL KQ_PLAY_GetPlayTime(uint32_t nPort) {
  return OnPort(nPort, 0u, [](CPlayer* p) { return kq::IndexPlayTime(p->pInputFile.get(), p->dwCurTimeStamp.load()); });
}

KQ_API int32_t KQ_STDCALL KQ_PLAY_GetKeyFramePos(uint32_t nPort, uint32_t dwValue, uint32_t dwMode,
                                                 KeyFrameIndexEntry* pEntry) {
  return OnPort(nPort, 0, [&](CPlayer* p) { return kq::GetKeyFramePos(p->pInputFile.get(), dwValue, dwMode, pEntry); });
}

KQ_API int32_t KQ_STDCALL KQ_PLAY_GetPriorKeyFramePos(uint32_t nPort, uint32_t dwValue, uint32_t dwMode,
                                                      KeyFrameIndexEntry* pEntry) {
  return KQ_PLAY_GetKeyFramePos(nPort, dwValue, dwMode, pEntry);
}

KQ_API int32_t KQ_STDCALL KQ_PLAY_GetNextKeyFramePos(uint32_t nPort, uint32_t dwValue, uint32_t dwMode,
                                                     KeyFrameIndexEntry* pEntry) {
  return OnPort(nPort, 0,
                [&](CPlayer* p) { return kq::GetNextKeyFramePos(p->pInputFile.get(), dwValue, dwMode, pEntry); });
}

KQ_API int32_t KQ_STDCALL KQ_PLAY_GetIndexInfo(uint32_t nPort, uint8_t* pBuf, uint32_t* pSize) {
  return OnPort(nPort, 0, [&](CPlayer* p) { return kq::GetIndexInfo(p->pInputFile.get(), pBuf, pSize); });
}

KQ_API int32_t KQ_STDCALL KQ_PLAY_SetIndexInfoCallBack(uint32_t nPort, IndexInfoCallBack pfn, uintptr_t dwUser) {
  // The helper's own result is returned, unlike the setters built on SetOnPort, which give 1 for
  // every open port.
  return OnPort(nPort, 0, [&](CPlayer* p) { return kq::PlayerSetIndexInfoCallBack(p, pfn, dwUser); });
}

KQ_API int32_t KQ_STDCALL KQ_PLAY_SetMsgWnd(uint32_t nPort, HWND hWnd) {
  return OnPort(nPort, 0, [&](CPlayer* p) { return kq::PlayerSetMsgWnd(p, hWnd); });
}
