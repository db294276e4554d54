// Process-wide exports and the exported names that do nothing.
#include "api/process.h"
#include "kqplay.h"
#include "player/companion.h"

// Works for the whole process and needs no open port. The 1 is fixed, so it does not tell the host
// whether the companion's functions were found.
KQ_API int32_t KQ_STDCALL KQ_PLAY_InitDDraw(HMODULE hCompanion) {
  kq::LoadCompanionFunctions(hCompanion);
  return 1;
}

// Does not undo KQ_PLAY_InitDDraw: whatever that call loaded is left as it is.
KQ_API int32_t KQ_STDCALL KQ_PLAY_RealeseDDraw(void) { return 1; }

// The setting is shared by the whole module, not kept per port. The result is the value just
// passed in, not the previous one: passing 5 stores 5 and returns 5.
KQ_API uint32_t KQ_STDCALL KQ_PLAY_EnableIndexThread(uint32_t bEnable) {
  kq::g_bEnableIndexThread = bEnable;
  return bEnable;
}

// Names kept for older hosts. The argument lists only document what those hosts pass.
#define KQ_NOTHING0(name, type, result) \
  KQ_API type KQ_STDCALL name(void) { return result; }
// The variable arguments become the parameter list, as types without names, so no unused-parameter
// warnings arise. The form without arguments has its own macro because, before C++20, a call had
// to supply at least one variable argument.
#define KQ_NOTHING(name, type, result, ...) \
  KQ_API type KQ_STDCALL name(__VA_ARGS__) { return result; }
#define KQ_NOTHING_VOID(name, ...) \
  KQ_API void KQ_STDCALL name(__VA_ARGS__) {}

using A = uintptr_t;

// The number of A's matters even though the values are ignored. Where KQ_STDCALL is stdcall on
// 32-bit x86, the callee removes its arguments from the stack, so a wrong count would leave the
// caller's stack pointer off: four A's of 4 bytes remove 16. No output pointer is written in these
// functions, so a host must not read results from its buffers.
KQ_NOTHING0(KQ_PLAY_StopUnionFiles, int32_t, 0)
KQ_NOTHING0(KQ_PLAY_WaveOpen, int32_t, 0)
KQ_NOTHING0(KQ_PLAY_GetSchedule, double, 0.0)
KQ_NOTHING(KQ_PLAY_GetLastError, int32_t, 0, A)
KQ_NOTHING(KQ_PLAY_GetProductID, int32_t, 0, A)
KQ_NOTHING(KQ_PLAY_GetSdkVersion, int32_t, 0, A)
KQ_NOTHING(KQ_PLAY_GetSourceBufferRemain, int32_t, 0, A)
KQ_NOTHING(KQ_PLAY_GetStreamType, int32_t, 0, A)
KQ_NOTHING(KQ_PLAY_OpenFileEx, int32_t, 0, A)
KQ_NOTHING(KQ_PLAY_SetNextOsdPos, int32_t, 0, A)
KQ_NOTHING(KQ_PLAY_WaveClose, int32_t, 0, A)
KQ_NOTHING(KQ_PLAY_WaveReset, int32_t, 0, A)
KQ_NOTHING_VOID(KQ_PLAY_DecFree, A)
KQ_NOTHING_VOID(KQ_PLAY_DecFree18, A)
KQ_NOTHING_VOID(KQ_PLAY_ReleaseDDraw, A)
KQ_NOTHING_VOID(KQ_PLAY_RestoreSurface, A)
KQ_NOTHING(KQ_PLAY_DecInit, int32_t, 0, A, A)
KQ_NOTHING(KQ_PLAY_DecInit18, int32_t, 0, A, A)
KQ_NOTHING(KQ_PLAY_DelWindow, int32_t, 0, A, A)
KQ_NOTHING(KQ_PLAY_GetDecodedFrame, int32_t, 0, A, A)
KQ_NOTHING(KQ_PLAY_GetFileStartTime, int32_t, 0, A, A)
KQ_NOTHING(KQ_PLAY_InitDirectDraw, int32_t, 0, A, A)
KQ_NOTHING(KQ_PLAY_PlayEx, int32_t, 0, A, A)
KQ_NOTHING_VOID(KQ_PLAY_SetEndlessStream, A, A)
KQ_NOTHING_VOID(KQ_PLAY_WaveGetVolume, A, A)
KQ_NOTHING_VOID(KQ_PLAY_WaveSetVolume, A, A)
KQ_NOTHING(KQ_PLAY_DecInit18Ex, int32_t, 0, A, A, A)
KQ_NOTHING(KQ_PLAY_DecInitEx, int32_t, 0, A, A, A)
KQ_NOTHING(KQ_PLAY_DecodeAudioFrame, int32_t, 0, A, A, A)
KQ_NOTHING(KQ_PLAY_SetStreamSpeed, int32_t, 0, A, A, A)
KQ_NOTHING(KQ_PLAY_UnionFiles, int32_t, 0, A, A, A)
KQ_NOTHING(KQ_PLAY_WaveWrite, int32_t, 0, A, A, A)
KQ_NOTHING(KQ_PLAY_CheckFrameInfo, int32_t, 0, A, A, A, A)
KQ_NOTHING(KQ_PLAY_GetFrameInfo, int32_t, 0, A, A, A, A)
KQ_NOTHING(KQ_PLAY_GetKeyFramePosWZ, int32_t, 0, A, A, A, A)
KQ_NOTHING(KQ_PLAY_GetNextFramePosWZ, int32_t, 0, A, A, A, A)
KQ_NOTHING(KQ_PLAY_ShowPictureEx, int32_t, 0, A, A, A, A)
KQ_NOTHING(KQ_PLAY_SplitFiles, int32_t, 0, A, A, A, A)
KQ_NOTHING(KQ_PLAY_DecFrame, int32_t, 0, A, A, A, A, A)
KQ_NOTHING(KQ_PLAY_DecFrame18, int32_t, 0, A, A, A, A, A)
KQ_NOTHING(KQ_PLAY_DecFrame18Ex, int32_t, 0, A, A, A, A, A)
KQ_NOTHING(KQ_PLAY_DecFrameEx, int32_t, 0, A, A, A, A, A)
KQ_NOTHING(KQ_PLAY_ShowPicture, int32_t, 0, A, A, A, A, A)
KQ_NOTHING(KQ_PLAY_AddWindow, int32_t, 0, A, A, A, A, A, A)
KQ_NOTHING(KQ_PLAY_SnapPicture, int32_t, 0, A, A, A, A, A, A)
KQ_NOTHING_VOID(KQ_PLAY_SetWindowClip, A, A, A, A, A, A)
