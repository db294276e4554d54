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

#endif
