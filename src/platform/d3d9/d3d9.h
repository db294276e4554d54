// Direct3D 9 of the platform layer: the calls the first renderer makes, with their
// result codes, implemented on EGL and OpenGL ES 3. An adapter stands for each monitor
// of the layer's desktop and a device is a GL context. An offscreen plain surface keeps
// a YUV picture's bytes as they are; StretchRect converts them (BT.601, limited range)
// and scales them (point sampling) in a shader into a swap chain's back buffer, and
// Present shows the back buffer in its window: an X11 window through an EGL window
// surface, any other window by reading the pixels back into its backing store.
//
// Objects are reference counted: every pointer handed out is owned by the caller and
// given back with Release. A device and its objects are used by one thread at a time
// (the thread that made the device, as the renderer does); the IDirect3D9 object and
// the process-wide EGL state may be used from any thread.
#pragma once

#include <cstdint>
#include <string>

#include "kqdefs.h"
#include "platform/window/window.h"

namespace kq::plat {

using HRESULT = int32_t;

constexpr HRESULT D3D_OK = 0;
constexpr HRESULT D3DERR_DEVICELOST = static_cast<HRESULT>(0x88760868);
constexpr HRESULT D3DERR_DEVICENOTRESET = static_cast<HRESULT>(0x88760869);
constexpr HRESULT D3DERR_NOTAVAILABLE = static_cast<HRESULT>(0x8876086A);
constexpr HRESULT D3DERR_INVALIDCALL = static_cast<HRESULT>(0x8876086C);
constexpr HRESULT D3DERR_OUTOFVIDEOMEMORY = static_cast<HRESULT>(0x8876017C);
constexpr HRESULT D3DERR_DRIVERINTERNALERROR = static_cast<HRESULT>(0x88760827);
constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000E);

constexpr uint32_t D3D_SDK_VERSION = 32;

// A format is a D3D format number or a FourCC (first character in the low byte).
using D3DFORMAT = uint32_t;
constexpr D3DFORMAT D3DFMT_UNKNOWN = 0;
constexpr D3DFORMAT D3DFMT_A8R8G8B8 = 21;
constexpr D3DFORMAT D3DFMT_X8R8G8B8 = 22;

constexpr uint32_t D3DDEVTYPE_HAL = 1;
constexpr uint32_t D3DRTYPE_SURFACE = 1;
constexpr uint32_t D3DPOOL_DEFAULT = 0;
constexpr uint32_t D3DSWAPEFFECT_DISCARD = 1;
constexpr uint32_t D3DSWAPEFFECT_COPY = 3;
constexpr uint32_t D3DPRESENTFLAG_LOCKABLE_BACKBUFFER = 1;
constexpr uint32_t D3DPRESENT_INTERVAL_DEFAULT = 0;
constexpr uint32_t D3DPRESENT_INTERVAL_ONE = 1;
constexpr uint32_t D3DPRESENT_INTERVAL_IMMEDIATE = 0x80000000u;
constexpr uint32_t D3DCREATE_SOFTWARE_VERTEXPROCESSING = 0x20;
constexpr uint32_t D3DCREATE_HARDWARE_VERTEXPROCESSING = 0x40;
constexpr uint32_t D3DBACKBUFFER_TYPE_MONO = 0;
constexpr uint32_t D3DTEXF_NONE = 0;
constexpr uint32_t D3DTEXF_POINT = 1;

struct D3DDISPLAYMODE {
  uint32_t Width;
  uint32_t Height;
  uint32_t RefreshRate;
  D3DFORMAT Format;
};

// What the renderer reads of a device's capabilities.
struct D3DCAPS9 {
  uint32_t DeviceType;
  uint32_t AdapterOrdinal;
  uint32_t PresentationIntervals;  // D3DPRESENT_INTERVAL_* bits
  uint32_t VertexProcessingCaps;   // nonzero: vertices are processed by the device
  uint32_t MaxTextureWidth;
  uint32_t MaxTextureHeight;
};

