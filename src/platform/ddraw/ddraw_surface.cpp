// Surfaces of the layer's DirectDraw: the primary surface (no memory of its own: a blit
// onto it draws into the clipper's window), offscreen surfaces in a FourCC, and
// offscreen surfaces in the display format (a GDI bitmap, so GetDC is a memory DC over
// the same pixels). The blitter converts and scales a FourCC surface in one pass with the
// registered converter, straight into the destination, and scales RGB by the same
// nearest-neighbour rule as GDI, copying whole rows where the width is not scaled.
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cstring>

#include "platform/ddraw/ddraw_impl.h"
#include "platform/window/gdi.h"
#include "platform/window/scaling.h"
#include "platform/window/window_impl.h"

namespace kq::plat::ddraw_detail {

namespace {

// Sides beyond this are refused, as the window layer refuses them.
constexpr uint32_t kMaxSide = 16384;

constexpr uint32_t kBltFlags = DDBLT_WAIT | DDBLT_ASYNC | DDBLT_DONOTWAIT;

struct Box {
  int64_t left, top, right, bottom;
  bool Empty() const { return right <= left || bottom <= top; }
  int64_t Width() const { return right - left; }
  int64_t Height() const { return bottom - top; }
};
Box ToBox(const RECT& r) { return Box{r.left, r.top, r.right, r.bottom}; }
// One row of pixels onto the screen. The window's store is read next by the X server, in
// another process on another processor: it is written past the caches where the row
// allows, since a plain store would first fetch each line back from the server's side.
// The caller fences (StreamFence) before the server is told to read.
void CopyRowToScreen(uint32_t* dst, const uint32_t* src, size_t n) {
#if defined(__SSE2__)
  size_t i = 0;
  if (reinterpret_cast<uintptr_t>(dst) % 16 == 0) {
    for (; i + 4 <= n; i += 4)
      _mm_stream_si128(reinterpret_cast<__m128i*>(dst + i), _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i)));
  }
  std::memcpy(dst + i, src + i, (n - i) * 4);
#else
  std::memcpy(dst, src, n * 4);
#endif
}

void StreamFence() {
#if defined(__SSE2__)
  _mm_sfence();
#endif
}

Box Intersect(const Box& a, const Box& b) {
  return Box{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
             std::min(a.bottom, b.bottom)};
}

class Surface final : public RefCounted<IDirectDrawSurface7> {
 public:
  Surface(std::shared_ptr<DeviceCore> device, uint32_t kind, uint32_t width, uint32_t height, uint32_t fourcc)
      : device_(std::move(device)), width_(width), height_(height), fourcc_(fourcc) {
    state_->kind = kind;
    state_->monitor = device_->monitor;
    Count(Counter::kLiveSurfaces);
  }
  ~Surface() override {
    if (dc_) DeleteDC(dc_);
    if (bitmap_) DeleteObject(bitmap_);
    if (state_->kind == kDDrawPrimary) device_->hasPrimary = false;
    Count(Counter::kLiveSurfaces, -1);
  }

  // Gives the surface its memory; false when there is none to be had.
  bool Allocate() {
    if (state_->kind == kDDrawFourCC) {
      // Rows without padding, so that the surface holds the picture laid out as the
      // converter reads it; for 4:2:0 the pitch is the luma plane's, with the chroma
      // planes below it.
      const DDrawConverter& c = *device_->converter;
      const uint32_t bits = c.bitsPerPixel(fourcc_);
      pitch_ = static_cast<int32_t>(bits == 12 ? width_ : uint64_t{width_} * bits / 8);
      try {
        yuv_.assign(c.bytesNeeded(fourcc_, width_, height_), 0);
      } catch (const std::bad_alloc&) {
        return false;
      }
      return true;
    }
    if (state_->kind == kDDrawRgb) {
      bitmap_ = CreateCompatibleBitmap(nullptr, static_cast<int32_t>(width_), static_cast<int32_t>(height_));
      dc_ = bitmap_ ? CreateCompatibleDC(nullptr) : nullptr;
      DcPixels px{};
      if (!dc_ || !SelectObject(dc_, bitmap_) || !GetDCPixels(dc_, &px)) return false;
      rgb_ = reinterpret_cast<uint32_t*>(px.bits);
      pitch_ = px.pitch;
    }
    return true;
  }
  const std::shared_ptr<SurfaceState>& State() const { return state_; }

