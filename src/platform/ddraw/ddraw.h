// DirectDraw 7 of the platform layer, in software on the window layer's desktop of
// monitors. Each monitor is a display device; the primary display driver (no GUID)
// stands for the primary monitor. A device offers offscreen surfaces in the YUV FourCCs
// it lists and in the display's own format (32-bit BGRX); its blitter converts YUV to
// RGB and scales by nearest neighbour in one pass, with the converter the display code
// hands the layer (SetDDrawConverter), and scales RGB by the same rule
// (platform/window/scaling.h), copying rows as they are at 1:1. A Blt onto the
// primary surface draws into the window the primary's clipper is bound to, clipped to
// that window's client area and to the device's monitor. Results are the interface's
// own codes; tests can make any call fail and any surface lost.
//
// Objects are reference counted: Release gives one reference back and frees the object
// with the last. Surfaces outlive nothing: when their DirectDraw object goes, they
// report themselves lost and cannot be restored.
#pragma once

#include <cstdint>
#include <vector>

#include "kqdefs.h"
#include "platform/ref_counted.h"
#include "platform/window/window.h"

namespace kq::plat {

using HRESULT = int32_t;

struct GUID {
  uint32_t Data1;
  uint16_t Data2;
  uint16_t Data3;
  uint8_t Data4[8];
};
bool operator==(const GUID& a, const GUID& b);

constexpr HRESULT MakeDDrawResult(uint32_t code) { return static_cast<HRESULT>(0x88760000u | code); }
constexpr HRESULT DD_OK = 0;
constexpr HRESULT DDERR_GENERIC = static_cast<HRESULT>(0x80004005);
constexpr HRESULT DDERR_UNSUPPORTED = static_cast<HRESULT>(0x80004001);
constexpr HRESULT DDERR_INVALIDPARAMS = static_cast<HRESULT>(0x80070057);
constexpr HRESULT DDERR_OUTOFMEMORY = static_cast<HRESULT>(0x8007000E);
constexpr HRESULT DDERR_INVALIDCAPS = MakeDDrawResult(100);
constexpr HRESULT DDERR_INVALIDCLIPLIST = MakeDDrawResult(110);
constexpr HRESULT DDERR_INVALIDOBJECT = MakeDDrawResult(130);
constexpr HRESULT DDERR_INVALIDPIXELFORMAT = MakeDDrawResult(145);
constexpr HRESULT DDERR_INVALIDRECT = MakeDDrawResult(150);
constexpr HRESULT DDERR_NOCOOPERATIVELEVELSET = MakeDDrawResult(212);
constexpr HRESULT DDERR_OUTOFVIDEOMEMORY = MakeDDrawResult(380);
constexpr HRESULT DDERR_SURFACEBUSY = MakeDDrawResult(430);
constexpr HRESULT DDERR_CANTLOCKSURFACE = MakeDDrawResult(435);
constexpr HRESULT DDERR_SURFACELOST = MakeDDrawResult(450);
constexpr HRESULT DDERR_TOOBIGHEIGHT = MakeDDrawResult(470);
constexpr HRESULT DDERR_TOOBIGWIDTH = MakeDDrawResult(490);
constexpr HRESULT DDERR_INVALIDDIRECTDRAWGUID = MakeDDrawResult(561);
constexpr HRESULT DDERR_NODIRECTDRAWHW = MakeDDrawResult(563);
constexpr HRESULT DDERR_PRIMARYSURFACEALREADYEXISTS = MakeDDrawResult(564);
constexpr HRESULT DDERR_NOTLOCKED = MakeDDrawResult(584);
constexpr HRESULT DDERR_CANTCREATEDC = MakeDDrawResult(585);
constexpr HRESULT DDERR_NODC = MakeDDrawResult(586);
constexpr HRESULT DDERR_WRONGMODE = MakeDDrawResult(587);
constexpr HRESULT DDERR_DCALREADYCREATED = MakeDDrawResult(620);
constexpr HRESULT DDERR_DEVICEDOESNTOWNSURFACE = MakeDDrawResult(699);

constexpr uint32_t DDENUM_ATTACHEDSECONDARYDEVICES = 0x1;
constexpr int32_t DDENUMRET_CANCEL = 0;
constexpr int32_t DDENUMRET_OK = 1;
constexpr uint32_t DDSCL_NORMAL = 0x8;
constexpr uint32_t DDSD_CAPS = 0x1;
constexpr uint32_t DDSD_HEIGHT = 0x2;
constexpr uint32_t DDSD_WIDTH = 0x4;
constexpr uint32_t DDSD_PITCH = 0x8;
constexpr uint32_t DDSD_LPSURFACE = 0x800;
constexpr uint32_t DDSD_PIXELFORMAT = 0x1000;
constexpr uint32_t DDSCAPS_OFFSCREENPLAIN = 0x40;
constexpr uint32_t DDSCAPS_PRIMARYSURFACE = 0x200;
constexpr uint32_t DDSCAPS_SYSTEMMEMORY = 0x800;
constexpr uint32_t DDSCAPS_VIDEOMEMORY = 0x4000;
constexpr uint32_t DDPF_FOURCC = 0x4;
constexpr uint32_t DDPF_RGB = 0x40;
constexpr uint32_t DDLOCK_WAIT = 0x1;
constexpr uint32_t DDBLT_ASYNC = 0x200;
constexpr uint32_t DDBLT_WAIT = 0x1000000;
constexpr uint32_t DDBLT_DONOTWAIT = 0x8000000;

struct DDCOLORKEY {
  uint32_t dwColorSpaceLowValue;
  uint32_t dwColorSpaceHighValue;
};

struct DDPIXELFORMAT {
  uint32_t dwSize;  // 32
  uint32_t dwFlags;
  uint32_t dwFourCC;
  uint32_t dwRGBBitCount;
  uint32_t dwRBitMask;
  uint32_t dwGBitMask;
  uint32_t dwBBitMask;
  uint32_t dwRGBAlphaBitMask;
};
static_assert(sizeof(DDPIXELFORMAT) == 32);

struct DDSCAPS2 {
  uint32_t dwCaps;
  uint32_t dwCaps2;
  uint32_t dwCaps3;
  uint32_t dwCaps4;
};

// A surface description. Its pointer makes it 136 bytes on x86-64 (124 with 4-byte
// pointers); callers put sizeof into dwSize.
struct DDSURFACEDESC2 {
  uint32_t dwSize;
  uint32_t dwFlags;
  uint32_t dwHeight;
  uint32_t dwWidth;
  int32_t lPitch;
  uint32_t dwBackBufferCount;
  uint32_t dwRefreshRate;
  uint32_t dwAlphaBitDepth;
  uint32_t dwReserved;
  void* lpSurface;
  DDCOLORKEY ddckCKDestOverlay;
  DDCOLORKEY ddckCKDestBlt;
  DDCOLORKEY ddckCKSrcOverlay;
  DDCOLORKEY ddckCKSrcBlt;
  DDPIXELFORMAT ddpfPixelFormat;
  DDSCAPS2 ddsCaps;
  uint32_t dwTextureStage;
};
static_assert(sizeof(DDSURFACEDESC2) == 136);

// Blit effects. The unions of a value and a surface pointer are pointer-sized.
struct DDBLTFX {
  uint32_t dwSize;
  uint32_t dwDDFX;
  uint32_t dwROP;
  uint32_t dwDDROP;
  uint32_t dwRotationAngle;
  uint32_t dwZBufferOpCode;
  uint32_t dwZBufferLow;
  uint32_t dwZBufferHigh;
  uint32_t dwZBufferBaseDest;
  uint32_t dwZDestConstBitDepth;
  uintptr_t dwZDestConst;
  uint32_t dwZSrcConstBitDepth;
  uintptr_t dwZSrcConst;
  uint32_t dwAlphaEdgeBlendBitDepth;
  uint32_t dwAlphaEdgeBlend;
  uint32_t dwReserved;
  uint32_t dwAlphaDestConstBitDepth;
  uintptr_t dwAlphaDestConst;
  uint32_t dwAlphaSrcConstBitDepth;
  uintptr_t dwAlphaSrcConst;
  uintptr_t dwFillColor;
  DDCOLORKEY ddckDestColorkey;
  DDCOLORKEY ddckSrcColorkey;
};

class IDirectDrawClipper {
 public:
  virtual uint32_t AddRef() = 0;
  virtual uint32_t Release() = 0;
  // Blits onto a primary surface with this clipper draw into this window only.
  virtual HRESULT SetHWnd(uint32_t flags, HWND hwnd) = 0;
  virtual HRESULT GetHWnd(HWND* out) = 0;

