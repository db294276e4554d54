// IDirect3D9 and the device: adapters are the monitors of the layer's desktop, a device
// is a GL context on the EGL display its window needs, and device loss follows the
// context's GPU-reset status (or a test's say-so).
#include "platform/d3d9/d3d9_objects.h"

#include <EGL/eglext.h>

#include "platform/lasting.h"
#include "platform/live_registry.h"

namespace kq::plat {

namespace d3d9 {

namespace {

// The process's devices, counters and test faults. Destroyed with the module, but left
// while a device is alive: a renderer released during the process's own teardown may still
// reach them.
struct Shared {
  // Guards faults only. The counters are changed without it and read one by one with load().
  std::mutex faultsMu;
  D3D9Faults faults;
  Counters stats;
  LiveRegistry<Device> devices;

  bool InUse() const {
    bool any = false;
    devices.ForEach([&](Device&) { any = true; });
    return any;
  }
};
Shared& Process() {
  static Lasting<Shared> s;
  return *s;
}

using ResetStatusFn = GLenum (*)();
// Looked up once, on the first call, and kept for the process: the core name first, then the KHR
// and EXT ones, null when none is found. eglGetProcAddress may give a pointer even for a function
// the context does not support, so PollReset also asks for display_.robust before calling it.
ResetStatusFn ResetStatus() {
  static const ResetStatusFn fn = [] {
    for (const char* name : {"glGetGraphicsResetStatus", "glGetGraphicsResetStatusKHR", "glGetGraphicsResetStatusEXT"})
      if (auto f = reinterpret_cast<ResetStatusFn>(eglGetProcAddress(name))) return f;
    return ResetStatusFn{};
  }();
  return fn;
}

bool IsDisplayFormat(D3DFORMAT f) { return f == D3DFMT_X8R8G8B8 || f == D3DFMT_A8R8G8B8; }

// The X11 EGL display an X window's swap chains can show through, else the offscreen one.
EglDisplay* DisplayFor(HWND hwnd) {
  if (auto w = detail::FindWindow(hwnd)) {
    std::string server;
    {
      // The window's lock is held only while the server name is copied; the display is looked up
      // after it is released. The name stays empty for a window without an X id.
      std::lock_guard lk(w->mu);
      if (w->backend && w->backend->XId()) server = w->backend->DisplayName();
    }
    if (EglDisplay* x = X11Display(server)) return x;
  }
  return OffscreenDisplay();
}

// Answers from what was fixed when it was made: the GL's limits, whether hardware is offered, and
// the adapter count. A device gets no pointer to this object, so it can outlive it.
class Direct3D final : public RefCounted<IDirect3D9> {
 public:
  // The monitors are counted once, here; one attached later is not an adapter of this object. A
  // negative count becomes 0, and then every adapter index is out of range.
  Direct3D(const GlInfo& info, bool noHardware)
      : info_(info), noHardware_(noHardware), adapters_(static_cast<uint32_t>(std::max(MonitorCount(), 0))) {}

  uint32_t GetAdapterCount() override { return adapters_; }

  HMONITOR GetAdapterMonitor(uint32_t adapter) override {
    // The handle is the index plus one, so that adapter 0 does not look like a null handle. With
    // two monitors, adapter 1 gives 2 and adapter 2 gives null.
    return adapter < adapters_ ? reinterpret_cast<HMONITOR>(uintptr_t{adapter} + 1) : nullptr;
  }

  HRESULT GetAdapterDisplayMode(uint32_t adapter, D3DDISPLAYMODE* out) override {
    // The size is the monitor's rectangle: left 1920 and right 3840 give a width of 1920. The
    // refresh rate is reported as 60 whatever the monitor runs at.
    MONITORINFO mi{};
    if (!out || !GetMonitorInfo(GetAdapterMonitor(adapter), &mi)) return D3DERR_INVALIDCALL;
    *out = D3DDISPLAYMODE{static_cast<uint32_t>(mi.rcMonitor.right - mi.rcMonitor.left),
                          static_cast<uint32_t>(mi.rcMonitor.bottom - mi.rcMonitor.top), 60, D3DFMT_X8R8G8B8};
    return D3D_OK;
  }