  HRESULT Blt(RECT* destRect, IDirectDrawSurface7* source, RECT* srcRect, uint32_t flags, DDBLTFX* fx) override;

  HRESULT Lock(RECT* rect, DDSURFACEDESC2* desc, uint32_t flags, void* event) override {
    if (rect || !desc || desc->dwSize != sizeof(DDSURFACEDESC2) || event) return DDERR_INVALIDPARAMS;
    if (HRESULT rc = Usable()) return rc;
    if (state_->kind == kDDrawPrimary) return DDERR_CANTLOCKSURFACE;
    if (locked_ || dcOut_) return DDERR_SURFACEBUSY;
    if (HRESULT f = Injected(DDrawCall::kLock, device_->monitor)) return f;
    GetSurfaceDesc(desc);
    desc->dwFlags |= DDSD_LPSURFACE;
    desc->lpSurface = state_->kind == kDDrawFourCC ? static_cast<void*>(yuv_.data()) : static_cast<void*>(rgb_);
    locked_ = true;
    Count(Counter::kLocks);
    return DD_OK;
  }

  HRESULT Unlock(RECT*) override {
    if (!locked_) return DDERR_NOTLOCKED;
    locked_ = false;
    return DD_OK;
  }

  HRESULT IsLost() override { return state_->lost || !device_->alive ? DDERR_SURFACELOST : DD_OK; }

  HRESULT Restore() override {
    if (!device_->alive) return DDERR_WRONGMODE;  // its DirectDraw object is gone: nothing to restore on
    if (!state_->lost) return DD_OK;
    const DDrawCall call = state_->kind == kDDrawPrimary  ? DDrawCall::kRestorePrimary
                           : state_->kind == kDDrawFourCC ? DDrawCall::kRestoreFourCC
                                                          : DDrawCall::kRestoreRgb;
    if (HRESULT f = Injected(call, device_->monitor)) return f;
    // The memory comes back, not what it held.
    std::fill(yuv_.begin(), yuv_.end(), uint8_t{0});
    if (rgb_) std::fill_n(rgb_, size_t{width_} * height_, 0u);
    state_->lost = false;
    Count(Counter::kRestores);
    return DD_OK;
  }

  HRESULT GetDC(HDC* out) override {
    if (!out) return DDERR_INVALIDPARAMS;
    *out = nullptr;
    if (HRESULT rc = Usable()) return rc;
    if (state_->kind != kDDrawRgb) return DDERR_CANTCREATEDC;
    if (dcOut_) return DDERR_DCALREADYCREATED;
    if (locked_) return DDERR_SURFACEBUSY;
    if (HRESULT f = Injected(DDrawCall::kGetDC, device_->monitor)) return f;
    dcOut_ = true;
    *out = dc_;
    return DD_OK;
  }

  HRESULT ReleaseDC(HDC hdc) override {
    if (!dcOut_) return DDERR_NODC;
    if (hdc != dc_) return DDERR_INVALIDPARAMS;
    dcOut_ = false;  // given back even when a test makes the call report a failure
    return Injected(DDrawCall::kReleaseDC, device_->monitor);
  }

  HRESULT SetClipper(IDirectDrawClipper* clipper) override {
    if (HRESULT f = Injected(DDrawCall::kSetClipper, device_->monitor)) return f;
    if (clipper) clipper->AddRef();
    clipper_.Reset();
    *clipper_.Put() = clipper;
    return DD_OK;
  }

