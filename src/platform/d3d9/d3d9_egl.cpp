// The EGL displays the devices run on: one for offscreen work (Mesa's surfaceless
// platform, else an EGL device, else the default display) and one per X server whose
// windows get EGL window surfaces, on a connection of our own. Each is made once and kept
// until the module is unloaded (or the process ends) with no device left; a display that
// cannot be made is remembered as such.
#include "platform/d3d9/d3d9_impl.h"

#include <EGL/eglext.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <unistd.h>

#include <cctype>
#include <cstring>
#include <map>
#include <memory>

#include "platform/exit_order.h"
#include "platform/lasting.h"
#include "platform/window/window_impl.h"

namespace kq::plat::d3d9 {

namespace {

#ifndef EGL_PLATFORM_SURFACELESS_MESA
#define EGL_PLATFORM_SURFACELESS_MESA 0x31DD
#endif

bool HasExtension(const char* list, const char* name) {
  if (!list) return false;
  const size_t n = std::strlen(name);
  for (const char* p = list; (p = std::strstr(p, name)) != nullptr; p += n)
    if ((p == list || p[-1] == ' ') && (p[n] == ' ' || p[n] == '\0')) return true;
  return false;
}

EGLDisplay PlatformDisplay(EGLenum platform, void* native) {
  auto get = reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
  if (!get || !HasExtension(eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS), "EGL_EXT_platform_base"))
    return EGL_NO_DISPLAY;
  return get(platform, native, nullptr);
}

// Picks an OpenGL ES 3 configuration of 8-bit RGB that can make the surfaces asked for;
// with `visual`, one whose X visual is that one if any.
bool ChooseConfig(EglDisplay& d, EGLDisplay dpy, EGLint surfaceType, unsigned long visual) {
  const EGLint attrs[] = {EGL_SURFACE_TYPE,
                          surfaceType,
                          EGL_RENDERABLE_TYPE,
                          EGL_OPENGL_ES3_BIT,
                          EGL_RED_SIZE,
                          8,
                          EGL_GREEN_SIZE,
                          8,
                          EGL_BLUE_SIZE,
                          8,
                          EGL_NONE};
  EGLConfig configs[64];
  EGLint n = 0;
  if (!eglChooseConfig(dpy, attrs, configs, 64, &n) || n <= 0) return false;
  d.config = configs[0];
  for (EGLint i = 0; visual && i < n; ++i) {
    EGLint id = 0;
    if (eglGetConfigAttrib(dpy, configs[i], EGL_NATIVE_VISUAL_ID, &id) && static_cast<unsigned long>(id) == visual) {
      d.config = configs[i];
      break;
    }
  }
  if (visual) {
    EGLint id = 0;
    eglGetConfigAttrib(dpy, d.config, EGL_NATIVE_VISUAL_ID, &id);
    d.visualId = static_cast<unsigned long>(id);
  }
  const char* ext = eglQueryString(dpy, EGL_EXTENSIONS);
  d.surfaceless = HasExtension(ext, "EGL_KHR_surfaceless_context");
  d.robust = HasExtension(ext, "EGL_EXT_create_context_robustness");
  return true;
}

// Initialises the display and picks its configuration.
bool Initialise(EglDisplay& d, EGLDisplay dpy, EGLint surfaceType, unsigned long visual) {
  if (dpy == EGL_NO_DISPLAY) return false;
  // EGL keeps one display per platform and native display for the whole process, and its
  // initialisation is not counted: one that the host (or another library) initialised
  // first is shared with it and never terminated by us.
  const bool ours = eglQueryString(dpy, EGL_VENDOR) == nullptr;
  {
    // The driver that the initialisation loads stays loaded when the display is terminated:
    // loaded again for each display, it would keep what it builds at each load.
    KeepLibrariesLoadedInScope keep;
    if (!eglInitialize(dpy, nullptr, nullptr)) return false;
  }
  if (!ChooseConfig(d, dpy, surfaceType, visual)) {
    if (ours) eglTerminate(dpy);
    return false;
  }
  d.dpy = dpy;
  d.terminate = ours;
  return true;
}

// The displays and what the probe found, destroyed with the module (left as they are while a
// device is alive: a renderer released during the process's own teardown may still reach
// them).
struct Shared {
  std::mutex mu;
  bool offscreenTried = false;
  std::unique_ptr<EglDisplay> offscreen;
  std::map<std::string, std::unique_ptr<EglDisplay>> x11;
  bool probed = false;
  std::unique_ptr<GlInfo> info;