struct D3DPRESENT_PARAMETERS {
  uint32_t BackBufferWidth;   // 0: the device window's client width
  uint32_t BackBufferHeight;  // 0: its client height
  D3DFORMAT BackBufferFormat;
  uint32_t BackBufferCount;
  uint32_t MultiSampleType;
  uint32_t MultiSampleQuality;
  uint32_t SwapEffect;
  HWND hDeviceWindow;
  int32_t Windowed;
  int32_t EnableAutoDepthStencil;
  D3DFORMAT AutoDepthStencilFormat;
  uint32_t Flags;
  uint32_t FullScreen_RefreshRateInHz;
  uint32_t PresentationInterval;
};

struct D3DLOCKED_RECT {
  int32_t Pitch;  // bytes from one row to the next; planes follow the layout of the FourCC
  void* pBits;
};

class IUnknown9 {
 public:
  virtual uint32_t AddRef() = 0;
  // Gives the reference back; the object goes with the last one.
  virtual uint32_t Release() = 0;

 protected:
  virtual ~IUnknown9() = default;
};

class IDirect3DSurface9 : public IUnknown9 {
 public:
  // Offscreen plain surfaces only, whole surface only (rect null, flags 0): the bytes
  // are laid out as the FourCC's picture with rows Pitch bytes apart, the chroma planes
  // of 4:2:0 formats Pitch / 2 apart. UnlockRect hands them to the device.
  virtual HRESULT LockRect(D3DLOCKED_RECT* locked, const RECT* rect, uint32_t flags) = 0;
  virtual HRESULT UnlockRect() = 0;
  // Back buffers only: a GDI DC over the back buffer's pixels (KQ_WINDOW_GetDCPixels
  // reads them); ReleaseDC puts what was drawn back into the back buffer.
  virtual HRESULT GetDC(HDC* out) = 0;
  virtual HRESULT ReleaseDC(HDC hdc) = 0;
};

class IDirect3DSwapChain9 : public IUnknown9 {
 public:
  virtual HRESULT GetBackBuffer(uint32_t index, uint32_t type, IDirect3DSurface9** out) = 0;
  virtual HRESULT GetPresentParameters(D3DPRESENT_PARAMETERS* out) = 0;
  // Shows the back buffer in the swap chain's window: at dest (client coordinates) for
  // a COPY swap chain, over the whole client area when dest is null. Source rectangle,
  // window override and dirty region must be null.
  virtual HRESULT Present(const RECT* source, const RECT* dest, HWND overrideWindow, const void* dirtyRegion,
                          uint32_t flags) = 0;
};

class IDirect3DDevice9 : public IUnknown9 {
 public:
  // D3D_OK, D3DERR_DEVICELOST while the device is lost, D3DERR_DEVICENOTRESET once it
  // can be reset, or another failure.
  virtual HRESULT TestCooperativeLevel() = 0;
  // Makes a lost device usable again; every surface and swap chain of the device must
  // have been released before (else D3DERR_INVALIDCALL).
  virtual HRESULT Reset(D3DPRESENT_PARAMETERS* params) = 0;
  virtual HRESULT BeginScene() = 0;
  virtual HRESULT EndScene() = 0;
  virtual HRESULT CreateOffscreenPlainSurface(uint32_t width, uint32_t height, D3DFORMAT format, uint32_t pool,
                                              IDirect3DSurface9** out, void* sharedHandle) = 0;
  virtual HRESULT CreateAdditionalSwapChain(D3DPRESENT_PARAMETERS* params, IDirect3DSwapChain9** out) = 0;
  // From an offscreen plain surface of this device (a rectangle of it, null: all of it)
  // onto a back buffer of this device (dest must be null: all of it), converting and
  // scaling by point sampling (D3DTEXF_NONE or D3DTEXF_POINT).
  virtual HRESULT StretchRect(IDirect3DSurface9* source, const RECT* sourceRect, IDirect3DSurface9* dest,
                              const RECT* destRect, uint32_t filter) = 0;
};

