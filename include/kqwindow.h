/* The host side of the module's windows: make a window for the video (or draw into
 * an X11 window the host already has), read the messages the module posts to it, and
 * pump its X11 events so that an uncovered window gets its picture back.
 *
 * A window belongs to the thread that creates or wraps it: its messages, and the
 * repaints they cause, are read on that thread. */
#ifndef KQWINDOW_H
#define KQWINDOW_H

#include "kqdefs.h"

/* A message of a window's queue. */
typedef struct KQ_WINDOW_MSG {
  HWND hwnd;
  uint32_t message; /* 0x000F a repaint, 0x0005 a new client size, 0x0010 a close request,
                       0x0100 a key (KQ_WINDOW_KEY_MESSAGE), others as the module documents
                       them (the file-end message...) */
  uintptr_t wParam;
  intptr_t lParam;
  uint32_t time; /* milliseconds of the module's clock */
} KQ_WINDOW_MSG;

/* The pixels behind a drawing context, as handed to a draw callback: 32-bit words
 * 0x00RRGGBB (bytes blue, green, red, unused), rows from the top. Valid during the
 * callback only. */
typedef struct KQ_WINDOW_PIXELS {
  uint8_t* bits;
  int32_t pitch; /* bytes from one row to the next */
  int32_t width;
  int32_t height;
} KQ_WINDOW_PIXELS;

/* A window without a screen: its pixels stay in memory, readable with
 * KQ_WINDOW_ReadPixels. NULL when the size is negative. */
KQ_API HWND KQ_STDCALL KQ_WINDOW_CreateMemory(int32_t width, int32_t height, int32_t visible);
/* A top-level X11 window on the display ("" or NULL: $DISPLAY). NULL when no server answers.
 * The title is UTF-8 (bytes that are not are shown as U+FFFD). The window carries the
 * program's name as its class (WM_CLASS), its process id and the title for the window
 * manager. */
KQ_API HWND KQ_STDCALL KQ_WINDOW_CreateX11(const char* display, const char* title, int32_t width, int32_t height,
                                           int32_t visible);
/* The same, opening beside the window `beside` when that is an X11 window of this layer on
 * the same display: to its right, or below it when the screen has no room there. NULL also
 * when `beside` is not a window of the layer. */
KQ_API HWND KQ_STDCALL KQ_WINDOW_CreateX11Beside(const char* display, const char* title, int32_t width, int32_t height,
                                                 int32_t visible, HWND beside);
/* Draws into the host's own X11 window; its size and mapping follow the server. The
 * host keeps the window; KQ_WINDOW_Destroy only lets go of it. NULL for a bad id. */
KQ_API HWND KQ_STDCALL KQ_WINDOW_WrapX11(const char* display, unsigned long xid);
/* Returns 1, 0 when hwnd is not a window. Messages still queued for it stay in the queue. */
KQ_API int32_t KQ_STDCALL KQ_WINDOW_Destroy(HWND hwnd);

KQ_API int32_t KQ_STDCALL KQ_WINDOW_Show(HWND hwnd, int32_t visible);
KQ_API int32_t KQ_STDCALL KQ_WINDOW_SetClientSize(HWND hwnd, int32_t width, int32_t height);
KQ_API int32_t KQ_STDCALL KQ_WINDOW_GetClientSize(HWND hwnd, int32_t* width, int32_t* height);
/* Asks for a repaint: the video in the window is drawn again. */
KQ_API int32_t KQ_STDCALL KQ_WINDOW_Invalidate(HWND hwnd);
/* The X11 window id, 0 for a memory window. */
KQ_API unsigned long KQ_STDCALL KQ_WINDOW_GetX11Id(HWND hwnd);

/* A key pressed in a window made by KQ_WINDOW_CreateX11 (a wrapped window leaves its keys to
 * the host's toolkit): wParam is the key, lParam its X11 keysym. A key that types a
 * character gives that character (Latin-1: ' ', 'q', '[', 27 for Escape); the cursor keys
 * give the codes below; other keys are not reported. */
#define KQ_WINDOW_KEY_MESSAGE 0x0100
enum { KQ_WINDOW_KEY_LEFT = 0x110000, KQ_WINDOW_KEY_RIGHT, KQ_WINDOW_KEY_UP, KQ_WINDOW_KEY_DOWN };

/* Full screen on (1) or off (0) for a window made by KQ_WINDOW_CreateX11: through the window
 * manager where one runs, else by covering the screen; off gives the window its place and size
 * back. The new size arrives as a 0x0005 message. 1 for such a window, 0 for memory and
 * wrapped windows. */
KQ_API int32_t KQ_STDCALL KQ_WINDOW_SetFullscreen(HWND hwnd, int32_t on);

/* Handles the window's pending X11 events (repaints, resizes, close requests) by
 * queueing messages; returns how many events, -1 when hwnd is not a window. Call it
 * often on the window's thread, then read the messages. */
KQ_API int32_t KQ_STDCALL KQ_WINDOW_PumpEvents(HWND hwnd);
/* Takes (remove 1) or looks at (remove 0) the window's next message: 1 when there was
 * one. A repaint taken here is what redraws the video. */
KQ_API int32_t KQ_STDCALL KQ_WINDOW_PeekMessage(HWND hwnd, KQ_WINDOW_MSG* msg, int32_t remove);

/* Copies the client pixels (format as KQ_WINDOW_PIXELS, rows of `pitch` bytes) into
 * out, which holds `size` bytes; returns the bytes needed, 0 when hwnd is not a window.
 * Nothing is written when size is too small. */
KQ_API size_t KQ_STDCALL KQ_WINDOW_ReadPixels(HWND hwnd, void* out, size_t size, int32_t pitch);
/* Which of the module's renderers drew the video into the window last: 1 Direct3D 9
 * (on OpenGL ES), 2 DirectDraw 7, 3 GDI; 0 when none has yet or hwnd is not a window.
 * name (may be NULL) gets the renderer's name, cut to size bytes with its final 0. */
KQ_API int32_t KQ_STDCALL KQ_WINDOW_GetRenderer(HWND hwnd, char* name, size_t size);
/* The renderer the module would have drawn the window with first, when another draws it
 * (same numbers; 0 when the first choice draws, or none has yet). why (may be NULL) gets
 * the reason with the renderer's name, such as "Direct3D 9: software GL only", cut to size
 * bytes with its final 0. */
KQ_API int32_t KQ_STDCALL KQ_WINDOW_GetRendererPassedOver(HWND hwnd, char* why, size_t size);
/* The pixels of a drawing context, for drawing on the video in a draw callback: 1 on success. */
KQ_API int32_t KQ_STDCALL KQ_WINDOW_GetDCPixels(HDC hdc, KQ_WINDOW_PIXELS* pixels);

#endif
