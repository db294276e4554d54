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

/* The version of the interface and of the library that serves it (the build takes the
 * project's version from these three lines). The major version moves only when the
 * interface breaks, and with it the soname: libkqplay.so.1. */
#define KQPLAY_VERSION_MAJOR 1
#define KQPLAY_VERSION_MINOR 0
#define KQPLAY_VERSION_PATCH 0

#include "kqdefs.h"

#include "kqframe.h"

/* --- records and codes handed to the host's callbacks --- */

/* Data formats of decoded pictures and sound blocks. */
enum {
  KQ_DATATYPE_YUY2 = 258,    /* packed 4:2:2, bytes Y0 U Y1 V, rows top-down, no padding */
  KQ_DATATYPE_RGB32 = 516,   /* 32-bit pixels, rows top-down */
  KQ_DATATYPE_RGB565 = 1026, /* 16-bit pixels, masks 0xF800 0x07E0 0x001F, rows top-down */
  KQ_DATATYPE_YV12 = 1537,   /* planar 4:2:0: Y, then the V and U quarter planes */
  KQ_DATATYPE_PCM16 = 1538   /* 16-bit signed mono samples at 8000 Hz */
};

/* What the decode callback receives beside the data; valid during the call only. */
typedef struct FrameInfo {
  uint32_t dwWidth;     /* pixels; 0 for sound */
  uint32_t dwHeight;    /* lines; 0 for sound */
  uint32_t dwTimeStamp; /* ms; on file ports counted from the file's first key frame */
  uint32_t dwDataType;  /* KQ_DATATYPE_* */
  uint32_t dwFrameRate; /* the port's current frame rate; 0 for sound */
} FrameInfo;

/* A frame's date and time. */
typedef struct FrameTime {
  uint16_t wYear;
  uint16_t wMonth;
  uint16_t wDay;
  uint16_t wHour;
  uint16_t wMinute;
  uint16_t wSecond;
  uint16_t wMilliseconds;
  uint16_t wDayOfWeek;
} FrameTime;

/* Host callbacks. Each gets the port's caller key first (0 for ports opened by the plain
 * opening functions). User words are the ones given with the callback.
 *
 * Threads. The picture callbacks (DisplayCallBack, DisplayCallBack2, DecCallBack with a
 * picture) and the frame callbacks (ParseCallBack, ParseCallBackEx, SourceBufferCallBack,
 * DecCallBack with sound) run on the port's decode thread while it plays, and on the host's
 * own thread while a seek or step called there runs (it decodes on the calling thread); the
 * draw callback (DrawDCFun) runs on the port's presentation thread, the index callback
 * (IndexInfoCallBack) on the port's index thread. The module holds one of the port's locks
 * while they run (the picture callbacks the picture queue's, the frame callbacks the
 * stream's, the draw callback the display's), so keep them short.
 *
 * Calls from inside a callback. The getters (positions, durations, frame counts, rates,
 * colours, modes, sizes, volume), the setters of callbacks, options, colours, speed,
 * sound, volume and display regions, and KQ_PLAY_Pause never wait for a callback: call
 * them from any callback, and from any thread while callbacks run. Two calls wait for a
 * frame callback of the same port that runs on another thread: KQ_PLAY_InputData and
 * KQ_PLAY_ResetSourceBuffer (from a frame callback itself they work at once). The calls
 * that wait for the port's threads refuse from inside any callback of the same port,
 * returning 0 with nothing changed: KQ_PLAY_Play, KQ_PLAY_Stop, the seeks,
 * KQ_PLAY_OneByOne, KQ_PLAY_PlayBack, KQ_PLAY_OneByOneBack, KQ_PLAY_CloseFile and
 * KQ_PLAY_CloseStream. Make those from a thread of your own (post yourself a message).
 * Made from a callback on another port, these calls (and KQ_PLAY_InputData and
 * KQ_PLAY_ResetSourceBuffer) wait for that port's threads, which may be inside that port's
 * callbacks calling back on the first: such a call is refused, returning 0 with nothing
 * changed, when a thread of the other port is itself waiting, directly or through further
 * ports, for the port whose callback runs. Ports whose callbacks stop, close or seek each
 * other never deadlock; one of the calls fails instead.
 *
 * Buffers. Every pointer a callback receives (pictures, sound blocks, frame bytes, the
 * frame record, FrameInfo, FrameTime, the device context) is lent for the duration of the
 * call only: copy what you need before returning. Write only to the device context of the
 * draw callback, which is there to be drawn on. */

/* Every decoded picture as it leaves the port's queue, shown or passed over: the packed
 * YUY2 picture (size bytes), its size, its time stamp as in FrameInfo, KQ_DATATYPE_YUY2, 0.
 * Thread: the decode thread, or the thread running a seek to a time. The picture is lent
 * for the call: once shown it belongs to the window and is reused after it. */
typedef void(KQ_STDCALL* DisplayCallBack)(uint32_t dwKey, uint8_t* pBuf, uint32_t dwSize, uint32_t dwWidth,
                                          uint32_t dwHeight, uint32_t dwTimeStamp, uint32_t dwDataType,
                                          uint32_t dwReserved);
/* Right after DisplayCallBack, on the same thread: width x height x 2 bytes of the same
 * picture at pBuf, lent for the call. */
typedef void(KQ_STDCALL* DisplayCallBack2)(uint32_t dwKey, uint32_t dwSize, uint8_t* pBuf, uint32_t dwWidth,
                                           uint32_t dwHeight, uint32_t dwDataType);
/* Every picture in the chosen format (YUY2 or YV12), after the display callbacks and on
 * their thread; and every decoded sound block, at once on the thread that takes the sound
 * frame from the stream (as ParseCallBack). pBuf holds dwSize bytes; it is null with size
 * 0 when a picture could not be converted. pBuf, pInfo and pTime are lent for the call (the
 * YV12 buffer is the port's own and is overwritten by the next picture). */