class IDirect3D9 : public IUnknown9 {
 public:
  virtual uint32_t GetAdapterCount() = 0;
  virtual HMONITOR GetAdapterMonitor(uint32_t adapter) = 0;
  virtual HRESULT GetAdapterDisplayMode(uint32_t adapter, D3DDISPLAYMODE* out) = 0;
  virtual HRESULT CheckDeviceType(uint32_t adapter, uint32_t deviceType, D3DFORMAT adapterFormat,
                                  D3DFORMAT backBufferFormat, int32_t windowed) = 0;
  virtual HRESULT CheckDeviceFormat(uint32_t adapter, uint32_t deviceType, D3DFORMAT adapterFormat, uint32_t usage,
                                    uint32_t resourceType, D3DFORMAT checkFormat) = 0;
  virtual HRESULT CheckDeviceFormatConversion(uint32_t adapter, uint32_t deviceType, D3DFORMAT sourceFormat,
                                              D3DFORMAT targetFormat) = 0;
  virtual HRESULT GetDeviceCaps(uint32_t adapter, uint32_t deviceType, D3DCAPS9* out) = 0;
  virtual HRESULT CreateDevice(uint32_t adapter, uint32_t deviceType, HWND focusWindow, uint32_t behaviorFlags,
                               D3DPRESENT_PARAMETERS* params, IDirect3DDevice9** out) = 0;
};

// Null when EGL cannot be initialised (no display and no offscreen platform) or gives
// no OpenGL ES 3 context, or for another SDK version. A GL that rasterises on the
// processor (Mesa's llvmpipe, softpipe or swrast, as its renderer string says) is no
// graphics hardware: its adapters offer no hardware device (D3DDEVTYPE_HAL), so every
// check and device creation for one fails with D3DERR_NOTAVAILABLE, as on a machine
// whose driver has no Direct3D 9 device, unless `softwareGlAsHardware` asks for the
// software device anyway (a user who names this renderer).
IDirect3D9* Direct3DCreate9(uint32_t sdkVersion, bool softwareGlAsHardware = false);

// What GL the devices run on ("OpenGL ES 3.2 Mesa ..., llvmpipe ..."); empty when
// there is none.
std::string D3D9AdapterDescription();
// True when that GL rasterises in software (then an IDirect3D9 made without
// softwareGlAsHardware offers no hardware device).
bool D3D9SoftwareGl();

// --- for tests ---

// Failures a test makes the layer report. A nonzero code makes every such call fail
// with it until the faults are set again.
struct D3D9Faults {
  bool noEgl = false;  // EGL cannot be initialised: Direct3DCreate9 gives null
  // What the GL is taken to be, whatever its renderer string says.
  enum class Gl { kAsItSays, kHardware, kSoftware } gl = Gl::kAsItSays;
  HRESULT createDevice = D3D_OK;
  D3DFORMAT refuseFormat = 0;      // CheckDeviceFormat refuses this format
  D3DFORMAT refuseConversion = 0;  // CheckDeviceFormatConversion refuses conversions from it
  HRESULT beginScene = D3D_OK;
  HRESULT lockRect = D3D_OK;
  HRESULT stretchRect = D3D_OK;
  HRESULT getDC = D3D_OK;
  HRESULT present = D3D_OK;
  HRESULT reset = D3D_OK;
};
void SetD3D9FaultsForTest(const D3D9Faults& faults);
// Every device alive is lost, as after a GPU reset: TestCooperativeLevel reports
// D3DERR_DEVICELOST until EndD3D9DeviceLossForTest, then D3DERR_DEVICENOTRESET until
// the device is reset.
void LoseD3D9DevicesForTest();
void EndD3D9DeviceLossForTest();
// The next TestCooperativeLevel of every device alive reports this code, once.
void InjectD3D9DeviceStateForTest(HRESULT state);

struct D3D9Stats {
  uint64_t devicesCreated;
  uint64_t devicesAlive;
  uint64_t uploads;                // surfaces handed to a device by UnlockRect
  uint64_t stretches;              // successful StretchRect calls
  uint64_t presents;               // successful Present calls
  uint64_t windowSurfacePresents;  // of which through an EGL window surface
  uint64_t resets;
};
D3D9Stats D3D9StatsForTest();

}  // namespace kq::plat
