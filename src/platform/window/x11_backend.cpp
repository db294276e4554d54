// The X11 backend: each window has its own connection to the server, so windows on
// different threads never share Xlib state; the window's lock serialises the rest.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/keysym.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <utility>

#include "platform/window/window_impl.h"

namespace kq::plat::detail {

namespace {

// Xlib's error handler is process-wide, and its default ends the process. Calls that
// may fail for reasons outside our control (a stale window id from the host, MIT-SHM
// over a remote connection) run with a handler that only records the failure.
std::mutex g_trapMu;
// Cleared and read with g_trapMu held; TrapHandler sets it from inside whichever Xlib call happens
// to read the error.
bool g_trapped = false;
// Xlib ignores the return value. Returning at all is what keeps the process running.
int TrapHandler(Display*, XErrorEvent*) {
  g_trapped = true;
  return 0;
}

template <class F>
bool WithoutXErrors(Display* dpy, F&& f) {
  return CallWithoutXErrors(dpy, std::forward<F>(f));
}

class X11Backend final : public WindowBackend {
 public:
  X11Backend(Display* dpy, ::Window win, bool owned) : dpy_(dpy), win_(win), owned_(owned) {
    const int screen = DefaultScreen(dpy_);
    XWindowAttributes a{};
    XGetWindowAttributes(dpy_, win_, &a);
    visual_ = a.visual ? a.visual : DefaultVisual(dpy_, screen);
    depth_ = a.depth ? a.depth : DefaultDepth(dpy_, screen);
    gc_ = XCreateGC(dpy_, win_, 0, nullptr);
    canShm_ = g_x11SharedMemory.load() && XShmQueryExtension(dpy_);
    // The backing store is BGRX words, which a 24- or 32-bit TrueColor visual takes
    // as it is on a little-endian machine.
    direct_ = (depth_ == 24 || depth_ == 32) && visual_->red_mask == 0xFF0000 && visual_->green_mask == 0xFF00 &&
              visual_->blue_mask == 0xFF;
  }

  // The connection closes last, because dropping the image, the graphics context and the window
  // all send requests over it.
  ~X11Backend() override {
    DropImage();
    XFreeGC(dpy_, gc_);
    if (owned_) XDestroyWindow(dpy_, win_);
    XCloseDisplay(dpy_);
  }

  void Show(bool show) override {
    if (!owned_) return;  // a wrapped window is mapped by its host
    if (show)
      XMapRaised(dpy_, win_);
    else
      XUnmapWindow(dpy_, win_);
    XFlush(dpy_);
  }

  void Resize(int32_t width, int32_t height) override {
    // X refuses a window with a zero side, while a window of this layer may have size 0, so such a
    // size never reaches the server.
    if (!owned_ || width <= 0 || height <= 0) return;
    XResizeWindow(dpy_, win_, static_cast<unsigned>(width), static_cast<unsigned>(height));
    XFlush(dpy_);
  }

  uint32_t* Allocate(int32_t width, int32_t height) override {
    DropImage();
    // The store itself is the shared segment, so a picture drawn into it reaches the
    // server without a copy; that needs the visual to take the store's words as they are.
    if (!direct_ || !canShm_ || !MakeShmImage(width, height)) return nullptr;
    return reinterpret_cast<uint32_t*>(image_->data);
  }

  bool SharesStore() const override { return shm_; }

  void Present(const uint32_t* store, int32_t stride, int32_t width, int32_t height, const RECT& r) override {
    if (!direct_ || r.right <= r.left || r.bottom <= r.top) return;
    const unsigned uw = static_cast<unsigned>(r.right - r.left), uh = static_cast<unsigned>(r.bottom - r.top);
    if (shm_ && store == reinterpret_cast<const uint32_t*>(image_->data) && width == imageW_ && height == imageH_ &&
        stride == width) {
      XShmPutImage(dpy_, win_, gc_, image_, r.left, r.top, r.left, r.top, uw, uh, False);
      // The server has read the segment once this returns: the next picture may be drawn.
      XSync(dpy_, False);
      return;
    }
    // Anywhere else the store goes through the connection, from where it lies: an image
    // header over the caller's words, no copy of them.
    if (!plain_ || plain_->data != reinterpret_cast<const char*>(store) || plain_->width != width ||
        plain_->height != height || plain_->bytes_per_line != stride * 4) {
      DropPlain();
      plain_ = XCreateImage(dpy_, visual_, static_cast<unsigned>(depth_), ZPixmap, 0,
                            const_cast<char*>(reinterpret_cast<const char*>(store)), static_cast<unsigned>(width),
                            static_cast<unsigned>(height), 32, stride * 4);
      if (!plain_) return;
    }
    XPutImage(dpy_, win_, gc_, plain_, r.left, r.top, r.left, r.top, uw, uh);
    XFlush(dpy_);
  }