typedef void(KQ_STDCALL* DecCallBack)(uint32_t dwKey, uint8_t* pBuf, uint32_t dwSize, FrameInfo* pInfo,
                                      uintptr_t dwUser, FrameTime* pTime);
/* Every frame taken from the stream, before it is decoded: header and payload (dwLen
 * bytes; null with length 0 for a frame that keeps no bytes), its frame type.
 * Thread: the decode thread, the thread running a seek or step, or in reverse play the
 * port's reverse-play thread. pBuf is lent for the call; the frame goes back to the
 * module's pools when it has been decoded. */
typedef void(KQ_STDCALL* ParseCallBack)(uint32_t dwKey, uint8_t* pBuf, uint32_t dwFrameType, uintptr_t dwUser,
                                        uint32_t dwLen, FrameTime stTime);
/* Right after ParseCallBack, on the same thread: the frame record itself, with its bytes
 * and text records, lent for the call and to be read only. */
typedef void(KQ_STDCALL* ParseCallBackEx)(uint32_t dwKey, _tagFRAME* pFrame, uintptr_t dwUser);
/* Stream ports: at each fetch while few frames are queued, 5 minus the frames queued.
 * Thread: the decode thread, or the thread running a step, before the frame is taken; it
 * may hand over more of the stream with KQ_PLAY_InputData. */
typedef void(KQ_STDCALL* SourceBufferCallBack)(uint32_t dwKey, uint32_t dwRemain, uintptr_t dwUser, uintptr_t dwUser2);

/* --- opening and closing ports --- */

/* Closing a port that is still in use. A host should not close a port while other threads
 * of its own still call functions on it. When one does, nothing breaks: the close takes
 * the port away at once, so a call that begins after it fails as on a port that is not
 * open, and it waits for the calls already running on the port to return (a seek or step
 * among them ends at its next 5 ms pulse) before it stops the port's threads and frees it.
 * The port can be opened again once its close has returned. A close made from inside a
 * call on the same port (from one of that port's callbacks) would wait for itself: it is
 * refused, returning 0 with the port left open. */

/* Opens a recording on a free port: non-zero on success, 0 for a port in use or beyond
 * 4095, an empty or null path, a file that cannot be read or whose stream is not recognised. */
KQ_API int32_t KQ_STDCALL KQ_PLAY_OpenFileW(uint32_t nPort, const wchar_t* pszPath);
/* As KQ_PLAY_OpenFileW; the path goes to the file system as it is. */
KQ_API int32_t KQ_STDCALL KQ_PLAY_OpenFileA(uint32_t nPort, const char* pszPath);
/* Closes a file port: non-zero when closed; 0 for a stream port, which stays open. */
KQ_API int32_t KQ_STDCALL KQ_PLAY_CloseFile(uint32_t nPort);
/* Opens a live stream on a free port from its first bytes (pHeader, dwHeaderLen bytes).
 * dwBufSize is not used. Non-zero on success, 0 when the bytes are not recognised. */
KQ_API int32_t KQ_STDCALL KQ_PLAY_OpenStream(uint32_t nPort, const uint8_t* pHeader, uint32_t dwHeaderLen,
                                             uint32_t dwBufSize);
/* As KQ_PLAY_OpenStream on the lowest-numbered free port: that port, or -1 when no port
 * is free or the open fails. */
KQ_API int32_t KQ_STDCALL KQ_PLAY_OpenStreamEx(const uint8_t* pHeader, uint32_t dwHeaderLen, uint32_t dwBufSize);
/* Closes a stream port: non-zero when closed; 0 for a file port, which stays open. */
KQ_API int32_t KQ_STDCALL KQ_PLAY_CloseStream(uint32_t nPort);
/* The stream header of the port's source. With *pSize 0 stores the header's length
 * (0 or 64) and returns 1; otherwise copies the header into pBuf when *pSize holds it. */
KQ_API int32_t KQ_STDCALL KQ_PLAY_GetFileHead(uint32_t nPort, uint8_t* pBuf, uint32_t* pSize);
/* 64 for any open port. */
KQ_API int32_t KQ_STDCALL KQ_PLAY_GetFileHeadLength(uint32_t nPort);

/* --- statistics of the frames taken from the stream --- */

/* Frames per second, measured over the current window of 100 video frames. */
KQ_API uint32_t KQ_STDCALL KQ_PLAY_GetCurrFrameRate(uint32_t nPort);
/* Kilobits per second (bits per millisecond) of the last complete window of 100 video frames. */
KQ_API double KQ_STDCALL KQ_PLAY_GetDynamicBPS(uint32_t nPort);
/* Kilobits per second since the statistics began (the last Play, stream open or jump back). */
KQ_API double KQ_STDCALL KQ_PLAY_GetAverageBPS(uint32_t nPort);

/* --- picture and parse callbacks, play options --- */

/* A null callback switches a callback off. Each callback is replaced together with its
 * user words: a running port never calls the new function with the old words. */
KQ_API int32_t KQ_STDCALL KQ_PLAY_SetDisplayCallBack(uint32_t nPort, DisplayCallBack pfn);
/* dwUser2 is kept but passed to no call. */
KQ_API int32_t KQ_STDCALL KQ_PLAY_SetParseCallBack(uint32_t nPort, ParseCallBack pfn, uintptr_t dwUser,
                                                   uintptr_t dwUser2);
KQ_API int32_t KQ_STDCALL KQ_PLAY_SetParseCallBackEx(uint32_t nPort, ParseCallBackEx pfn, uintptr_t dwUser);
/* Whether pictures are shown and whether sound is decoded (both on at open). */
KQ_API int32_t KQ_STDCALL KQ_PLAY_SetPlayOption(uint32_t nPort, uint32_t bDisplayVideo, uint32_t bDecodeAudio);

/* --- playing --- */