  const pid_t pid = getpid();

  bool InUse() const { return AnyDevice(); }
  // Terminating a display ends the GL driver's threads for it (a software rasteriser runs
  // one per processor), which a host that unloads the module would otherwise keep, a new
  // set for each load. Only an unload needs that: at exit the X server may be gone (and
  // Xlib ends the process when a connection to it is closed then). A forked child leaves
  // the parent's displays and connections alone: the driver's threads are not in it, and
  // the connections' sockets are the parent's too.
  ~Shared() {
    if (!ModuleUnloading() || getpid() != pid) return;
    if (offscreen && offscreen->terminate) eglTerminate(offscreen->dpy);
    for (auto& [server, d] : x11)
      if (d) {
        if (d->terminate) eglTerminate(d->dpy);
        XCloseDisplay(static_cast<Display*>(d->xdisplay));
      }
  }
};
Shared& Process() {
  // The devices' state is built first, so that it is destroyed after this and can still
  // say whether a device is alive.
  (void)Stats();
  static Lasting<Shared> s;
  return *s;
}

std::unique_ptr<EglDisplay> MakeOffscreen() {
  auto d = std::make_unique<EglDisplay>();
  const char* client = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
  if (HasExtension(client, "EGL_MESA_platform_surfaceless") &&
      Initialise(*d, PlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY), EGL_PBUFFER_BIT, 0))
    return d;
  if (HasExtension(client, "EGL_EXT_platform_device")) {
    auto query = reinterpret_cast<PFNEGLQUERYDEVICESEXTPROC>(eglGetProcAddress("eglQueryDevicesEXT"));
    EGLDeviceEXT device = nullptr;
    EGLint n = 0;
    if (query && query(1, &device, &n) && n > 0 &&
        Initialise(*d, PlatformDisplay(EGL_PLATFORM_DEVICE_EXT, device), EGL_PBUFFER_BIT, 0))
      return d;
  }
  if (Initialise(*d, eglGetDisplay(EGL_DEFAULT_DISPLAY), EGL_PBUFFER_BIT, 0)) return d;
  return nullptr;
}

}  // namespace

bool IsSoftwareRenderer(const std::string& renderer) {
  std::string lower = renderer;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const char* name : {"llvmpipe", "softpipe", "swrast", "software rasterizer"})
    if (lower.find(name) != std::string::npos) return true;
  return false;
}

EglDisplay* OffscreenDisplay() {
  Shared& s = Process();
  std::lock_guard lk(s.mu);
  if (!s.offscreenTried) {
    s.offscreenTried = true;
    s.offscreen = MakeOffscreen();
  }
  return s.offscreen.get();
}

EglDisplay* X11Display(const std::string& server) {
  if (server.empty()) return nullptr;
  Shared& s = Process();
  std::lock_guard lk(s.mu);
  auto it = s.x11.find(server);
  if (it != s.x11.end()) return it->second.get();
  std::unique_ptr<EglDisplay> d;
  // A connection of our own: the window's belongs to its owner thread.
  if (Display* x = XOpenDisplay(server.c_str())) {
    d = std::make_unique<EglDisplay>();
    d->xdisplay = x;
    const unsigned long visual = XVisualIDFromVisual(DefaultVisual(x, DefaultScreen(x)));
    if (!Initialise(*d, PlatformDisplay(EGL_PLATFORM_X11_KHR, x), EGL_WINDOW_BIT | EGL_PBUFFER_BIT, visual)) {
      XCloseDisplay(x);
      d.reset();
    }
  }
  return s.x11.emplace(server, std::move(d)).first->second.get();
}

