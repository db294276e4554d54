// Windows of the platform layer: an owner thread, a client area with a screen position
// on a desktop of one or more monitors, visibility, and the owner thread's message
// queue, which carries the messages posted to the window. Paints reach the per-thread
// hooks installed with SetWindowsHookEx. Each window keeps its client pixels in a
// backing store (32-bit BGRX, top-down); an X11 window also shows them on the server.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kqdefs.h"
#include "platform/sync.h"

namespace kq::plat {

struct RECT {
  int32_t left, top, right, bottom;
};
struct POINT {
  int32_t x, y;
};

inline bool IsRectEmpty(const RECT* r) { return !r || r->right <= r->left || r->bottom <= r->top; }
inline bool EqualRect(const RECT* a, const RECT* b) {
  return a && b && a->left == b->left && a->top == b->top && a->right == b->right && a->bottom == b->bottom;
}
// Right and bottom edges are outside the rectangle.
inline bool PtInRect(const RECT* r, POINT p) {
  return r && p.x >= r->left && p.x < r->right && p.y >= r->top && p.y < r->bottom;
}

constexpr uint32_t kWmSize = 0x0005;
constexpr uint32_t kWmClose = 0x0010;
// A key pressed in a window this layer made: wParam the key (the character it types, or a
// cursor key's code below), lParam the X11 keysym.
constexpr uint32_t kWmKey = 0x0100;
constexpr uintptr_t kKeyLeft = 0x110000, kKeyRight = 0x110001, kKeyUp = 0x110002, kKeyDown = 0x110003;

// Creates a headless window owned by the calling thread; 0 size is allowed. A parent
// makes visibility depend on the parent's.
HWND CreateMemoryWindow(int32_t width, int32_t height, bool visible, HWND parent = nullptr);
// A top-level X11 window on the display (nullptr or "" means $DISPLAY); nullptr when no
// server answers. The title is UTF-8. With `beside` (an X11 window of the layer on the same
// display), it opens to the right of that one, or below it where the screen ends.
HWND CreateX11Window(const char* display, const char* title, int32_t width, int32_t height, bool visible,
                     HWND beside = nullptr);
// Draws into a window that another client (the host's toolkit) made; its size and
// mapping follow the server.
HWND WrapX11Window(const char* display, unsigned long xid);
bool DestroyWindow(HWND hwnd);

bool IsWindow(HWND hwnd);
// False when the window or any of its parents is hidden, or (an X11 window) when the
// server reports it wholly covered by other windows: nothing of it can be seen, so the
// renderers draw nothing into it until it is uncovered, which repaints it.
bool IsWindowVisible(HWND hwnd);
bool ShowWindow(HWND hwnd, bool show);
// Client coordinates: {0, 0, width, height}.
bool GetClientRect(HWND hwnd, RECT* out);
bool SetClientSize(HWND hwnd, int32_t width, int32_t height);
// Screen position of the client area's top-left corner on the virtual desktop.
bool SetWindowPos(HWND hwnd, int32_t x, int32_t y);
// The client area in screen coordinates.
bool GetWindowRect(HWND hwnd, RECT* out);
// Client coordinates to screen coordinates.
bool ClientToScreen(HWND hwnd, POINT* point);
// The owner thread's id (0 when hwnd is not a window); *processId gets this process's.
uint32_t GetWindowThreadProcessId(HWND hwnd, uint32_t* processId);
// The X11 window id behind a window, 0 for a memory window.
unsigned long GetX11WindowId(HWND hwnd);
// Full screen on or off for a window of the X11 backend that this layer made; false for
// memory and wrapped windows.
bool SetFullscreen(HWND hwnd, bool on);

// Queues a message for the window in its owner thread's queue.
bool PostMessage(HWND hwnd, uint32_t message, uintptr_t wParam, intptr_t lParam);
// Takes the next message of the window (or, with hwnd null, any message of the calling
// thread's queue). The owner thread's WH_GETMESSAGE hooks see it first.
bool PeekWindowMessage(HWND hwnd, Msg* out, bool remove);
// Calls the WH_CALLWNDPROC hooks of the owner thread, then the window procedure.
using WindowProc = intptr_t (*)(HWND, uint32_t, uintptr_t, intptr_t, uintptr_t user);
void SetWindowProc(HWND hwnd, WindowProc proc, uintptr_t user);
intptr_t SendMessage(HWND hwnd, uint32_t message, uintptr_t wParam, intptr_t lParam);
// Marks the window for repainting: one WM_PAINT waits in the queue until it is taken.
bool InvalidateRect(HWND hwnd, const RECT* rect, bool erase);
// Turns the backend's events (X11 Expose, resizes, close requests) into messages;
// returns how many it handled, -1 when hwnd is not a window.
int PumpWindowEvents(HWND hwnd);

// Copy of the client pixels, rows of width BGRX words from the top. Video that GL shows
// on an X11 window through a window surface reaches the server only, not this store.
bool ReadWindowPixels(HWND hwnd, std::vector<uint32_t>* out, int32_t* width, int32_t* height);

// For tests: whether X11 windows made from now on may keep their pixels in memory shared
// with the server (MIT-SHM, on by default where the server offers it), and whether a
// window does.
void AllowX11SharedMemoryForTest(bool allow);
bool WindowStoreSharedWithServer(HWND hwnd);

// Which renderer drew the video into the window last, as the display manager notes it:
// its number (0 none yet) and its name; and the renderer that was asked first and did
// not draw (0 none), with why ("Direct3D 9: software GL only").
void SetWindowRenderer(HWND hwnd, uint32_t id, const std::string& name, uint32_t passedOverId = 0,
                       const std::string& passedOver = {});
uint32_t GetWindowRenderer(HWND hwnd, std::string* name);
uint32_t GetWindowRendererPassedOver(HWND hwnd, std::string* why);

// Per-thread hooks.
constexpr int kWhGetMessage = 3;
constexpr int kWhCallWndProc = 4;
constexpr int kHcAction = 0;
constexpr uintptr_t kPmNoRemove = 0;
constexpr uintptr_t kPmRemove = 1;
struct CWPSTRUCT {
  intptr_t lParam;
  uintptr_t wParam;
  uint32_t message;
  HWND hwnd;
};
typedef struct kq_hook_handle* HHOOK;
using HOOKPROC = intptr_t (*)(int code, uintptr_t wParam, intptr_t lParam);
// Module handles are not needed: only threads of this process can be hooked. A thread
// id of 0 is refused.
HHOOK SetWindowsHookEx(int idHook, HOOKPROC proc, HMODULE module, uint32_t threadId);
bool UnhookWindowsHookEx(HHOOK hook);
// Every hook of a chain is called in turn by the layer; this gives the chain's result.
intptr_t CallNextHookEx(HHOOK hook, int code, uintptr_t wParam, intptr_t lParam);
int HooksInstalled();

// Monitors of the virtual desktop, numbered from 1.
typedef struct kq_monitor_handle* HMONITOR;
struct MONITORINFO {
  RECT rcMonitor;
  bool primary;
};
constexpr uint32_t kMonitorDefaultToNearest = 2;
HMONITOR MonitorFromWindow(HWND hwnd, uint32_t flags);
bool GetMonitorInfo(HMONITOR monitor, MONITORINFO* out);
int MonitorCount();
// Replaces the desktop (the first rectangle is the primary monitor); empty restores
// the default single 1920x1080 monitor.
void SetMonitorsForTest(const std::vector<RECT>& monitors);

// What GetMonitorInfoW fills; cbSize must be 40.
struct MONITORINFOW {
  uint32_t cbSize;
  RECT rcMonitor;
  RECT rcWork;
  uint32_t dwFlags;
};
static_assert(sizeof(MONITORINFOW) == 40);
constexpr uint32_t kMonitorInfoPrimary = 0x1;  // MONITORINFOF_PRIMARY
bool GetMonitorInfoW(HMONITOR monitor, MONITORINFOW* out);
// Calls back for every monitor of the desktop (the DC and clipping rectangle must be
// null here) until the callback returns 0.
using MONITORENUMPROC = int32_t(KQ_STDCALL*)(HMONITOR monitor, HDC hdc, RECT* rect, intptr_t data);
bool EnumDisplayMonitors(HDC hdc, const RECT* clip, MONITORENUMPROC callback, intptr_t data);
void FailMonitorEnumerationForTest(bool fail);

namespace detail {
void WarmUpWindows();
}

}  // namespace kq::plat