/* Lets the host draw over each picture before it is shown: caller key, a device context
 * of the picture's region (KQ_WINDOW_GetDCPixels reads its pixels), the user word.
 * Thread: the port's presentation thread, while it holds the lock of the port's display
 * (the calls that change the display, KQ_PLAY_RegisterDrawDCFun and
 * KQ_PLAY_SetDisplayRegion among them, work from inside it, and from other threads while it
 * runs without waiting for it; Stop and the closes refuse). The device context and its
 * pixels are lent for the call. */
typedef void(KQ_STDCALL* DrawDCFun)(uint32_t dwKey, HDC hDC, uintptr_t dwUser);

/* Starts playing into hWnd (NULL: the window of the last Play), resumes a paused port, or
 * starts a port that has played its file through again from the beginning. Pictures are
 * drawn into the window of the port's first Play after a Stop. 0 when the port has no
 * source, when its decode thread cannot be started, and when called from inside one of
 * the port's own callbacks. */
KQ_API int32_t KQ_STDCALL KQ_PLAY_Play(uint32_t nPort, HWND hWnd);
/* Pauses reading and presentation; pictures already handed to the window are still shown.
 * 0 for a stream port in open mode 1, which cannot pause. */
KQ_API int32_t KQ_STDCALL KQ_PLAY_Pause(uint32_t nPort);
/* Stops the play threads and empties the queues; a file port goes back to its beginning.
 * 1 for an open port; 0 when called from inside one of the port's own callbacks.
 * A host should not stop a port while its other threads still play, seek or step it; when
 * one does, the Stop is not held up: the port's play, seek and step calls take their turn
 * in the order they were made, a seek or step running when the Stop comes ends at its next
 * 5 ms pulse, and those that were waiting for their turn ahead of the Stop return 0 with
 * nothing done. The closes do the same. */
KQ_API int32_t KQ_STDCALL KQ_PLAY_Stop(uint32_t nPort);
/* Do nothing; 1. */
KQ_API int32_t KQ_STDCALL KQ_PLAY_RefreshPlay(uint32_t nPort);
KQ_API int32_t KQ_STDCALL KQ_PLAY_ResetSourceBufFlag(uint32_t nPort);
/* Stream ports after Play: 1 when the bytes were taken, 0 when they were not (the port
 * holds more than 150 frames: offer them again later). dwReserved is not used. */
KQ_API int32_t KQ_STDCALL KQ_PLAY_InputData(uint32_t nPort, const uint8_t* pBuf, uint32_t dwSize, uint32_t dwReserved);
KQ_API int32_t KQ_STDCALL KQ_PLAY_InputAudioData(uint32_t nPort, const uint8_t* pBuf, uint32_t dwSize);
KQ_API int32_t KQ_STDCALL KQ_PLAY_InputVideoData(uint32_t nPort, const uint8_t* pBuf, uint32_t dwSize);
/* The source-buffer callback; its threshold is 5 whatever dwThreshold says. */
KQ_API int32_t KQ_STDCALL KQ_PLAY_SetSourceBufferCB(uint32_t nPort, uint32_t dwThreshold, SourceBufferCallBack pfn,
                                                    uintptr_t dwUser, uintptr_t dwUser2);
/* Stream ports only: 1 (show a backlog at once, never pause) or 2. */
KQ_API int32_t KQ_STDCALL KQ_PLAY_SetStreamOpenMode(uint32_t nPort, uint32_t dwMode);
/* 0 for a file port, 1 or 2 for a stream port (and 0 for a port that is not open). */
KQ_API int32_t KQ_STDCALL KQ_PLAY_GetStreamOpenMode(uint32_t nPort);
/* Non-zero: frames go to the parse callbacks only and are never decoded. */
KQ_API int32_t KQ_STDCALL KQ_PLAY_SetParseOnly(uint32_t nPort, uint32_t bParseOnly);
/* The message posted to hWnd once a file has been read through and its frames taken (before
 * the last pictures are shown): wParam and lParam are both the caller key. */
KQ_API int32_t KQ_STDCALL KQ_PLAY_SetFileEndMsg(uint32_t nPort, HWND hWnd, uint32_t nMsg);
/* Needs a Play first (0 before). A NULL callback stops the host's drawing. The callback
 * and its user word are replaced together, from the next picture drawn on; the call never
 * waits for a draw callback that runs meanwhile. */
KQ_API int32_t KQ_STDCALL KQ_PLAY_RegisterDrawDCFun(uint32_t nPort, DrawDCFun pfn, uintptr_t dwUser);
/* Brightness, contrast, saturation and hue, 0 to 127 each, 64 neutral; they apply to the
 * pictures decoded from then on and last until Stop. 0 before Play and for values above 127.
 * The last argument is not used. */
KQ_API int32_t KQ_STDCALL KQ_PLAY_SetVideoColor(uint32_t nPort, uint32_t dwBrightness, uint32_t dwContrast,
                                                uint32_t dwSaturation, uint32_t dwHue, uint32_t dwReserved);
KQ_API int32_t KQ_STDCALL KQ_PLAY_GetVideoColor(uint32_t nPort, uint32_t* pBrightness, uint32_t* pContrast,
                                                uint32_t* pSaturation, uint32_t* pHue, uint32_t dwReserved);
/* Overlays are not used: SetOverlayMode does nothing and returns 0, the others return 0. */
KQ_API int32_t KQ_STDCALL KQ_PLAY_SetOverlayMode(uint32_t nPort, uint32_t dwMode, uint32_t dwColorKey);
KQ_API int32_t KQ_STDCALL KQ_PLAY_GetOverlayMode(uint32_t nPort);
KQ_API int32_t KQ_STDCALL KQ_PLAY_GetColorKey(uint32_t nPort);

/* --- seeking and single steps (file ports; the step also on stream ports in mode 2) --- */

/* Shows the next picture and stands still; a stopped port starts playing for it. Sound
 * stays off until the next Play. 0 for a stream port in open mode 1. */
