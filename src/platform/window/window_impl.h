// Internals shared by the window, GDI and X11 parts of the layer.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/window/window.h"

namespace kq::plat::detail {

struct WindowObject;

// What a window shows its pixels on; the memory backend has none.
class WindowBackend {
 public:
  virtual ~WindowBackend() = default;
  virtual void Show(bool show) = 0;
  virtual void Resize(int32_t width, int32_t height) = 0;
  // Memory for the window's backing store of width x height BGRX words, all 0, that the
  // backend shows without copying it (an X11 window's segment shared with the server);
  // null when it has none, and the store is kept on the heap. Valid until the next call
  // or the backend's end.
  virtual uint32_t* Allocate(int32_t width, int32_t height) { return nullptr; }
  virtual bool SharesStore() const { return false; }
  // Puts a rectangle of the backing store (BGRX rows of `stride` words) on screen.
  virtual void Present(const uint32_t* store, int32_t stride, int32_t width, int32_t height, const RECT& r) = 0;
  // Drains the backend's events into the window; returns how many.
  virtual int Pump(WindowObject& w) = 0;
  virtual unsigned long XId() const = 0;
  virtual bool SetFullscreen(bool on) { return false; }
  // The X server the window is on (as XOpenDisplay takes it); empty without one.
  virtual std::string DisplayName() const { return {}; }
};

struct WindowObject {
  HWND handle = nullptr;
  uint32_t ownerThread = 0;
  std::shared_ptr<MessageQueue> queue;  // the owner thread's
  HWND parent = nullptr;

  std::recursive_mutex mu;  // geometry, pixels and the backend
  int32_t x = 0, y = 0, width = 0, height = 0;
  bool visible = false;
  bool obscured = false;  // mapped, but the server says another window covers all of it
  std::unique_ptr<WindowBackend> backend;
  WindowProc proc = nullptr;
  uintptr_t procUser = 0;
  std::atomic<bool> paintPending{false};
  uint32_t rendererId = 0;  // who drew the video last, and its name
  std::string rendererName;
  uint32_t passedOverId = 0;  // the first choice that did not draw, and why
  std::string passedOver;

  // The backing store: width * height BGRX words, rows top-down, in the backend's memory
  // where it offers some, else on the heap; all 0 after a resize.
  uint32_t* Pixels() { return pixels_; }
  size_t PixelCount() const { return static_cast<size_t>(width) * static_cast<size_t>(height); }
  void ResizeStoreLocked(int32_t w, int32_t h);

 private:
  uint32_t* pixels_ = nullptr;
  std::vector<uint32_t> heap_;
};

std::shared_ptr<WindowObject> FindWindow(HWND hwnd);
// Registers a window made by a backend and hands out its handle.
HWND AddWindow(std::shared_ptr<WindowObject> w);

// The X11 window a new one opens beside: its id and its server; none when the id is 0.
struct X11Neighbour {
  unsigned long xid = 0;
  std::string display;
};

// X11 backend (x11_backend.cpp); each returns null when no server answers. A window made
// with a neighbour on the same server opens beside it.
std::unique_ptr<WindowBackend> CreateX11Backend(WindowObject& w, const char* display, const char* title, bool visible,
                                                const X11Neighbour& beside = {});
void WarmUpGdi();
// Around fork (WindowForkPrepare and WindowForkRelease): the GDI table's lock.
void GdiForkPrepare();
void GdiForkRelease();

std::unique_ptr<WindowBackend> WrapX11Backend(WindowObject& w, const char* display, unsigned long xid);
extern std::atomic<bool> g_x11SharedMemory;

// Runs f on an X connection (a Display*) with X errors recorded instead of ending the
// process (Xlib's default); false when one came. Errors queued before are taken too.
bool CallWithoutXErrors(void* display, const std::function<void()>& f);

}  // namespace kq::plat::detail