 protected:
  virtual ~IDirectDrawClipper() = default;
};

class IDirectDrawSurface7 {
 public:
  virtual uint32_t AddRef() = 0;
  virtual uint32_t Release() = 0;
  // Null rectangles mean whole surfaces. Converts from a FourCC source, scales by
  // nearest neighbour; onto the primary surface it draws into the clipper's window.
  virtual HRESULT Blt(RECT* destRect, IDirectDrawSurface7* src, RECT* srcRect, uint32_t flags, DDBLTFX* fx) = 0;
  // Whole surfaces only: rect must be null. The bits stay valid until Unlock.
  virtual HRESULT Lock(RECT* rect, DDSURFACEDESC2* desc, uint32_t flags, void* event) = 0;
  virtual HRESULT Unlock(RECT* rect) = 0;
  // DD_OK, or DDERR_SURFACELOST when the surface's memory was taken away.
  virtual HRESULT IsLost() = 0;
  // Gives a lost surface its memory back; what it held is gone.
  virtual HRESULT Restore() = 0;
  // A GDI DC over an RGB surface's pixels, until ReleaseDC.
  virtual HRESULT GetDC(HDC* out) = 0;
  virtual HRESULT ReleaseDC(HDC hdc) = 0;
  virtual HRESULT SetClipper(IDirectDrawClipper* clipper) = 0;
  virtual HRESULT GetSurfaceDesc(DDSURFACEDESC2* out) = 0;

