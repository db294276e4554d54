/* The playback module's exported interface.
 *
 * Ports: every KQ_PLAY_* function that takes a port takes it first. A port is an index
 * below 4096; a function fails with its failure value when the port is 4096 or more or
 * not open (the opening functions: when it is already in use). Functions return 1 for
 * success and 0 for failure unless said otherwise.
 *
 * User words that a host hands in and gets back in a callback are pointer-sized. */
#ifndef KQPLAY_H
#define KQPLAY_H

#include "kqdefs.h"

/* --- process-wide functions --- */

/* Looks up the companion library's functions in a dlopen handle (replacing earlier
 * ones). Call it before the first picture is decoded. Returns 1. */
KQ_API int32_t KQ_STDCALL KQ_PLAY_InitDDraw(HMODULE hCompanion);
/* Does nothing; returns 1. */
KQ_API int32_t KQ_STDCALL KQ_PLAY_RealeseDDraw(void);
/* Non-zero: files opened from now on build their key-frame index in the background
 * (the default). Returns the value given. */
KQ_API uint32_t KQ_STDCALL KQ_PLAY_EnableIndexThread(uint32_t bEnable);

/* --- names kept for hosts written against older interfaces: they do nothing --- */

KQ_API int32_t KQ_STDCALL KQ_PLAY_StopUnionFiles(void);
KQ_API int32_t KQ_STDCALL KQ_PLAY_WaveOpen(void);
KQ_API double KQ_STDCALL KQ_PLAY_GetSchedule(void);
KQ_API int32_t KQ_STDCALL KQ_PLAY_GetLastError(uintptr_t a1);
KQ_API int32_t KQ_STDCALL KQ_PLAY_GetProductID(uintptr_t a1);
KQ_API int32_t KQ_STDCALL KQ_PLAY_GetSdkVersion(uintptr_t a1);
KQ_API int32_t KQ_STDCALL KQ_PLAY_GetSourceBufferRemain(uintptr_t a1);
KQ_API int32_t KQ_STDCALL KQ_PLAY_GetStreamType(uintptr_t a1);
KQ_API int32_t KQ_STDCALL KQ_PLAY_OpenFileEx(uintptr_t a1);
KQ_API int32_t KQ_STDCALL KQ_PLAY_SetNextOsdPos(uintptr_t a1);
KQ_API int32_t KQ_STDCALL KQ_PLAY_WaveClose(uintptr_t a1);
KQ_API int32_t KQ_STDCALL KQ_PLAY_WaveReset(uintptr_t a1);
KQ_API void KQ_STDCALL KQ_PLAY_DecFree(uintptr_t a1);
KQ_API void KQ_STDCALL KQ_PLAY_DecFree18(uintptr_t a1);
KQ_API void KQ_STDCALL KQ_PLAY_ReleaseDDraw(uintptr_t a1);
KQ_API void KQ_STDCALL KQ_PLAY_RestoreSurface(uintptr_t a1);
KQ_API int32_t KQ_STDCALL KQ_PLAY_DecInit(uintptr_t a1, uintptr_t a2);
KQ_API int32_t KQ_STDCALL KQ_PLAY_DecInit18(uintptr_t a1, uintptr_t a2);
KQ_API int32_t KQ_STDCALL KQ_PLAY_DelWindow(uintptr_t a1, uintptr_t a2);
KQ_API int32_t KQ_STDCALL KQ_PLAY_GetDecodedFrame(uintptr_t a1, uintptr_t a2);
KQ_API int32_t KQ_STDCALL KQ_PLAY_GetFileStartTime(uintptr_t a1, uintptr_t a2);
KQ_API int32_t KQ_STDCALL KQ_PLAY_InitDirectDraw(uintptr_t a1, uintptr_t a2);
KQ_API int32_t KQ_STDCALL KQ_PLAY_PlayEx(uintptr_t a1, uintptr_t a2);
KQ_API void KQ_STDCALL KQ_PLAY_SetEndlessStream(uintptr_t a1, uintptr_t a2);
KQ_API void KQ_STDCALL KQ_PLAY_WaveGetVolume(uintptr_t a1, uintptr_t a2);
KQ_API void KQ_STDCALL KQ_PLAY_WaveSetVolume(uintptr_t a1, uintptr_t a2);
KQ_API int32_t KQ_STDCALL KQ_PLAY_DecInit18Ex(uintptr_t a1, uintptr_t a2, uintptr_t a3);
KQ_API int32_t KQ_STDCALL KQ_PLAY_DecInitEx(uintptr_t a1, uintptr_t a2, uintptr_t a3);
KQ_API int32_t KQ_STDCALL KQ_PLAY_DecodeAudioFrame(uintptr_t a1, uintptr_t a2, uintptr_t a3);
KQ_API int32_t KQ_STDCALL KQ_PLAY_SetStreamSpeed(uintptr_t a1, uintptr_t a2, uintptr_t a3);
KQ_API int32_t KQ_STDCALL KQ_PLAY_UnionFiles(uintptr_t a1, uintptr_t a2, uintptr_t a3);
KQ_API int32_t KQ_STDCALL KQ_PLAY_WaveWrite(uintptr_t a1, uintptr_t a2, uintptr_t a3);
KQ_API int32_t KQ_STDCALL KQ_PLAY_CheckFrameInfo(uintptr_t a1, uintptr_t a2, uintptr_t a3, uintptr_t a4);
KQ_API int32_t KQ_STDCALL KQ_PLAY_GetFrameInfo(uintptr_t a1, uintptr_t a2, uintptr_t a3, uintptr_t a4);
KQ_API int32_t KQ_STDCALL KQ_PLAY_GetKeyFramePosWZ(uintptr_t a1, uintptr_t a2, uintptr_t a3, uintptr_t a4);
KQ_API int32_t KQ_STDCALL KQ_PLAY_GetNextFramePosWZ(uintptr_t a1, uintptr_t a2, uintptr_t a3, uintptr_t a4);
KQ_API int32_t KQ_STDCALL KQ_PLAY_ShowPictureEx(uintptr_t a1, uintptr_t a2, uintptr_t a3, uintptr_t a4);
KQ_API int32_t KQ_STDCALL KQ_PLAY_SplitFiles(uintptr_t a1, uintptr_t a2, uintptr_t a3, uintptr_t a4);
KQ_API int32_t KQ_STDCALL KQ_PLAY_DecFrame(uintptr_t a1, uintptr_t a2, uintptr_t a3, uintptr_t a4, uintptr_t a5);
KQ_API int32_t KQ_STDCALL KQ_PLAY_DecFrame18(uintptr_t a1, uintptr_t a2, uintptr_t a3, uintptr_t a4, uintptr_t a5);
KQ_API int32_t KQ_STDCALL KQ_PLAY_DecFrame18Ex(uintptr_t a1, uintptr_t a2, uintptr_t a3, uintptr_t a4, uintptr_t a5);
KQ_API int32_t KQ_STDCALL KQ_PLAY_DecFrameEx(uintptr_t a1, uintptr_t a2, uintptr_t a3, uintptr_t a4, uintptr_t a5);
KQ_API int32_t KQ_STDCALL KQ_PLAY_ShowPicture(uintptr_t a1, uintptr_t a2, uintptr_t a3, uintptr_t a4, uintptr_t a5);
KQ_API int32_t KQ_STDCALL KQ_PLAY_AddWindow(uintptr_t a1, uintptr_t a2, uintptr_t a3, uintptr_t a4, uintptr_t a5,
                                           uintptr_t a6);