  HRESULT GetSurfaceDesc(DDSURFACEDESC2* out) override {
    if (!out || out->dwSize != sizeof(DDSURFACEDESC2)) return DDERR_INVALIDPARAMS;
    *out = DDSURFACEDESC2{};
    out->dwSize = sizeof(DDSURFACEDESC2);
    out->dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT | DDSD_PITCH | DDSD_PIXELFORMAT;
    out->dwWidth = width_;
    out->dwHeight = height_;
    out->lPitch = pitch_;
    out->ddsCaps.dwCaps = state_->kind == kDDrawPrimary ? DDSCAPS_PRIMARYSURFACE | DDSCAPS_VIDEOMEMORY
                                                        : DDSCAPS_OFFSCREENPLAIN | DDSCAPS_VIDEOMEMORY;
    out->ddpfPixelFormat.dwSize = sizeof(DDPIXELFORMAT);
    if (state_->kind == kDDrawFourCC) {
      out->ddpfPixelFormat.dwFlags = DDPF_FOURCC;
      out->ddpfPixelFormat.dwFourCC = fourcc_;
    } else {
      out->ddpfPixelFormat.dwFlags = DDPF_RGB;
      out->ddpfPixelFormat.dwRGBBitCount = 32;
      out->ddpfPixelFormat.dwRBitMask = 0xFF0000;
      out->ddpfPixelFormat.dwGBitMask = 0xFF00;
      out->ddpfPixelFormat.dwBBitMask = 0xFF;
    }
    return DD_OK;
  }

 private:
  HRESULT Usable() const { return state_->lost || !device_->alive ? DDERR_SURFACELOST : DD_OK; }
  bool Busy() const { return locked_ || dcOut_; }

  // Draws the part `clip` of the destination rectangle `full` (both in the
  // destination's coordinates) from `src` of this surface, scaled by nearest
  // neighbour (a FourCC surface converted on the way). `dst` is the destination pixel at
  // clip's top-left corner. False when the converter refuses the surface's picture.
  bool DrawInto(uint32_t* dst, int64_t dstStride, const Box& src, const Box& full, const Box& clip) const;
  HRESULT DrawOnScreen(const Surface& source, const Box& src, const Box& dest);

  std::shared_ptr<DeviceCore> device_;
  std::shared_ptr<SurfaceState> state_ = std::make_shared<SurfaceState>();
  uint32_t width_, height_, fourcc_;
  int32_t pitch_ = 0;
  std::vector<uint8_t> yuv_;  // a FourCC surface's bytes
  HBITMAP bitmap_ = nullptr;  // an RGB surface's pixels, selected into dc_
  HDC dc_ = nullptr;
  uint32_t* rgb_ = nullptr;
  bool locked_ = false;
  bool dcOut_ = false;
  ComPtr<IDirectDrawClipper> clipper_;
};

bool Surface::DrawInto(uint32_t* dst, int64_t dstStride, const Box& src, const Box& full, const Box& clip) const {
  if (state_->kind == kDDrawFourCC) {
    const auto r = [](const Box& b, int64_t dx, int64_t dy) {
      return RECT{int32_t(b.left - dx), int32_t(b.top - dy), int32_t(b.right - dx), int32_t(b.bottom - dy)};
    };
    return device_->converter->toBgrx(fourcc_, yuv_.data(), width_, height_, r(src, 0, 0), int32_t(full.Width()),
                                      int32_t(full.Height()), r(clip, full.left, full.top), dst, dstStride);
  }
  const size_t cols = static_cast<size_t>(clip.Width());
  const int64_t stride = pitch_ / 4;
  // At the same width every row is a plain copy; otherwise the columns follow the rule.
  const bool sameWidth = src.Width() == full.Width();
  std::vector<int64_t> sx(sameWidth ? 0 : cols);
  if (!sameWidth) NearestSources(src.left, src.Width(), full.Width(), clip.left - full.left, int64_t(cols), sx.data());
  for (int64_t y = clip.top; y < clip.bottom; ++y, dst += dstStride) {
    const int64_t sy = NearestSource(src.top, y - full.top, src.Height(), full.Height());
    const uint32_t* line = rgb_ + sy * stride;
    if (sameWidth)
      CopyRowToScreen(dst, line + src.left + (clip.left - full.left), cols);
    else
      for (size_t i = 0; i < cols; ++i) dst[i] = line[sx[i]];
  }
  StreamFence();
  return true;
}