 protected:
  virtual ~IDirectDrawSurface7() = default;
};

class IDirectDraw7 {
 public:
  virtual uint32_t AddRef() = 0;
  virtual uint32_t Release() = 0;
  // With codes null, *count gets the number of codes; otherwise at most *count codes
  // are written and *count gets the number there are.
  virtual HRESULT GetFourCCCodes(uint32_t* count, uint32_t* codes) = 0;
  // DDSCL_NORMAL only: the layer never hands out the display exclusively.
  virtual HRESULT SetCooperativeLevel(HWND hwnd, uint32_t flags) = 0;
  virtual HRESULT CreateSurface(DDSURFACEDESC2* desc, IDirectDrawSurface7** out, void* outer) = 0;
  virtual HRESULT CreateClipper(uint32_t flags, IDirectDrawClipper** out, void* outer) = 0;

 protected:
  virtual ~IDirectDraw7() = default;
};

// What the blitter converts FourCC surfaces with. The layer knows no YUV format of its
// own: the display code, which owns the module's converter, registers it here before it
// makes a DirectDraw object. A FourCC surface holds its picture's bytes laid out as the
// converter reads them, rows without padding.
struct DDrawConverter {
  const uint32_t* fourccs;  // what a device lists unless a test says otherwise
  uint32_t fourccCount;
  // 32, 16 or 12 (4:2:0, chroma planes below the luma plane); 0 for a FourCC it does not know.
  uint32_t (*bitsPerPixel)(uint32_t fourcc);
  // Bytes a picture of the FourCC and size takes, in 64 bits so that no size can wrap.
  uint64_t (*bytesNeeded)(uint32_t fourcc, uint32_t width, uint32_t height);
  // Converts the rectangle `source` of such a picture into 32-bit BGRX words scaled onto a
  // run of destWidth x destHeight pixels by the layer's scaling rule, writing only the
  // part `clip` of the run (in the run's own coordinates) into dst (the word of clip's
  // top-left corner), rows dstStride words apart; false when it cannot.
  bool (*toBgrx)(uint32_t fourcc, const uint8_t* src, uint32_t width, uint32_t height, const RECT& source,
                 int32_t destWidth, int32_t destHeight, const RECT& clip, uint32_t* dst, int64_t dstStride);
};
// The converter stays registered for good, so it and its list must live as long as the
// process. Until one is, devices list no FourCC.
void SetDDrawConverter(const DDrawConverter* converter);

// The identifier DirectDrawCreateEx takes for IDirectDraw7.
extern const GUID IID_IDirectDraw7;

using LPDDENUMCALLBACKEXA = int32_t(KQ_STDCALL*)(GUID* guid, char* description, char* name, void* context,
                                                 HMONITOR monitor);
// Reports the primary display driver (no GUID, no monitor), then, with
// DDENUM_ATTACHEDSECONDARYDEVICES, one device per monitor with its GUID and monitor.
HRESULT DirectDrawEnumerateExA(LPDDENUMCALLBACKEXA callback, void* context, uint32_t flags);
// guid null: the primary display driver.
HRESULT DirectDrawCreateEx(const GUID* guid, void** out, const GUID& iid, void* outer);

// --- for tests ---

// The calls a test can make fail.
enum class DDrawCall : uint32_t {
  kEnumerate,
  kCreate,
  kGetFourCCCodes,
  kSetCooperativeLevel,
  kCreatePrimary,
  kCreateFourCCSurface,
  kCreateRgbSurface,
  kCreateClipper,
  kSetClipper,
  kSetHWnd,
  kLock,
  kBlt,  // between offscreen surfaces
  kBltToPrimary,
  kGetDC,
  kReleaseDC,
  kRestorePrimary,
  kRestoreFourCC,
  kRestoreRgb,
};
// The next `times` calls (-1: all) of that kind on devices of `monitor` (null: any
// monitor; the primary display driver counts as the primary monitor's) fail with code.
void DDrawFailForTest(DDrawCall call, HRESULT code, HMONITOR monitor = nullptr, int times = -1);

enum : uint32_t { kDDrawPrimary = 1, kDDrawFourCC = 2, kDDrawRgb = 4 };
// Marks the live surfaces of those kinds on devices of the monitor (null: any) lost.
void DDrawLoseSurfacesForTest(uint32_t kinds, HMONITOR monitor = nullptr);
// The FourCC codes devices of the monitor list from now on (default: the converter's).
void DDrawSetFourCCsForTest(HMONITOR monitor, const std::vector<uint32_t>& codes);
// Back to no faults, the default codes and zero counters.
void DDrawResetForTest();

struct DDrawCounters {
  uint64_t devices;       // DirectDraw objects made
  uint64_t locks;         // successful Locks
  uint64_t conversions;   // Blts from a FourCC surface
  uint64_t primaryBlts;   // Blts onto a primary surface
  uint64_t restores;      // successful Restores of lost surfaces
  uint64_t liveSurfaces;  // surfaces not yet freed
  uint64_t liveDevices;   // DirectDraw objects not yet freed
};
DDrawCounters DDrawCountersForTest();

}  // namespace kq::plat