KQ_API int32_t KQ_STDCALL KQ_PLAY_SnapPicture(uintptr_t a1, uintptr_t a2, uintptr_t a3, uintptr_t a4, uintptr_t a5,
                                             uintptr_t a6);
KQ_API void KQ_STDCALL KQ_PLAY_SetWindowClip(uintptr_t a1, uintptr_t a2, uintptr_t a3, uintptr_t a4, uintptr_t a5,
                                            uintptr_t a6);

/* --- key-frame index and position queries --- */

/* One key frame of a recording's index, 16 bytes, in file order. */
typedef struct KeyFrameIndexEntry {
  uint64_t qwFilePos;   /* file offset of the key frame's chunk or packet */
  uint32_t dwFrameNo;   /* its frame number as the stream carries it */
  uint32_t dwTimeStamp; /* its time stamp in ms as the stream carries it */
} KeyFrameIndexEntry;

/* Called once the index of a file port is complete: on the index thread, or at once on
 * the caller's thread when it is set after completion. */
typedef void(KQ_STDCALL* IndexInfoCallBack)(uint32_t dwKey, uintptr_t dwUser);

/* Window message posted when a file port's index is complete: wParam 1, lParam the key. */
#define KQ_INDEX_COMPLETE_MESSAGE 1178

#ifdef __cplusplus
static_assert(sizeof(KeyFrameIndexEntry) == 16, "KeyFrameIndexEntry is 16 bytes");
#endif

#endif