  HRESULT CheckDeviceType(uint32_t adapter, uint32_t type, D3DFORMAT adapterFormat, D3DFORMAT backBufferFormat,
                          int32_t windowed) override {
    // D3D_OK is 0, so the branch is taken only for a failure code, which is passed on unchanged.
    // The same form is used throughout.
    if (HRESULT hr = CheckAdapter(adapter, type, adapterFormat)) return hr;
    // A windowed device takes the display's format for its back buffers; no YUV format
    // can be one.
    if ((backBufferFormat == D3DFMT_UNKNOWN && windowed) || IsDisplayFormat(backBufferFormat)) return D3D_OK;
    return D3DERR_NOTAVAILABLE;
  }

  HRESULT CheckDeviceFormat(uint32_t adapter, uint32_t type, D3DFORMAT adapterFormat, uint32_t usage,
                            uint32_t resourceType, D3DFORMAT format) override {
    if (HRESULT hr = CheckAdapter(adapter, type, adapterFormat)) return hr;
    if (usage != 0 || resourceType != D3DRTYPE_SURFACE || !FindLayout(format) || Faults().refuseFormat == format)
      return D3DERR_NOTAVAILABLE;
    return D3D_OK;
  }

  HRESULT CheckDeviceFormatConversion(uint32_t adapter, uint32_t type, D3DFORMAT source, D3DFORMAT target) override {
    // This call has no adapter format of its own, so it passes the one CheckAdapter accepts.
    if (HRESULT hr = CheckAdapter(adapter, type, D3DFMT_X8R8G8B8)) return hr;
    if (!FindLayout(source) || !IsDisplayFormat(target) || Faults().refuseConversion == source)
      return D3DERR_NOTAVAILABLE;
    return D3D_OK;
  }

  HRESULT GetDeviceCaps(uint32_t adapter, uint32_t type, D3DCAPS9* out) override {
    if (!out) return D3DERR_INVALIDCALL;
    if (HRESULT hr = CheckAdapter(adapter, type, D3DFMT_X8R8G8B8)) return hr;
    *out = D3DCAPS9{
        D3DDEVTYPE_HAL,      adapter, D3DPRESENT_INTERVAL_ONE | D3DPRESENT_INTERVAL_IMMEDIATE, 1, info_.maxTextureSize,
        info_.maxTextureSize};
    return D3D_OK;
  }

  HRESULT CreateDevice(uint32_t adapter, uint32_t type, HWND focus, uint32_t flags, D3DPRESENT_PARAMETERS* params,
                       IDirect3DDevice9** out) override {
    if (!out || !params) return D3DERR_INVALIDCALL;
    *out = nullptr;
    if (HRESULT hr = CheckAdapter(adapter, type, D3DFMT_X8R8G8B8)) return hr;
    const bool hw = flags & D3DCREATE_HARDWARE_VERTEXPROCESSING, sw = flags & D3DCREATE_SOFTWARE_VERTEXPROCESSING;
    const HWND window = params->hDeviceWindow ? params->hDeviceWindow : focus;
    // Exactly one of the two vertex processing flags must be set: neither, or both (0x60), makes
    // hw equal sw and is refused.
    if (hw == sw || !IsWindow(window) || !params->Windowed) return D3DERR_INVALIDCALL;
    if (HRESULT hr = Faults().createDevice) return hr;
    EglDisplay* display = DisplayFor(window);
    if (!display) return D3DERR_NOTAVAILABLE;
    auto* device = new Device(*display, *params);
    if (!device->Open()) {
      // Release, not delete: the destructor is not for callers, and the first reference is the
      // creator's. It also cleans up a half-opened device.
      device->Release();
      return D3DERR_NOTAVAILABLE;
    }
    *out = device;
    return D3D_OK;
  }

 private:
  ~Direct3D() override = default;

  // The common gate of the checks and of CreateDevice. A bad index is the caller's error
  // (D3DERR_INVALIDCALL) and is tested first; a valid adapter without a fitting device gives
  // D3DERR_NOTAVAILABLE.
  HRESULT CheckAdapter(uint32_t adapter, uint32_t type, D3DFORMAT adapterFormat) const {
    if (adapter >= adapters_) return D3DERR_INVALIDCALL;
    if (type != D3DDEVTYPE_HAL || adapterFormat != D3DFMT_X8R8G8B8 || noHardware_) return D3DERR_NOTAVAILABLE;
    return D3D_OK;
  }