KQ_API int32_t KQ_STDCALL KQ_PLAY_OneByOne(uint32_t nPort);
KQ_API int32_t KQ_STDCALL KQ_PLAY_PlayBySingleFrame(uint32_t nPort);
/* Reverse play (file ports with the complete key-frame index; 0 on other ports and
 * before the index is complete, and when no key frame lies at or before the picture on
 * screen). The file is played backwards from the picture on screen, group by group of
 * pictures: each group is decoded from its key frame before its pictures are shown newest
 * first, each for its own forward duration times the speed factor. Reverse play calls no
 * picture callback (display, second display, decode) and plays no sound; the parse
 * callbacks still see every frame it decodes, on the port's reverse-play thread. It ends
 * with the file's first picture on screen. KQ_PLAY_Pause holds it, KQ_PLAY_PlayBack
 * resumes it at normal speed, KQ_PLAY_Play and KQ_PLAY_OneByOne go forward from the
 * picture on screen, the seeks go on backwards from the new place.
 * PlayBack on a port that is not playing returns 1 and starts nothing. */
KQ_API int32_t KQ_STDCALL KQ_PLAY_PlayBack(uint32_t nPort);
/* Shows the picture before the one on screen and stands still (reverse play, held); each
 * call one more picture back, across groups. */
KQ_API int32_t KQ_STDCALL KQ_PLAY_OneByOneBack(uint32_t nPort);
KQ_API int32_t KQ_STDCALL KQ_PLAY_PlayBySingleFrameBack(uint32_t nPort);
/* The seeks return when the wanted place has been decoded on the calling thread (one
 * frame per 5 ms pulse from the key frame before it). They need a playing port; the
 * position and frame seeks need the complete key-frame index, and so does the position
 * seek to keep its meaning (without the index it moves the read position to that share of
 * the file). 0, with nothing changed, for a place beyond the file, an index whose times
 * jump by more than a minute or backwards before the place, and from inside the port's
 * callbacks. */
/* 0.0 up to (not including) 1.0 of the file's duration. */
KQ_API int32_t KQ_STDCALL KQ_PLAY_SetPlayPos(uint32_t nPort, float fRelativePos);
/* Milliseconds after the first key frame, up to the duration: the first picture that
 * reaches that time is shown. */
KQ_API int32_t KQ_STDCALL KQ_PLAY_SetPlayTime(uint32_t nPort, uint32_t dwMs);
/* Frames after the first key frame, below the frame count: the pictures that follow are
 * those after that frame. */
KQ_API int32_t KQ_STDCALL KQ_PLAY_SetCurrentFrameNum(uint32_t nPort, uint32_t nFrameNum);

/* --- play speed (file ports; Fast and Slow also on stream ports in open mode 2) --- */

/* The speed is a factor on every picture's display time: 1 normal, 1/2 to 1/16 faster
 * (pictures are passed over: at 1/4 one in four is shown, and every one still reaches the
 * display and decode callbacks), 2 to 16 slower (each picture shown that many times as
 * long, at most 1100 ms). Sound that is on pauses at any other speed and plays again at
 * normal speed. KQ_PLAY_Play puts the speed back to normal: set it again after a resume. */

/* Twice as fast: 1, or 0 at 16 times (and on a stream port in open mode 1). */
KQ_API int32_t KQ_STDCALL KQ_PLAY_Fast(uint32_t nPort);
/* Half as fast: 1, or 0 at 16 times slower (and on a stream port in open mode 1). */
KQ_API int32_t KQ_STDCALL KQ_PLAY_Slow(uint32_t nPort);
/* dwSpeed (1, 2, 4, 8 or 16) times slower when bSlow is not 0, else that many times
 * faster; 1 is normal speed either way. 0 for stream ports. Another dwSpeed returns 0
 * and writes "KQ_PLAY_SetPlaySpeed fail ============ Speed value error!" to the debugger
 * output (standard error, only with KQPLAY_DEBUG=1 in the environment), whatever the port. */
KQ_API int32_t KQ_STDCALL KQ_PLAY_SetPlaySpeed(uint32_t nPort, uint32_t dwSpeed, uint32_t bSlow);

/* --- sound, decode callback, picture size, display regions, decoder settings --- */

/* The port's sound goes to the sound output (see kqsound.h) while it is on. On switches it
 * on, with the decoding of sound frames, whatever the speed: 1, or 0 when the stream's
 * sound has a codec the module does not have. Off switches both off: 1. */
KQ_API int32_t KQ_STDCALL KQ_PLAY_OpenSound(uint32_t nPort);
KQ_API int32_t KQ_STDCALL KQ_PLAY_PlaySound(uint32_t nPort);
KQ_API int32_t KQ_STDCALL KQ_PLAY_CloseSound(uint32_t nPort);
/* The sound's volume, the low 16 bits of dwVolume: 0 silent to 0xFFFF full (the samples
 * are scaled by volume / 0xFFFF). It stays while sound is off. 0 when the port has no
 * sound codec. GetVolume returns the volume, 0xFFFF until one is set (0 without a codec
 * or without a sound output). */
KQ_API int32_t KQ_STDCALL KQ_PLAY_SetVolume(uint32_t nPort, uint32_t dwVolume);
KQ_API int32_t KQ_STDCALL KQ_PLAY_GetVolume(uint32_t nPort);
/* The decode callback: every picture in dwFormat (KQ_DATATYPE_YV12, or 1, for YV12; any
 * other value for YUY2) and every decoded sound block (see DecCallBack). The first form
 * passes 0 as the user word. A null callback switches it off. The callback is replaced
 * together with its words: a running port never calls the new one with the old words.
 * dwUser2 is kept but passed to no call. */
KQ_API int32_t KQ_STDCALL KQ_PLAY_SetDecCallBack(uint32_t nPort, DecCallBack pfn, uint32_t dwFormat);
KQ_API int32_t KQ_STDCALL KQ_PLAY_SetDecCallBackEx(uint32_t nPort, DecCallBack pfn, uintptr_t dwUser, uintptr_t dwUser2,
                                                   uint32_t dwFormat);
/* The size of the picture on screen: 1 with it written through the pointers that are not
 * null; 0, nothing written, before the first picture is shown. */