HRESULT Surface::DrawOnScreen(const Surface& source, const Box& src, const Box& dest) {
  HWND hwnd = nullptr;
  if (clipper_) clipper_->GetHWnd(&hwnd);
  // The layer's screen is made of windows only: without one there is nothing to draw on.
  if (!hwnd) return DD_OK;
  auto w = detail::FindWindow(hwnd);
  if (!w) return DDERR_INVALIDCLIPLIST;
  if (!IsWindowVisible(hwnd)) return DD_OK;  // nothing of it is visible
  // The primary surface's coordinates are its monitor's: 0, 0 is the monitor's top-left.
  const RECT& m = device_->rcMonitor;
  const Box onScreen{dest.left + m.left, dest.top + m.top, dest.right + m.left, dest.bottom + m.top};
  std::lock_guard lk(w->mu);
  const Box client{w->x, w->y, int64_t{w->x} + w->width, int64_t{w->y} + w->height};
  const Box visible = Intersect(Intersect(onScreen, client), ToBox(m));
  if (visible.Empty()) return DD_OK;
  uint32_t* dst = w->Pixels() + (visible.top - client.top) * w->width + (visible.left - client.left);
  if (!source.DrawInto(dst, w->width, src, onScreen, visible)) return DDERR_GENERIC;
  const RECT local{int32_t(visible.left - client.left), int32_t(visible.top - client.top),
                   int32_t(visible.right - client.left), int32_t(visible.bottom - client.top)};
  if (w->backend) w->backend->Present(w->Pixels(), w->width, w->width, w->height, local);
  return DD_OK;
}

HRESULT Surface::Blt(RECT* destRect, IDirectDrawSurface7* sourceInterface, RECT* srcRect, uint32_t flags, DDBLTFX* fx) {
  // Colour fills, raster operations and effects are not offered: the blitter converts
  // and scales.
  if (!sourceInterface || (fx && fx->dwSize != sizeof(DDBLTFX))) return DDERR_INVALIDPARAMS;
  if (flags & ~kBltFlags) return DDERR_UNSUPPORTED;
  auto* source = dynamic_cast<Surface*>(sourceInterface);
  if (!source) return DDERR_INVALIDOBJECT;
  if (source->device_ != device_) return DDERR_DEVICEDOESNTOWNSURFACE;
  if (HRESULT rc = Usable()) return rc;
  if (HRESULT rc = source->Usable()) return rc;
  if (Busy() || source->Busy()) return DDERR_SURFACEBUSY;
  if (state_->kind == kDDrawFourCC || source->state_->kind == kDDrawPrimary) return DDERR_UNSUPPORTED;
  const Box srcWhole{0, 0, source->width_, source->height_};
  const Box src = srcRect ? ToBox(*srcRect) : srcWhole;
  if (src.Empty() || src.left < 0 || src.top < 0 || src.right > srcWhole.right || src.bottom > srcWhole.bottom)
    return DDERR_INVALIDRECT;
  const bool primary = state_->kind == kDDrawPrimary;
  const Box whole{0, 0, width_, height_};
  const Box dest = destRect ? ToBox(*destRect) : whole;
  // Onto the primary surface a rectangle may reach past the monitor: the clipper cuts it.
  if (dest.Empty() ||
      (!primary && (dest.left < 0 || dest.top < 0 || dest.right > whole.right || dest.bottom > whole.bottom)))
    return DDERR_INVALIDRECT;
  if (HRESULT f = Injected(primary ? DDrawCall::kBltToPrimary : DDrawCall::kBlt, device_->monitor)) return f;
  if (source->state_->kind == kDDrawFourCC) Count(Counter::kConversions);
  if (primary) {
    Count(Counter::kPrimaryBlts);
    return DrawOnScreen(*source, src, dest);
  }
  // Sizes are checked at creation, so the converter refuses nothing it was handed.
  return source->DrawInto(rgb_ + dest.top * (pitch_ / 4) + dest.left, pitch_ / 4, src, dest, dest) ? DD_OK
                                                                                                   : DDERR_GENERIC;
}

}  // namespace