  // A reference, not a copy: what Probe returned must outlive this object.
  const GlInfo& info_;
  const bool noHardware_;  // a software GL, not asked for: no HAL device
  const uint32_t adapters_;
};

}  // namespace

// Returns a copy made under the lock, so a caller tests its fault without holding the mutex.
D3D9Faults Faults() {
  std::lock_guard lk(Process().faultsMu);
  return Process().faults;
}

Counters& Stats() { return Process().stats; }

bool AnyDevice() { return Process().InUse(); }

Device::Device(EglDisplay& display, const D3DPRESENT_PARAMETERS& params) : display_(display), params_(params) {
  Process().devices.Add(this);
}

// Leaves the registry first, so the test functions no longer find a device that is being taken
// apart. The context goes before own_, the surface it may be bound to.
Device::~Device() {
  Process().devices.Remove(this);
  // Only a device whose Open succeeded was counted as alive.
  if (opened_) --Stats().devicesAlive;
  DropContext();
  if (own_ != EGL_NO_SURFACE) eglDestroySurface(display_.dpy, own_);
  // The thread's EGL state goes with its last binding.
  if (eglGetCurrentContext() == EGL_NO_CONTEXT) eglReleaseThread();
}

bool Device::Open() {
  // Without surfaceless contexts, a context needs some surface to be current; a 1x1 pbuffer serves
  // while no window is drawn to.
  if (!display_.surfaceless) {
    const EGLint size[] = {EGL_WIDTH, 1, EGL_HEIGHT, 1, EGL_NONE};
    own_ = eglCreatePbufferSurface(display_.dpy, display_.config, size);
    if (own_ == EGL_NO_SURFACE) return false;
  }
  if (!MakeContext()) return false;
  opened_ = true;
  ++Stats().devicesCreated;
  ++Stats().devicesAlive;
  return true;
}

// When only MakeCurrent fails, context_ stays set; the next Reset or the destructor frees it
// through DropContext.
bool Device::MakeContext() {
  context_ = CreateContext(display_);
  return context_ != EGL_NO_CONTEXT && MakeCurrent();
}

void Device::DropContext() {
  if (context_ == EGL_NO_CONTEXT) return;
  // GL deletes act on the current context, so the programs are deleted one by one only when that
  // is ours. It is then unbound, because EGL puts off destroying a context that is still current.
  if (eglGetCurrentContext() == context_) {
    programs_.Destroy();
    eglMakeCurrent(display_.dpy, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
  }
  programs_ = GlPrograms{};  // the context takes its programs with it
  eglDestroyContext(display_.dpy, context_);
  context_ = EGL_NO_CONTEXT;
}

// EGL_NO_SURFACE as draw means that any surface will do: a context already current keeps its
// binding, otherwise own_ is bound. A given surface is bound unless it is already the draw
// surface.
bool Device::MakeCurrent(EGLSurface draw) {
  if (context_ == EGL_NO_CONTEXT) return false;
  if (eglGetCurrentContext() == context_ && (draw == EGL_NO_SURFACE || eglGetCurrentSurface(EGL_DRAW) == draw))
    return true;
  const EGLSurface s = draw != EGL_NO_SURFACE ? draw : own_;
  return eglMakeCurrent(display_.dpy, s, s, context_) == EGL_TRUE;
}

// Takes the context off this surface and back to own_, since EGL keeps a destroyed surface until
// it is no longer current. Does nothing when something else is bound.
void Device::Leave(EGLSurface draw) {
  if (eglGetCurrentContext() == context_ && eglGetCurrentSurface(EGL_DRAW) == draw)
    eglMakeCurrent(display_.dpy, own_, own_, context_);
}

void Device::PollReset() {
  ResetStatusFn status = ResetStatus();
  // The status function asks about the current context, so ours must be bound first.
  if (!display_.robust || !status || !MakeCurrent()) return;
  // A reset is reported until it is over; the context stays lost until it is made anew.
  if (status() != GL_NO_ERROR) {
    // Remembered between polls, so that the first clean answer after a reset is noticed. Polls
    // giving reset, reset, no error leave the device lost, lost, not reset. A loss still held by a
    // test keeps it at kLost.
    gpuReset_ = true;
    state_ = kLost;
  } else if (gpuReset_) {
    gpuReset_ = false;
    if (!lostByTest_) state_ = kNotReset;
  }
}

void Device::LoseForTest() {
  lostByTest_ = true;
  state_ = kLost;
}

void Device::EndLossForTest() {
  lostByTest_ = false;
  int lost = kLost;
  // Only kLost moves on to kNotReset; a device made after the loss stays kOk. During a real GPU
  // reset the state is left to PollReset.
  if (!gpuReset_) state_.compare_exchange_strong(lost, kNotReset);
}

HRESULT Device::TestCooperativeLevel() {
  // The exchange takes the injected code and clears it in one step, so it is reported once. That
  // call does not poll; the real state shows in the next one.
  if (HRESULT once = pendingState_.exchange(D3D_OK)) return once;
  PollReset();
  switch (state_.load()) {
    case kLost:
      return D3DERR_DEVICELOST;
    case kNotReset:
      return D3DERR_DEVICENOTRESET;
    default:
      return D3D_OK;
  }
}

HRESULT Device::Reset(D3DPRESENT_PARAMETERS* params) {
  if (!params || !IsWindow(params->hDeviceWindow)) return D3DERR_INVALIDCALL;
  // Reset does not poll: it goes by the last known state, so a lost device must first be seen as
  // D3DERR_DEVICENOTRESET by TestCooperativeLevel.
  if (state_.load() == kLost) return D3DERR_DEVICELOST;
  if (HRESULT hr = Faults().reset) return hr;
  if (resources_.load() > 0) return D3DERR_INVALIDCALL;  // the caller still holds objects of the old context
  DropContext();
  inScene_ = false;
  if (!MakeContext()) {
    // The old context is already gone, so the device is left asking for another Reset, with its
    // former params_.
    state_ = kNotReset;
    return D3DERR_DRIVERINTERNALERROR;
  }
  params_ = *params;
  state_ = kOk;
  ++Stats().resets;
  return D3D_OK;
}

HRESULT Device::BeginScene() {
  if (HRESULT hr = Faults().beginScene) return hr;
  if (inScene_) return D3DERR_INVALIDCALL;
  inScene_ = true;
  return D3D_OK;
}

HRESULT Device::EndScene() {
  if (!inScene_) return D3DERR_INVALIDCALL;
  inScene_ = false;
  return D3D_OK;
}

HRESULT Device::CreateOffscreenPlainSurface(uint32_t width, uint32_t height, D3DFORMAT format, uint32_t pool,
                                            IDirect3DSurface9** out, void* sharedHandle) {
  if (!out) return D3DERR_INVALIDCALL;
  *out = nullptr;
  const FormatLayout* layout = FindLayout(format);
  if (sharedHandle || pool != D3DPOOL_DEFAULT || width == 0 || height == 0 || !layout) return D3DERR_INVALIDCALL;
  auto* s = new Surface(this, layout, width, height);
  if (HRESULT hr = s->Create()) {
    s->Release();
    return hr;
  }
  *out = s;
  return D3D_OK;
}

HRESULT Device::CreateAdditionalSwapChain(D3DPRESENT_PARAMETERS* params, IDirect3DSwapChain9** out) {
  if (!out || !params) return D3DERR_INVALIDCALL;
  *out = nullptr;
  D3DPRESENT_PARAMETERS p = *params;
  RECT client{};
  if (!GetClientRect(p.hDeviceWindow, &client) || !p.Windowed || p.MultiSampleType != 0 || p.BackBufferCount > 1 ||
      (p.SwapEffect != D3DSWAPEFFECT_DISCARD && p.SwapEffect != D3DSWAPEFFECT_COPY) ||
      (p.BackBufferFormat != D3DFMT_UNKNOWN && !IsDisplayFormat(p.BackBufferFormat)))
    return D3DERR_INVALIDCALL;
  // Zero sizes take the window's client size, as it is now.
  if (p.BackBufferWidth == 0) p.BackBufferWidth = static_cast<uint32_t>(client.right);
  // Each side is filled in by itself: 0 x 360 in a 640 x 480 client area gives 640 x 360. A side
  // that is still 0 is refused below.
  if (p.BackBufferHeight == 0) p.BackBufferHeight = static_cast<uint32_t>(client.bottom);
  if (p.BackBufferWidth == 0 || p.BackBufferHeight == 0) return D3DERR_INVALIDCALL;
  if (p.BackBufferFormat == D3DFMT_UNKNOWN) p.BackBufferFormat = D3DFMT_X8R8G8B8;
  p.BackBufferCount = 1;
  auto* chain = new SwapChain(this, p);
  if (HRESULT hr = chain->Create()) {
    chain->Release();
    return hr;
  }
  *out = chain;
  return D3D_OK;
}

HRESULT Device::StretchRect(IDirect3DSurface9* source, const RECT* sourceRect, IDirect3DSurface9* dest,
                            const RECT* destRect, uint32_t filter) {
  // Every surface handed out is one of ours.
  auto* s = static_cast<Surface*>(source);
  auto* d = static_cast<Surface*>(dest);
  if (!s || !d || destRect || (filter != D3DTEXF_NONE && filter != D3DTEXF_POINT)) return D3DERR_INVALIDCALL;
  // Both surfaces must belong to this device, and the only direction is from an offscreen surface
  // to a back buffer. A locked source is refused, as its bytes reach the device only with
  // UnlockRect.
  if (s->device() != this || d->device() != this || s->BackBuffer() || !d->BackBuffer() || s->Locked())
    return D3DERR_INVALIDCALL;
  const RECT whole{0, 0, static_cast<int32_t>(s->Width()), static_cast<int32_t>(s->Height())};
  const RECT r = sourceRect ? *sourceRect : whole;
  // The rectangle is refused, not clipped: for a source 640 wide, a right edge of 640 is accepted
  // and 641 is not.
  if (IsRectEmpty(&r) || r.left < 0 || r.top < 0 || r.right > whole.right || r.bottom > whole.bottom)
    return D3DERR_INVALIDCALL;
  if (HRESULT hr = Faults().stretchRect) return hr;
  if (!MakeCurrent()) return D3DERR_DRIVERINTERNALERROR;
  if (!programs_.Convert(*s->layout(), s->Textures(), r, d->Framebuffer(), d->Width(), d->Height()))
    return D3DERR_DRIVERINTERNALERROR;
  ++Stats().stretches;
  return D3D_OK;
}

}  // namespace d3d9

IDirect3D9* Direct3DCreate9(uint32_t sdkVersion, bool softwareGlAsHardware) {
  if (sdkVersion != D3D_SDK_VERSION || d3d9::Faults().noEgl) return nullptr;
  const d3d9::GlInfo* info = d3d9::Probe();
  // With a software GL that was not asked for, the object is still made and lists its adapters,
  // but its checks refuse every device.
  return info ? new d3d9::Direct3D(*info, D3D9SoftwareGl() && !softwareGlAsHardware) : nullptr;
}

std::string D3D9AdapterDescription() {
  const d3d9::GlInfo* info = d3d9::Probe();
  return info ? info->description : std::string();
}

bool D3D9SoftwareGl() {
  using Gl = D3D9Faults::Gl;
  const Gl said = d3d9::Faults().gl;
  // A test's choice decides before the GL is probed.
  if (said != Gl::kAsItSays) return said == Gl::kSoftware;
  const d3d9::GlInfo* info = d3d9::Probe();
  return info && info->software;
}

void SetD3D9FaultsForTest(const D3D9Faults& faults) {
  std::lock_guard lk(d3d9::Process().faultsMu);
  // Replaces the whole set, so a default D3D9Faults clears every fault.
  d3d9::Process().faults = faults;
}

void LoseD3D9DevicesForTest() {
  d3d9::Process().devices.ForEach([](d3d9::Device& d) { d.LoseForTest(); });
}

void EndD3D9DeviceLossForTest() {
  d3d9::Process().devices.ForEach([](d3d9::Device& d) { d.EndLossForTest(); });
}

void InjectD3D9DeviceStateForTest(HRESULT state) {
  d3d9::Process().devices.ForEach([&](d3d9::Device& d) { d.InjectStateForTest(state); });
}

D3D9Stats D3D9StatsForTest() {
  // Each counter is loaded separately, so the values need not belong to one moment while other
  // threads work.
  const d3d9::Counters& c = d3d9::Stats();
  return D3D9Stats{c.devicesCreated.load(), c.devicesAlive.load(),          c.uploads.load(), c.stretches.load(),
                   c.presents.load(),       c.windowSurfacePresents.load(), c.resets.load()};
}

}  // namespace kq::plat