KQ_API int32_t KQ_STDCALL KQ_PLAY_GetPictureSize(uint32_t nPort, uint32_t* pWidth, uint32_t* pHeight);

/* A rectangle of picture pixels: left and top inside, right and bottom just outside. */
typedef struct KQ_RECT {
  int32_t left, top, right, bottom;
} KQ_RECT;

/* Display regions: besides the play window (region 0) a port can show its pictures in up
 * to three more windows (regions 1 to 3), each the whole picture (pSource NULL) or a
 * rectangle of it, scaled to the window's client area. bEnable 1 sets or replaces region
 * dwRegion with hWnd and the rectangle; any other value removes it (region 0 too: setting
 * it replaces the play window's, and with it a draw callback). 1, or 0 with nothing changed
 * before the first picture is shown, for a region of 4 or more, for an empty rectangle or
 * one reaching past the picture on screen, and for an hWnd that is not a window. The
 * change is made by the port's display thread right after the call, which never waits for
 * the port's drawing or its draw callback. Regions last until Stop. */
KQ_API int32_t KQ_STDCALL KQ_PLAY_SetDisplayRegion(uint32_t nPort, uint32_t dwRegion, const KQ_RECT* pSource, HWND hWnd,
                                                   uint32_t bEnable);
/* Discards the stream's frames queued in the port (a live stream that jumps): 1, or 0
 * before Play and after Stop. It waits while a frame callback of the port runs on another
 * thread, as KQ_PLAY_InputData does. */
KQ_API int32_t KQ_STDCALL KQ_PLAY_ResetSourceBuffer(uint32_t nPort);
/* Values the port keeps for the host and hands back; they do not change the decoding.
 * The decode mode becomes 1 whenever the port opens its decoder. GetPicQuality: 0 for a
 * null pointer. */
KQ_API int32_t KQ_STDCALL KQ_PLAY_SetPicQuality(uint32_t nPort, uint32_t dwQuality);
KQ_API int32_t KQ_STDCALL KQ_PLAY_GetPicQuality(uint32_t nPort, uint32_t* pQuality);
KQ_API int32_t KQ_STDCALL KQ_PLAY_SetDecodeMode(uint32_t nPort, uint32_t dwMode);
KQ_API uint32_t KQ_STDCALL KQ_PLAY_GetDecodeMode(uint32_t nPort);

/* --- BMP export and snapshots --- */

/* The converters write a picture of the caller's (pBuf: dwWidth x dwHeight pixels in
 * dwDataType, rows top-down, no row padding) as a BMP image. They need an open port, whose
 * player they do not touch, and may be called from any thread, callbacks included.
 *
 *   dwDataType           BMP bits  rows in the image   pixels
 *   KQ_DATATYPE_YUY2     24        bottom row first    converted to B, G, R (BT.601 studio range)
 *   KQ_DATATYPE_RGB32    32        bottom row first    copied as they are
 *   KQ_DATATYPE_RGB565   16        bottom row first    copied, with the masks 0xF800 0x07E0 0x001F
 *   KQ_DATATYPE_YV12     32        top row first       converted by the companion library's
 *                                                      KQ_PLAY_yv12_to_rgb32 (negative height)
 *
 * The image is a 14-byte file header, a 40-byte information header, for RGB565 the three
 * 4-byte masks (header bytes: 54, or 66 for RGB565), then every row padded with zeros to a
 * multiple of 4 bytes: padded row = (bits / 8 x dwWidth + 3) rounded down to a multiple of
 * 4, image size = header bytes + padded row x dwHeight.
 *
 * dwSize is the number of bytes at pBuf; 0 means "not said", and the picture is then taken
 * to hold what its size and format need: 2 bytes a pixel for YUY2 and RGB565, 4 for RGB32;
 * for YV12 of W x H (luma, then the chroma planes at W x H and W x H x 5 / 4, rows W / 2
 * bytes apart) W x H x 5 / 4 + ((H - 1) / 2) x (W / 2) + (W + 1) / 2 bytes, which is
 * W x H x 3 / 2 for an even width and height. A dwSize that is not 0 and smaller than that
 * is refused: 0, nothing written. So are a null pBuf and an image too large for the
 * headers' 32-bit fields. */

/* Writes the image to a file (the path goes to the file system as it is): 1 when written;
 * 0, with no file created or truncated, for a null or empty path, another dwDataType and
 * the refusals above; 0 also when the file cannot be opened or written. */
KQ_API int32_t KQ_STDCALL KQ_PLAY_ConvertToBMPFile(uint32_t nPort, const uint8_t* pBuf, uint32_t dwSize,
                                                  uint32_t dwWidth, uint32_t dwHeight, uint32_t dwDataType,
                                                  const char* pszPath);
/* Writes the image into pDest from its first byte. pDest must hold the whole image (header
 * bytes + padded row x dwHeight, see above): the function cannot measure it. Stores the
 * image's size in *pTotalSize and its header bytes (where the pixels begin) in
 * *pHeaderSize (either pointer may be null). 1 when written; 0 for a null pDest and the
 * refusals above; another dwDataType writes nothing, stores nothing and returns 1. */
KQ_API int32_t KQ_STDCALL KQ_PLAY_ConvertToBMPFileEx(uint32_t nPort, const uint8_t* pBuf, uint32_t dwSize,
                                                    uint32_t dwWidth, uint32_t dwHeight, uint32_t dwDataType,
                                                    uint8_t* pDest, uint32_t* pTotalSize, uint32_t* pHeaderSize);
/* Writes the picture on screen of a playing port as a 24-bit BMP file at its own size
 * (bottom row first, converted as YUY2 above); a 256 x 208 picture is saved enlarged to
 * 352 x 288. Before the first picture is shown the file is a 54-byte image of 0 x 0. 0 when
 * the port is not playing, for a null or empty path (wide, written as UTF-8) and when the
 * file cannot be written. May be called from any thread and from inside the port's
 * callbacks: it never waits for the port's drawing or callbacks, only for a Play, Stop,
 * seek or step that another thread is carrying out on the port. */