bool CanShowWindow(EglDisplay& d, unsigned long xid) {
  if (!d.xdisplay || !xid) return false;
  std::lock_guard lk(d.xlock);
  XWindowAttributes a{};
  Status ok = 0;
  // The window may be gone (a host's own window), and errors of EGL's earlier requests
  // on this connection surface here too: none of them may end the process.
  const bool clean = detail::CallWithoutXErrors(
      d.xdisplay, [&] { ok = XGetWindowAttributes(static_cast<Display*>(d.xdisplay), xid, &a); });
  return clean && ok && a.visual && XVisualIDFromVisual(a.visual) == d.visualId;
}

EGLContext CreateContext(EglDisplay& d) {
  if (!eglBindAPI(EGL_OPENGL_ES_API)) return EGL_NO_CONTEXT;
  if (d.robust) {
    const EGLint robust[] = {EGL_CONTEXT_MAJOR_VERSION,
                             3,
                             EGL_CONTEXT_OPENGL_ROBUST_ACCESS_EXT,
                             EGL_TRUE,
                             EGL_CONTEXT_OPENGL_RESET_NOTIFICATION_STRATEGY_EXT,
                             EGL_LOSE_CONTEXT_ON_RESET_EXT,
                             EGL_NONE};
    EGLContext c = eglCreateContext(d.dpy, d.config, EGL_NO_CONTEXT, robust);
    if (c != EGL_NO_CONTEXT) return c;
  }
  const EGLint plain[] = {EGL_CONTEXT_MAJOR_VERSION, 3, EGL_NONE};
  return eglCreateContext(d.dpy, d.config, EGL_NO_CONTEXT, plain);
}

const GlInfo* Probe() {
  EglDisplay* d = OffscreenDisplay();
  Shared& s = Process();
  std::lock_guard lk(s.mu);
  if (s.probed || !d) return s.info.get();
  s.probed = true;
  // A context of our own, made current on this thread for the moment of the probe only:
  // the caller's current context (a host's own GL) is put back.
  const EGLDisplay prevDisplay = eglGetCurrentDisplay();
  const EGLContext prevContext = eglGetCurrentContext();
  const EGLSurface prevDraw = eglGetCurrentSurface(EGL_DRAW), prevRead = eglGetCurrentSurface(EGL_READ);
  EGLContext c = CreateContext(*d);
  if (c == EGL_NO_CONTEXT) return nullptr;
  EGLSurface pbuffer = EGL_NO_SURFACE;
  if (!d->surfaceless) {
    const EGLint size[] = {EGL_WIDTH, 1, EGL_HEIGHT, 1, EGL_NONE};
    pbuffer = eglCreatePbufferSurface(d->dpy, d->config, size);
  }
  if (eglMakeCurrent(d->dpy, pbuffer, pbuffer, c)) {
    const auto* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
    const auto* renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
    GLint maxSize = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSize);
    GLint major = 0;
    glGetIntegerv(GL_MAJOR_VERSION, &major);
    if (version && renderer && major >= 3 && maxSize > 0) {
      s.info = std::make_unique<GlInfo>();
      s.info->description = std::string(version) + ", " + renderer;
      s.info->maxTextureSize = static_cast<uint32_t>(maxSize);
      s.info->software = IsSoftwareRenderer(renderer);
    }
    eglMakeCurrent(d->dpy, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
  }
  if (pbuffer != EGL_NO_SURFACE) eglDestroySurface(d->dpy, pbuffer);
  eglDestroyContext(d->dpy, c);
  if (prevContext != EGL_NO_CONTEXT) eglMakeCurrent(prevDisplay, prevDraw, prevRead, prevContext);
  return s.info.get();
}

}  // namespace kq::plat::d3d9