  int Pump(WindowObject& w) override {
    int handled = 0;
    while (XPending(dpy_) > 0) {
      XEvent e;
      XNextEvent(dpy_, &e);
      ++handled;
      switch (e.type) {
        case Expose:
          InvalidateRect(w.handle, nullptr, false);
          break;
        case ConfigureNotify:
          if (e.xconfigure.window != win_) break;
          if (e.xconfigure.width != w.width || e.xconfigure.height != w.height) {
            w.ResizeStoreLocked(e.xconfigure.width, e.xconfigure.height);
            PostMessage(w.handle, kWmSize, 0, (static_cast<intptr_t>(w.height) << 16) | (w.width & 0xFFFF));
            InvalidateRect(w.handle, nullptr, false);
          }
          break;
        case MapNotify:
          w.visible = true;
          InvalidateRect(w.handle, nullptr, false);
          break;
        case UnmapNotify:
          w.visible = false;
          break;
        case VisibilityNotify:
          // Uncovering brings an Expose as well, which repaints the window.
          if (e.xvisibility.window == win_) w.obscured = e.xvisibility.state == VisibilityFullyObscured;
          break;
        case ClientMessage:
          if (static_cast<Atom>(e.xclient.data.l[0]) == wmDelete_) PostMessage(w.handle, kWmClose, 0, 0);
          break;
        case KeyPress: {
          KeySym sym = NoSymbol;
          if (const uintptr_t key = KeyOf(e.xkey, &sym)) PostMessage(w.handle, kWmKey, key, static_cast<intptr_t>(sym));
          break;
        }
        default:
          break;
      }
    }
    return handled;
  }

  unsigned long XId() const override { return win_; }
  std::string DisplayName() const override { return DisplayString(dpy_); }