KQ_API int32_t KQ_STDCALL KQ_PLAY_SnapShot(uint32_t nPort, const wchar_t* pszPath);

/* --- decoding on the caller's thread --- */

/* One output of KQ_PLAY_DecodeOneFrame: the caller sets dwSize and pBuffer, the call fills
 * the fields of the kind of output it hands over and leaves the others as they were. */
typedef struct FrameOutput {
  uint16_t wDataType;       /* KQ_DATATYPE_YUY2, KQ_DATATYPE_YV12 or KQ_DATATYPE_PCM16 */
  uint16_t wReserved;       /* left as it is */
  uint32_t dwSize;          /* in: bytes pBuffer holds; out: bytes written, or the bytes needed */
  uint8_t* pBuffer;         /* the caller's buffer; stays the caller's */
  uint32_t dwWidth;         /* pictures: pixels */
  uint32_t dwHeight;        /* pictures: lines, after field pictures are line-doubled */
  uint32_t dwTimeStamp;     /* the frame's time stamp, ms */
  uint32_t dwSampleRate;    /* sound: 8000 */
  uint32_t dwBitsPerSample; /* sound: 16 */
  uint32_t dwReserved[4];   /* left as they are */
} FrameOutput;

/* Decodes a stream on the calling thread, without playing it, apart from the port's play
 * threads (the port may play at the same time): pushes dwLength bytes at pData (none when
 * pData is null or dwLength 0) into the port's own demultiplexer for this function, takes
 * the frames queued there until one yields an output, and hands that output over in
 * *pOutput: a picture in dwFormat (KQ_DATATYPE_YV12, else KQ_DATATYPE_YUY2) or a block of
 * 16-bit PCM. At most one frame is decoded per call; frames that yield nothing (predicted
 * frames before the first key frame, sound that does not decode) are skipped in the same
 * call. *pFramesLeft (when not null) receives the frames still queued.
 *
 * The bytes an output needs, by the frame's announced width W and height H: YUY2 W x H x 2,
 * YV12 W x H x 3 / 2 (luma, then the V and U planes at W x H and W x H x 5 / 4), both twice
 * that for 704 x 288, 704 x 240, 720 x 288, 720 x 240 (field pictures, handed over
 * line-doubled), 352 x 576 and 352 x 480; sound 8 bytes per byte of the frame's payload.
 * When pBuffer is null or dwSize below that, the output waits in the port and dwSize is set
 * to the bytes needed; the next call with a buffer that large hands it over (and decodes
 * nothing new), whether more frames are queued or not. A null pOutput takes no frame.
 *
 * Result: 0 when nothing is queued and nothing waits (push more bytes); 1 otherwise, also
 * when the call had nothing to hand over: a caller that sets wDataType to 0 before the call
 * finds it set when an output was handed over. Call again without data until the result is
 * 0 before pushing more: while more than 150 frames are queued the bytes pushed are dropped.
 * The last frame of a stream comes out once the first bytes of a frame behind it are pushed.
 * Calls on one port wait for each other, never for the port's callbacks. */
KQ_API int32_t KQ_STDCALL KQ_PLAY_DecodeOneFrame(uint32_t nPort, const uint8_t* pData, uint32_t dwLength,
                                                 uint32_t dwFormat, FrameOutput* pOutput, uint32_t* pFramesLeft);

/* --- process-wide functions --- */

/* Looks up the companion library's functions in a dlopen handle (replacing earlier
 * ones). Call it once, from any thread, before the first port plays: a picture decoded
 * before it is converted by the module itself and carries no on-screen text. Keep the
 * library loaded while any port may play. Returns 1. */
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

/* Called once the index of a file port is complete: on the port's index thread, or at once
 * on the caller's thread when it is set after completion. The module holds none of the
 * port's locks meanwhile: every getter works from inside it, and the index is complete;
 * the calls that wait for the port's threads refuse (see the host callbacks above). */
typedef void(KQ_STDCALL* IndexInfoCallBack)(uint32_t dwKey, uintptr_t dwUser);

/* Window message posted when a file port's index is complete: wParam 1, lParam the key. */
#define KQ_INDEX_COMPLETE_MESSAGE 1178

/* A port that is not open gives the value after "fail". Until the index of a file port is
 * complete (and always on stream ports) the durations and frame counts answer 0. */

/* Seconds from the first key frame to the last video frame; fail 0xFFFFFFFF. */
KQ_API uint32_t KQ_STDCALL KQ_PLAY_GetFileTime(uint32_t nPort);
/* The same in milliseconds; fail 0xFFFFFFFF. */
KQ_API uint32_t KQ_STDCALL KQ_PLAY_GetFileTimeMilliSec(uint32_t nPort);
/* Frames from the first key frame to the last video frame; fail 0xFFFFFFFF. */
KQ_API uint32_t KQ_STDCALL KQ_PLAY_GetFileTotalFrames(uint32_t nPort);
/* File ports: frames up to the one on screen counted from the first key frame (as soon as
 * the index has met it); stream ports: pictures decoded since Play. Fail 0xFFFFFFFF. */
KQ_API uint32_t KQ_STDCALL KQ_PLAY_GetPlayedFrames(uint32_t nPort);
KQ_API uint32_t KQ_STDCALL KQ_PLAY_GetPlayedFrameNum(uint32_t nPort);
/* The frame number of the picture on screen: fail 0xFFFFFFFF, and fail 0 respectively. */
KQ_API uint32_t KQ_STDCALL KQ_PLAY_GetCurrFrameNum(uint32_t nPort);
KQ_API uint32_t KQ_STDCALL KQ_PLAY_GetCurrentFrameNum(uint32_t nPort);
/* 0.0 to 1.0: the picture on screen in the file's duration once the index is complete,
 * the read position in the file before; 0.0 for stream ports; fail -1.0. */
KQ_API float KQ_STDCALL KQ_PLAY_GetPlayPos(uint32_t nPort);
/* Milliseconds of the picture on screen after the first key frame; 0 on stream ports and
 * on fail. */