HRESULT CreateSurface(const std::shared_ptr<DeviceCore>& device, const DDSURFACEDESC2& desc,
                      IDirectDrawSurface7** out) {
  if (!(desc.dwFlags & DDSD_CAPS)) return DDERR_INVALIDPARAMS;
  const uint32_t caps = desc.ddsCaps.dwCaps;
  std::unique_ptr<Surface> surface;
  if (caps & DDSCAPS_PRIMARYSURFACE) {
    if (desc.dwFlags & (DDSD_WIDTH | DDSD_HEIGHT | DDSD_PIXELFORMAT)) return DDERR_INVALIDPARAMS;
    if (HRESULT f = Injected(DDrawCall::kCreatePrimary, device->monitor)) return f;
    if (device->hasPrimary.exchange(true)) return DDERR_PRIMARYSURFACEALREADYEXISTS;
    const RECT& m = device->rcMonitor;
    surface = std::make_unique<Surface>(device, kDDrawPrimary, m.right - m.left, m.bottom - m.top, 0);
  } else {
    if (!(caps & DDSCAPS_OFFSCREENPLAIN) || ((caps & DDSCAPS_VIDEOMEMORY) && (caps & DDSCAPS_SYSTEMMEMORY)))
      return DDERR_INVALIDCAPS;
    if ((desc.dwFlags & (DDSD_WIDTH | DDSD_HEIGHT)) != (DDSD_WIDTH | DDSD_HEIGHT) || desc.dwWidth == 0 ||
        desc.dwHeight == 0)
      return DDERR_INVALIDPARAMS;
    if (desc.dwWidth > kMaxSide) return DDERR_TOOBIGWIDTH;
    if (desc.dwHeight > kMaxSide) return DDERR_TOOBIGHEIGHT;
    uint32_t kind = kDDrawRgb, fourcc = 0;
    if (desc.dwFlags & DDSD_PIXELFORMAT) {
      const DDPIXELFORMAT& pf = desc.ddpfPixelFormat;
      if (pf.dwSize != sizeof(DDPIXELFORMAT)) return DDERR_INVALIDPARAMS;
      if (pf.dwFlags & DDPF_FOURCC) {
        const auto& listed = device->fourccs;
        // 0: a layout the blitter does not know (and no converter: nothing is listed)
        const uint32_t bits = device->converter ? device->converter->bitsPerPixel(pf.dwFourCC) : 0;
        if (std::find(listed.begin(), listed.end(), pf.dwFourCC) == listed.end() || bits == 0)
          return DDERR_INVALIDPIXELFORMAT;
        // Chroma shared by two pixels (or two rows) needs both of them.
        if ((bits != 32 && desc.dwWidth % 2) || (bits == 12 && desc.dwHeight % 2)) return DDERR_INVALIDPARAMS;
        kind = kDDrawFourCC;
        fourcc = pf.dwFourCC;
      } else if (!(pf.dwFlags & DDPF_RGB) || pf.dwRGBBitCount != 32 || pf.dwRBitMask != 0xFF0000 ||
                 pf.dwGBitMask != 0xFF00 || pf.dwBBitMask != 0xFF) {
        return DDERR_INVALIDPIXELFORMAT;
      }
    }
    if (HRESULT f = Injected(kind == kDDrawFourCC ? DDrawCall::kCreateFourCCSurface : DDrawCall::kCreateRgbSurface,
                             device->monitor))
      return f;
    surface = std::make_unique<Surface>(device, kind, desc.dwWidth, desc.dwHeight, fourcc);
    if (!surface->Allocate()) return DDERR_OUTOFVIDEOMEMORY;
  }
  RegisterSurface(surface->State());
  *out = surface.release();
  return DD_OK;
}

}  // namespace kq::plat::ddraw_detail