  // True means that the request was sent, not that the window already covers the screen; the new
  // size comes back as a ConfigureNotify in Pump. fullscreen_ records what was last asked for, so
  // repeating a request does nothing.
  bool SetFullscreen(bool on) override {
    if (!owned_) return false;  // a wrapped window's size is its host's
    if (on == fullscreen_) return true;
    if (WindowManagerRuns()) {
      // The window manager's full-screen state: it takes the decorations away and gives the
      // size back by itself.
      XEvent e{};
      e.xclient.type = ClientMessage;
      e.xclient.window = win_;
      e.xclient.message_type = XInternAtom(dpy_, "_NET_WM_STATE", False);
      e.xclient.format = 32;
      e.xclient.data.l[0] = on ? 1 : 0;  // add, remove
      e.xclient.data.l[1] = static_cast<long>(XInternAtom(dpy_, "_NET_WM_STATE_FULLSCREEN", False));
      e.xclient.data.l[3] = 1;  // asked by an application
      // It goes to the root window with these masks because that is where a window manager listens
      // for such requests.
      XSendEvent(dpy_, DefaultRootWindow(dpy_), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
    } else if (on) {
      // No window manager: the window covers the screen itself.
      XWindowAttributes a{};
      XGetWindowAttributes(dpy_, win_, &a);
      // Kept as edges: a 640x480 window at 100,50 is saved as {100, 50, 740, 530}, and leaving
      // full screen subtracts them to get 640 and 480 back.
      saved_ = {a.x, a.y, a.x + a.width, a.y + a.height};
      Screen* screen = DefaultScreenOfDisplay(dpy_);
      XMoveResizeWindow(dpy_, win_, 0, 0, static_cast<unsigned>(WidthOfScreen(screen)),
                        static_cast<unsigned>(HeightOfScreen(screen)));
      XRaiseWindow(dpy_, win_);
    } else {
      XMoveResizeWindow(dpy_, win_, saved_.left, saved_.top, static_cast<unsigned>(saved_.right - saved_.left),
                        static_cast<unsigned>(saved_.bottom - saved_.top));
    }
    XFlush(dpy_);
    fullscreen_ = on;
    return true;
  }

  void SetDeleteAtom(Atom a) { wmDelete_ = a; }

 private:
  // The character a key types, the cursor keys' own codes, 0 for the rest.
  static uintptr_t KeyOf(XKeyEvent& e, KeySym* symbol) {
    char text[8];
    KeySym sym = NoSymbol;
    // The lookup applies the modifiers, so Shift+a gives "A" and Ctrl+C gives the character 3.
    const int n = XLookupString(&e, text, sizeof text, &sym, nullptr);
    *symbol = sym;
    switch (sym) {
      case XK_Left:
      // The keypad gives these symbols when Num Lock is off; when it is on, the same keys give
      // digits and reach the default case.
      case XK_KP_Left:
        return kKeyLeft;
      case XK_Right:
      case XK_KP_Right:
        return kKeyRight;
      case XK_Up:
      case XK_KP_Up:
        return kKeyUp;
      case XK_Down:
      case XK_KP_Down:
        return kKeyDown;
      default:
        // The cast keeps characters above 127 positive: 0xE9 becomes 233 rather than a huge
        // sign-extended value.
        return n == 1 ? static_cast<unsigned char>(text[0]) : 0;
    }
  }

  // An EWMH window manager announces itself on the root window.
  bool WindowManagerRuns() {
    // With True the atom is looked up but not created, so None means that no client has named this
    // property on the server.
    const Atom check = XInternAtom(dpy_, "_NET_SUPPORTING_WM_CHECK", True);
    if (check == None) return false;
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    const int rc = XGetWindowProperty(dpy_, DefaultRootWindow(dpy_), check, 0, 1, False, XA_WINDOW, &type, &format,
                                      &count, &after, &data);
    if (data) XFree(data);
    return rc == Success && type == XA_WINDOW && count == 1;
  }

  // A shared segment of width x height words the server reads from; false when the
  // connection refuses it (then it is not tried again on this connection).
  bool MakeShmImage(int32_t width, int32_t height) {
    if (width <= 0 || height <= 0) return false;
    const auto uw = static_cast<unsigned>(width), uh = static_cast<unsigned>(height);
    image_ = XShmCreateImage(dpy_, visual_, static_cast<unsigned>(depth_), ZPixmap, nullptr, &shmInfo_, uw, uh);
    if (image_ && image_->bytes_per_line == width * 4) {
      shmInfo_.shmid = shmget(IPC_PRIVATE, static_cast<size_t>(image_->bytes_per_line) * uh, IPC_CREAT | 0600);
      if (shmInfo_.shmid >= 0) {
        shmInfo_.shmaddr = image_->data = static_cast<char*>(shmat(shmInfo_.shmid, nullptr, 0));
        shmInfo_.readOnly = False;
        bool attached = false;
        if (image_->data != reinterpret_cast<char*>(-1))
          attached = WithoutXErrors(dpy_, [&] { XShmAttach(dpy_, &shmInfo_); });
        // Marked for removal at once: the segment goes when both sides detach,
        // even if the process dies.
        shmctl(shmInfo_.shmid, IPC_RMID, nullptr);
        if (attached) {
          shm_ = true;
          imageW_ = width;
          imageH_ = height;
          return true;
        }
        if (image_->data != reinterpret_cast<char*>(-1)) shmdt(image_->data);
      }
    }
    if (image_) {
      image_->data = nullptr;
      XDestroyImage(image_);
      image_ = nullptr;
    }
    canShm_ = false;  // not on this connection: the heap and plain images from now on
    return false;
  }

  void DropImage() {
    DropPlain();
    if (!image_) return;
    if (shm_) {
      XShmDetach(dpy_, &shmInfo_);
      XSync(dpy_, False);
      shmdt(shmInfo_.shmaddr);
      shm_ = false;
    }
    image_->data = nullptr;  // the segment is not Xlib's to free
    XDestroyImage(image_);
    image_ = nullptr;
    imageW_ = imageH_ = 0;
  }

  void DropPlain() {
    if (!plain_) return;
    plain_->data = nullptr;  // the store's words are the window's
    XDestroyImage(plain_);
    plain_ = nullptr;
  }

  Display* dpy_;
  ::Window win_;
  bool owned_;
  GC gc_;
  Visual* visual_ = nullptr;
  int depth_ = 0;
  bool canShm_ = false;
  bool direct_ = false;
  bool shm_ = false;
  Atom wmDelete_ = 0;
  bool fullscreen_ = false;
  RECT saved_{};             // place and size before full screen, without a window manager
  XImage* image_ = nullptr;  // over the shared segment that is the window's store
  XShmSegmentInfo shmInfo_{};
  int32_t imageW_ = 0, imageH_ = 0;
  XImage* plain_ = nullptr;  // a header over a store on the heap
};

Display* Open(const char* display) { return XOpenDisplay(display && *display ? display : nullptr); }

// Where a window of `width` x `height` goes beside the window `last` of this server: to
// its right, or below it when the screen has no room there. False when that window is gone.
bool PlaceBeside(Display* dpy, ::Window last, int width, int height, int* x, int* y) {
  if (!last) return false;
  ::Window root = 0, child = 0;
  int lx = 0, ly = 0, rx = 0, ry = 0;
  unsigned lw = 0, lh = 0, border = 0, depth = 0;
  long frame[4] = {};  // left, right, top, bottom: the window manager's decoration
  bool found = false;
  const bool clean = WithoutXErrors(dpy, [&] {
    if (!XGetGeometry(dpy, last, &root, &lx, &ly, &lw, &lh, &border, &depth)) return;
    found = XTranslateCoordinates(dpy, last, root, 0, 0, &rx, &ry, &child);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    const Atom extents = XInternAtom(dpy, "_NET_FRAME_EXTENTS", False);
    if (XGetWindowProperty(dpy, last, extents, 0, 4, False, XA_CARDINAL, &type, &format, &count, &after, &data) ==
            Success &&
        data && type == XA_CARDINAL && format == 32 && count == 4)
      std::memcpy(frame, data, sizeof frame);
    if (data) XFree(data);
  });
  if (!clean || !found) return false;
  Screen* screen = DefaultScreenOfDisplay(dpy);
  // The position asked for is that of the new window's frame.
  *x = rx + static_cast<int>(lw) + static_cast<int>(frame[1]);
  *y = ry - static_cast<int>(frame[2]);
  if (*x + width > WidthOfScreen(screen)) {
    *x = rx - static_cast<int>(frame[0]);
    *y = ry + static_cast<int>(lh) + static_cast<int>(frame[3]);
    if (*y + height > HeightOfScreen(screen)) return false;
  }
  *x = *x < 0 ? 0 : *x;
  *y = *y < 0 ? 0 : *y;
  return true;
}

// The title as valid UTF-8: a byte that begins no character stands for U+FFFD.
std::string ValidUtf8(const char* text) {
  std::string out;
  const auto* p = reinterpret_cast<const unsigned char*>(text ? text : "");
  while (*p) {
    const unsigned c = *p;
    const int n = c < 0x80                          ? 0
                  : (c & 0xE0) == 0xC0 && c >= 0xC2 ? 1
                  : (c & 0xF0) == 0xE0              ? 2
                  : (c & 0xF8) == 0xF0 && c <= 0xF4 ? 3
                                                    : -1;
    int ok = n;
    for (int i = 1; ok > 0 && i <= n; ++i)
      if ((p[i] & 0xC0) != 0x80) ok = -1;
    // Overlong forms and surrogates are not characters either.
    if (ok == 2 && ((c == 0xE0 && p[1] < 0xA0) || (c == 0xED && p[1] >= 0xA0))) ok = -1;
    if (ok == 3 && ((c == 0xF0 && p[1] < 0x90) || (c == 0xF4 && p[1] >= 0x90))) ok = -1;
    if (ok < 0) {
      out += "\xEF\xBF\xBD";
      ++p;
      continue;
    }
    out.append(reinterpret_cast<const char*>(p), static_cast<size_t>(n) + 1);
    p += n + 1;
  }
  return out;
}

// What window managers, task bars and tools know a window by: its class (the program's
// name, and the same with a capital, as X programs give it), the machine and process it
// belongs to, its size hints, and the title as UTF-8 (_NET_WM_NAME), with WM_NAME in a
// form that older window managers read.
void SetIdentity(Display* dpy, ::Window win, const std::string& title, int x, int y, bool placed) {
  std::string name =
      program_invocation_short_name && *program_invocation_short_name ? program_invocation_short_name : "kqplay";
  std::string cls = name;
  if (cls[0] >= 'a' && cls[0] <= 'z') cls[0] = static_cast<char>(cls[0] - 'a' + 'A');
  XClassHint hint{name.data(), cls.data()};
  XSizeHints size{};
  if (placed) {
    size.flags = PPosition | USPosition;
    size.x = x;
    size.y = y;
  }
  XSetWMProperties(dpy, win, nullptr, nullptr, nullptr, 0, &size, nullptr, &hint);
  const Atom utf8 = XInternAtom(dpy, "UTF8_STRING", False);
  const auto* bytes = reinterpret_cast<const unsigned char*>(title.data());
  const int length = static_cast<int>(title.size());
  for (const char* property : {"_NET_WM_NAME", "_NET_WM_ICON_NAME"})
    XChangeProperty(dpy, win, XInternAtom(dpy, property, False), utf8, 8, PropModeReplace, bytes, length);
  char* list[] = {const_cast<char*>(title.c_str())};
  XTextProperty text{};
  if (Xutf8TextListToTextProperty(dpy, list, 1, XStdICCTextStyle, &text) == Success) {
    XSetWMName(dpy, win, &text);
    XSetWMIconName(dpy, win, &text);
    XFree(text.value);
  } else {
    for (Atom property : {XA_WM_NAME, XA_WM_ICON_NAME})
      XChangeProperty(dpy, win, property, utf8, 8, PropModeReplace, bytes, length);
  }
  const long pid = static_cast<long>(getpid());
  XChangeProperty(dpy, win, XInternAtom(dpy, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&pid), 1);
}

}  // namespace

std::atomic<bool> g_x11SharedMemory{true};

bool CallWithoutXErrors(void* display, const std::function<void()>& f) {
  auto* dpy = static_cast<Display*>(display);
  // The lock is not recursive, so f must not start another trap.
  std::lock_guard lk(g_trapMu);
  XSync(dpy, False);
  g_trapped = false;
  auto* previous = XSetErrorHandler(TrapHandler);
  f();
  // X errors arrive some time after the request that caused them. This brings in those of f while
  // TrapHandler is still installed.
  XSync(dpy, False);
  XSetErrorHandler(previous);
  return !g_trapped;
}

std::unique_ptr<WindowBackend> CreateX11Backend(WindowObject& w, const char* display, const char* title, bool visible,
                                                const X11Neighbour& beside) {
  Display* dpy = Open(display);
  if (!dpy) return nullptr;
  const int screen = DefaultScreen(dpy);
  XSetWindowAttributes attrs{};
  attrs.background_pixel = BlackPixel(dpy, screen);
  attrs.event_mask = ExposureMask | StructureNotifyMask | KeyPressMask | VisibilityChangeMask;
  int x = w.x, y = w.y;
  const bool placed = beside.display == DisplayString(dpy) && PlaceBeside(dpy, beside.xid, w.width, w.height, &x, &y);
  ::Window win =
      XCreateWindow(dpy, RootWindow(dpy, screen), x, y, static_cast<unsigned>(w.width), static_cast<unsigned>(w.height),
                    0, CopyFromParent, InputOutput, CopyFromParent, CWBackPixel | CWEventMask, &attrs);
  if (!win) {
    XCloseDisplay(dpy);
    return nullptr;
  }
  SetIdentity(dpy, win, ValidUtf8(title), x, y, placed);
  Atom wmDelete = XInternAtom(dpy, "WM_DELETE_WINDOW", False);
  XSetWMProtocols(dpy, win, &wmDelete, 1);
  auto backend = std::make_unique<X11Backend>(dpy, win, true);
  backend->SetDeleteAtom(wmDelete);
  if (visible) backend->Show(true);
  XSync(dpy, False);
  return backend;
}

std::unique_ptr<WindowBackend> WrapX11Backend(WindowObject& w, const char* display, unsigned long xid) {
  Display* dpy = Open(display);
  if (!dpy) return nullptr;
  XWindowAttributes a{};
  Status ok = 0;
  const bool clean = WithoutXErrors(dpy, [&] {
    ok = XGetWindowAttributes(dpy, xid, &a);
    if (ok) XSelectInput(dpy, xid, ExposureMask | StructureNotifyMask | VisibilityChangeMask);
  });
  if (!clean || !ok) {
    XCloseDisplay(dpy);
    return nullptr;
  }
  w.ResizeStoreLocked(a.width, a.height);
  w.visible = a.map_state == IsViewable;
  return std::make_unique<X11Backend>(dpy, xid, false);
}

}  // namespace kq::plat::detail