KQ_API uint32_t KQ_STDCALL KQ_PLAY_GetPlayTime(uint32_t nPort);
/* The key frame at or before a target (dwMode 1: dwValue frames after the first key frame;
 * 2: dwValue ms after it); a target past the last frame gives the last key frame. Copies
 * the entry to *pEntry: 1, or 0 without a complete index, for another mode or when no key
 * frame lies at or before the target. */
KQ_API int32_t KQ_STDCALL KQ_PLAY_GetKeyFramePos(uint32_t nPort, uint32_t dwValue, uint32_t dwMode,
                                                 KeyFrameIndexEntry* pEntry);
KQ_API int32_t KQ_STDCALL KQ_PLAY_GetPriorKeyFramePos(uint32_t nPort, uint32_t dwValue, uint32_t dwMode,
                                                      KeyFrameIndexEntry* pEntry);
/* As KQ_PLAY_GetKeyFramePos, but the key frame after that one; 0 when there is none. */
KQ_API int32_t KQ_STDCALL KQ_PLAY_GetNextKeyFramePos(uint32_t nPort, uint32_t dwValue, uint32_t dwMode,
                                                     KeyFrameIndexEntry* pEntry);
/* The whole index of a file port once complete. With *pSize 0 stores its size in bytes (16
 * an entry) and returns 1; otherwise copies it into pBuf when *pSize holds it (*pSize keeps
 * its value) and returns 1; 0 before completion. */
KQ_API int32_t KQ_STDCALL KQ_PLAY_GetIndexInfo(uint32_t nPort, uint8_t* pBuf, uint32_t* pSize);
/* File ports: the callback of the index's completion, called once per setting: on the
 * index thread when set before completion, at once on this thread when set after. The
 * port cannot be closed from inside it. 0 on stream ports. */
KQ_API int32_t KQ_STDCALL KQ_PLAY_SetIndexInfoCallBack(uint32_t nPort, IndexInfoCallBack pfn, uintptr_t dwUser);
/* File ports: the window that receives KQ_INDEX_COMPLETE_MESSAGE, posted when the index
 * completes, or at once when it is complete already. 1 on file ports, 0 on stream ports. */
KQ_API int32_t KQ_STDCALL KQ_PLAY_SetMsgWnd(uint32_t nPort, HWND hWnd);

/* --- the command dispatcher --- */

/* A text some recordings and streams carry ahead of the real stream, for the dispatcher's
 * prefixed opens (0x12021, 0x12108). The data begins with it when its first n bytes equal
 * szText compared as strncmp compares n characters, n being dwLen or the text's length
 * when that is longer; those n bytes are then skipped before the stream is recognised. */
typedef struct HeaderPrefix {
  uint32_t dwLen;  /* bytes to skip */
  char szText[1];  /* NUL-terminated, as long as the host makes it */
} HeaderPrefix;

/* Every player operation by an operation code, for a host that never sees port numbers: it
 * names its players by a caller key of its own (0 to 4095) and the handle an open wrote
 * through pHandle; every host callback of such a player gets that key first. Returns 0 for
 * success and 1 for failure, unless the table says otherwise.
 *
 * pHandle points to the host's handle: the opens write it (the new player, or NULL when the
 * source is refused; nothing when no port is free), every other code reads it. dwKey is the
 * caller key, or a value for 0x11000, 0x11002 and 0x1201a. pParam is a value (a window, a
 * path, a number cast to a pointer), a pointer to one output value, or a block of
 * pointer-sized slots p0, p1, ...: 32-bit values sit in slots as numbers, outputs written
 * to slots are zero-extended. Getters write their value before it is judged, so the value
 * (0, 0xFFFFFFFF, -1.0 ...) is there also when the result is 1.
 *
 * The opens refuse a key above 4095 and a NULL pHandle (1, nothing written). Every code on
 * a player returns 1, with nothing done or written, when (key, handle) finds no player, and
 * so does every code whose pParam is a block or an output pointer when pParam is NULL.
 * The opens and closes of all threads are serialised, and may be called from inside host
 * callbacks (a port cannot close itself from inside its own callbacks: 1).
 *
 * Each row names the KQ_PLAY_ function it calls (without the prefix) and its result: open
 * 0 when opened; found 0 when (key, handle) found a player; ok 0 when the function
 * returned non-zero; nz the value is written through pParam, 0 when it is not 0; gt0
 * likewise, 0 when it is above 0 as a signed number; f>0 the floating-point value is
 * written, 0 when it is above 0.0 (not for a NaN); a number: always that.
 *
 *   0x11000          KQ_PLAY_InitDDraw, dwKey the companion library's handle  0
 *   0x11001          nothing                                                  0
 *   0x11002          dwKey becomes the CPU-load threshold (percent)           0
 *   0x1201a          dwKey switches the index thread of later opens           0
 *   0x1201e          open a file: pParam a wide path                          open
 *   0x12021          open a file: p0 path (as it is), p1 HeaderPrefix*        open
 *   0x12100          open a stream: p0 header bytes, p1 length, p2 unused     open
 *   0x12108          open a stream: p0 header bytes, p1 length, p3
 *                    HeaderPrefix*                                            open
 *   0x12001          CloseFile (a stream port stays open)                     ok
 *   0x12102          CloseStream (a file port stays open)                     ok
 *   0x12002          Play, pParam the window                                  ok
 *   0x12003          Pause                                                    ok
 *   0x12004          Stop                                                     ok
 *   0x12005          Fast                                                     ok
 *   0x12006          Slow                                                     ok
 *   0x12007 0x12008  OneByOne                                                 ok
 *   0x12009 0x1200a  OneByOneBack                                             ok
 *   0x12020          PlayBack                                                 ok
 *   0x1200b 0x12012  RefreshPlay                                              ok
 *   0x1200c          InputData: p0 data, p1 length, p2 word                   ok
 *   0x1200d          InputData: p0 data, p1 length                            ok
 *   0x1200e          InputAudioData: p0 data, p1 length                       ok
 *   0x1200f 0x12014  writes 0 through pParam (uint32_t*)                      1
 *   0x12010          ResetSourceBuffer                                        ok
 *   0x12011          SetSourceBufferCB: p0 threshold, p1 callback, p2 user,
 *                    p3 user2                                                 ok
 *   0x12013          SetMsgWnd, pParam the window                             ok
 *   0x12016          SetPlaySpeed: p0 speed, p1 slow flag                     ok
 *   0x12017          SnapShot, pParam a wide path                             ok
 *   0x12018          GetDynamicBPS (double*)                                  f>0
 *   0x12019          GetAverageBPS (double*)                                  f>0
 *   0x1201d          nothing                                                  found
 *   0x1201f          the DisplayCallBack2, pParam the callback                found
 *   0x12103          SetStreamOpenMode, pParam the mode                       ok
 *   0x12104          GetStreamOpenMode (uint32_t*)                            nz
 *   0x12106          SetDecodeMode, pParam the mode                           ok
 *   0x12107          GetDecodeMode (uint32_t*)                                nz
 *   0x13000          GetFileTime (uint32_t*)                                  nz
 *   0x13001          GetFileTimeMilliSec (uint32_t*)                          nz
 *   0x13002 0x13003  GetFileTotalFrames (uint32_t*)                           nz
 *   0x13004 0x13005  GetPlayedFrames (uint32_t*)                              gt0
 *   0x13006          GetCurrFrameNum (uint32_t*)                              gt0
 *   0x13007 0x13018  SetPlayTime, pParam the milliseconds                     ok
 *   0x13008          SetPlayPos (float*)                                      ok
 *   0x13009          GetPlayPos (float*)                                      f>0
 *   0x1300a          SetFileEndMsg: p0 window, p1 message                     ok
 *   0x1300b          GetPictureSize into p0 width, p1 height (on success)     ok
 *   0x1300c          SetDisplayCallBack, pParam the callback                  ok
 *   0x1300d          SetDecCallBack: p0 callback, p1 format                   ok
 *   0x1300e          SetDecCallBackEx: p0 callback, p1 format, p2 user, p3
 *                    user2                                                    ok
 *   0x1300f          nothing                                                  1
 *   0x13010          SetParseCallBack: p0 callback, p2 user, p3 user2         ok
 *   0x13011          SetParseOnly, pParam the flag                            ok
 *   0x13012          SetPlayOption: p0 display video, p1 decode audio         ok
 *   0x13013          SetPicQuality, pParam the quality                        ok
 *   0x13014          GetPicQuality (uint32_t*)                                ok
 *   0x13015          SetOverlayMode: p0, p1                                   1
 *   0x13019          GetPlayTime (uint32_t*)                                  nz
 *   0x1301a          GetCurrFrameRate (uint32_t*)                             nz
 *   0x1301b          GetFileHeadLength (uint32_t*)                            nz
 *   0x1301c          GetCurrentFrameNum (uint32_t*)                           nz
 *   0x1301d          SetCurrentFrameNum, pParam the frame                     ok
 *   0x1301e 0x1301f  GetKeyFramePos: p0 value, p1 mode, p2
 *                    KeyFrameIndexEntry*                                      ok
 *   0x13020          GetNextKeyFramePos: as 0x1301e                           ok
 *   0x13021          SetDisplayRegion: p0 region, p1 KQ_RECT*, p2 window, p3
 *                    enable                                                   ok
 *   0x13022          SetIndexInfoCallBack: p0 callback, p1 user               ok
 *   0x13023          SetParseCallBackEx: p0 callback, p2 user                 ok
 *   0x13024          SetVideoColor: p0 to p3 the four values, p4 word         ok
 *   0x13025          GetVideoColor into p0 to p3 (on success), p4 word        ok
 *   0x13026          RegisterDrawDCFun: p0 callback, p2 user                  ok
 *   0x13027          GetIndexInfo: p0 buffer, p1 uint32_t* size               ok
 *   0x13029          GetFileHead: p0 buffer, p1 uint32_t* size                ok
 *   0x13030          DecodeOneFrame: p0 data, p1 length, p2 format, p3
 *                    FrameOutput*, p4 uint32_t* frames left                   ok
 *   0x14000 0x14001  OpenSound                                                ok
 *   0x14002          CloseSound                                               ok
 *   0x14003          SetVolume, pParam the volume                             ok
 *   0x14004          GetVolume (uint16_t*)                                    nz
 *   0x15000          ConvertToBMPFile: p0 to p5 its arguments after the port  ok
 *   0x15001          ConvertToBMPFileEx: p0 to p7 its arguments after the
 *                    port                                                     ok
 *   0x16001          time stamp of the picture on screen (uint32_t*)          nz
 *   others           nothing                                                  1 */
KQ_API int32_t KQ_STDCALL KQ_DecProc(void** pHandle, uint32_t dwCommand, uintptr_t dwKey, void* pParam);

#ifdef __cplusplus
static_assert(sizeof(KeyFrameIndexEntry) == 16, "KeyFrameIndexEntry is 16 bytes");
static_assert(sizeof(FrameOutput) == 56, "FrameOutput is 56 bytes on x86-64");
static_assert(offsetof(FrameOutput, wDataType) == 0 && offsetof(FrameOutput, wReserved) == 2 &&
                  offsetof(FrameOutput, dwSize) == 4 && offsetof(FrameOutput, pBuffer) == 8 &&
                  offsetof(FrameOutput, dwWidth) == 16 && offsetof(FrameOutput, dwHeight) == 20 &&
                  offsetof(FrameOutput, dwTimeStamp) == 24 && offsetof(FrameOutput, dwSampleRate) == 28 &&
                  offsetof(FrameOutput, dwBitsPerSample) == 32 && offsetof(FrameOutput, dwReserved) == 36,
              "FrameOutput layout on x86-64");
#endif

#endif
