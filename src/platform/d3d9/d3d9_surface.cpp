// Surfaces and swap chains. An offscreen plain surface lends a buffer laid out as its
// FourCC's picture and hands it to integer textures on UnlockRect; a back buffer is an
// RGBA texture with its framebuffer, holding blue, green, red, 0 per pixel, which is
// the window layer's own pixel word once read back.
#include <algorithm>
#include <new>

#include "platform/d3d9/d3d9_objects.h"

namespace kq::plat::d3d9 {

// Moves pixels between CPU memory, GL textures and an application window. A surface with a layout
// is filled through LockRect and UnlockRect, one without through GetDC and ReleaseDC, and each
// pair has a flag that refuses a second open or a stray close. Create must succeed before either
// kind is used, and GL work is preceded by making the device's context current. A swap chain owns
// one surface without a layout as its back buffer, and Present either draws it to an EGL window
// surface or reads it into the window's pixel store. Surfaces and chains hold their own reference
// on the device, so a back buffer the application still holds can outlive its chain.
Surface::Surface(Device* device, const FormatLayout* layout, uint32_t width, uint32_t height)
    : device_(device), layout_(layout), width_(width), height_(height) {
  device_->AddRef();
  device_->Adopt();
}

Surface::~Surface() {
  // The GL names belong to the device's context, so it has to be current to delete them. Names
  // that are still zero after an early failure in Create are ignored by glDeleteTextures.
  if (device_->MakeCurrent()) {
    glDeleteTextures(3, textures_);
    if (fbo_) glDeleteFramebuffers(1, &fbo_);
  }
  // The DC goes first, because GDI does not delete a bitmap while it is selected into a DC.
  if (dc_) DeleteDC(dc_);
  if (bitmap_) DeleteObject(bitmap_);
  device_->Abandon();
  // This comes last, since it may free the device that Abandon still needs.
  device_->Release();
}

HRESULT Surface::Create() {
  const GlInfo* info = Probe();
  // Without GL information the limit is 0, so the size check below turns down any plane with a
  // non-zero side.
  const uint32_t maxSide = info ? info->maxTextureSize : 0;
  if (layout_) {
    pitch_ = SurfacePitch(*layout_, width_);
    planeCount_ = SurfacePlanes(*layout_, width_, height_, pitch_, planes_);
  } else {
    planes_[0] = {GL_RGBA8, GL_RGBA, width_, height_, 0, width_};
    planeCount_ = 1;
  }
  for (int i = 0; i < planeCount_; ++i)
    if (planes_[i].width > maxSide || planes_[i].height > maxSide) return D3DERR_OUTOFVIDEOMEMORY;
  if (layout_) {
    try {
      // Only surfaces with a layout get a CPU buffer. It starts zeroed and keeps its contents
      // between locks.
      bytes_.assign(SurfaceBytes(*layout_, pitch_, height_), 0);
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
  }
  if (!device_->MakeCurrent()) return D3DERR_DRIVERINTERNALERROR;
  // GL errors stay pending until read. Draining old ones here makes the final glGetError speak
  // only for the calls in this function.
  while (glGetError() != GL_NO_ERROR) {
  }
  glGenTextures(planeCount_, textures_);
  for (int i = 0; i < planeCount_; ++i) {
    glBindTexture(GL_TEXTURE_2D, textures_[i]);
    // Integer textures are incomplete under linear filtering, so nearest is needed for them to be
    // sampled at all.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexStorage2D(GL_TEXTURE_2D, 1, planes_[i].internalFormat, static_cast<GLsizei>(planes_[i].width),
                   static_cast<GLsizei>(planes_[i].height));
  }
  if (!layout_) {
    glGenFramebuffers(1, &fbo_);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo_);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, textures_[0], 0);
    const bool complete = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    // A new back buffer is black, as the window shows before anything is drawn.
    if (complete) {
      glClearColor(0, 0, 0, 0);
      glClear(GL_COLOR_BUFFER_BIT);
    }
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    if (!complete) return D3DERR_OUTOFVIDEOMEMORY;
  }
  return glGetError() == GL_NO_ERROR ? D3D_OK : D3DERR_OUTOFVIDEOMEMORY;
}

// Only the whole surface can be locked, with no flags and one lock at a time. The pointer leads
// straight into bytes_, and nothing reaches the textures until UnlockRect.
HRESULT Surface::LockRect(D3DLOCKED_RECT* locked, const RECT* rect, uint32_t flags) {
  if (!locked || !layout_ || rect || flags != 0 || locked_) return D3DERR_INVALIDCALL;
  if (HRESULT hr = Faults().lockRect) return hr;
  locked_ = true;
  locked->pBits = bytes_.data();
  locked->Pitch = static_cast<int32_t>(pitch_);
  return D3D_OK;
}

HRESULT Surface::UnlockRect() {
  if (!locked_) return D3DERR_INVALIDCALL;
  // Cleared before anything can fail, so the surface can be locked again even if the upload does
  // not happen.
  locked_ = false;
  if (!device_->MakeCurrent()) return D3DERR_DRIVERINTERNALERROR;
  // Rows are packed without padding. With GL's default alignment of 4, a one-byte plane of row
  // length 181 would be read at 184 bytes a row, and each row would slip by 3.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  for (int i = 0; i < planeCount_; ++i) {
    const PlaneSpec& p = planes_[i];
    // GL counts the row length in pixels of the plane's format, not in bytes. It is context state,
    // hence the reset to 0 after the loop.
    glPixelStorei(GL_UNPACK_ROW_LENGTH, static_cast<GLint>(p.rowLength));
    glBindTexture(GL_TEXTURE_2D, textures_[i]);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, static_cast<GLsizei>(p.width), static_cast<GLsizei>(p.height), p.format,
                    GL_UNSIGNED_BYTE, bytes_.data() + p.offset);
  }
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  ++Stats().uploads;
  return D3D_OK;
}

// Copies the back buffer into a memory bitmap and lends out its DC. Drawing on the DC changes only
// the bitmap until ReleaseDC uploads it.
HRESULT Surface::GetDC(HDC* out) {
  if (!out || layout_ || dcOut_) return D3DERR_INVALIDCALL;
  if (HRESULT hr = Faults().getDC) return hr;
  // The DC and its bitmap are made on first use and kept until the surface is freed, so later
  // calls only refresh the pixels.
  if (!dc_) {
    bitmap_ = CreateCompatibleBitmap(nullptr, static_cast<int32_t>(width_), static_cast<int32_t>(height_));
    dc_ = bitmap_ ? CreateCompatibleDC(nullptr) : nullptr;
    if (!dc_ || !SelectObject(dc_, bitmap_)) return E_OUTOFMEMORY;
  }
  DcPixels px{};
  if (!GetDCPixels(dc_, &px) || !device_->MakeCurrent()) return D3DERR_DRIVERINTERNALERROR;
  glBindFramebuffer(GL_FRAMEBUFFER, fbo_);
  // The pitch is in bytes and GL wants pixels of 4 bytes, so a pitch of 2560 becomes a row length
  // of 640.
  glPixelStorei(GL_PACK_ROW_LENGTH, px.pitch / 4);
  glReadPixels(0, 0, px.width, px.height, GL_RGBA, GL_UNSIGNED_BYTE, px.bits);
  glPixelStorei(GL_PACK_ROW_LENGTH, 0);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  // Set only once the pixels have arrived, so a failed GetDC needs no ReleaseDC.
  dcOut_ = true;
  *out = dc_;
  return D3D_OK;
}

// Uploads the whole bitmap, whatever was drawn. The DC counts as returned even when the upload
// fails, so GetDC may be called again.
HRESULT Surface::ReleaseDC(HDC hdc) {
  if (!dcOut_ || hdc != dc_) return D3DERR_INVALIDCALL;
  dcOut_ = false;
  DcPixels px{};
  if (!GetDCPixels(dc_, &px) || !device_->MakeCurrent()) return D3DERR_DRIVERINTERNALERROR;
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, px.pitch / 4);
  glBindTexture(GL_TEXTURE_2D, textures_[0]);
  glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, px.width, px.height, GL_RGBA, GL_UNSIGNED_BYTE, px.bits);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  return D3D_OK;
}

SwapChain::SwapChain(Device* device, const D3DPRESENT_PARAMETERS& params) : device_(device), params_(params) {
  device_->AddRef();
  device_->Adopt();
}

SwapChain::~SwapChain() {
  if (windowSurface_ != EGL_NO_SURFACE) {
    // The device is told to leave the surface while the handle is still valid, as EGL puts off
    // destroying a surface that is current.
    device_->Leave(windowSurface_);
    eglDestroySurface(device_->Display().dpy, windowSurface_);
  }
  if (back_) back_->Release();
  device_->Abandon();
  device_->Release();
}

HRESULT SwapChain::Create() {
  // Stored before its Create runs, so the destructor releases it if that fails.
  back_ = new Surface(device_, nullptr, params_.BackBufferWidth, params_.BackBufferHeight);
  if (HRESULT hr = back_->Create()) return hr;
  // A chain over the whole client area of an X window of the device's own server shows
  // through an EGL window surface; everything else is read back into the window.
  window_ = detail::FindWindow(params_.hDeviceWindow);
  unsigned long xid = 0;
  std::string server;
  if (window_) {
    // The lock covers only copying the id and server name; the EGL calls below run without it.
    std::lock_guard lk(window_->mu);
    if (window_->backend) {
      xid = window_->backend->XId();
      server = window_->backend->DisplayName();
    }
  }
  EglDisplay& d = device_->Display();
  // The server is matched by the identity of its EglDisplay entry, not by comparing names. If any
  // condition fails, or EGL refuses the surface, Create still succeeds and Present uses
  // PresentIntoStore.
  if (params_.SwapEffect == D3DSWAPEFFECT_DISCARD && xid && X11Display(server) == &d && CanShowWindow(d, xid)) {
    unsigned long native = xid;  // an X window id, which the X11 platform takes by address
    // Refused where the window already has a surface (another chain shows there).
    windowSurface_ = eglCreatePlatformWindowSurface(d.dpy, d.config, &native, nullptr);
  }
  return D3D_OK;
}

HRESULT SwapChain::GetBackBuffer(uint32_t index, uint32_t type, IDirect3DSurface9** out) {
  if (!out || index != 0 || type != D3DBACKBUFFER_TYPE_MONO) return D3DERR_INVALIDCALL;
  back_->AddRef();
  *out = back_;
  return D3D_OK;
}

HRESULT SwapChain::GetPresentParameters(D3DPRESENT_PARAMETERS* out) {
  if (!out) return D3DERR_INVALIDCALL;
  *out = params_;
  return D3D_OK;
}

HRESULT SwapChain::Present(const RECT* source, const RECT* dest, HWND overrideWindow, const void* dirtyRegion,
                           uint32_t flags) {
  // A destination rectangle is the only option accepted, and it must not be empty.
  if (source || overrideWindow || dirtyRegion || flags != 0 || (dest && IsRectEmpty(dest))) return D3DERR_INVALIDCALL;
  if (HRESULT hr = Faults().present) return hr;
  if (device_->Lost()) return D3DERR_DEVICELOST;
  if (!IsWindow(params_.hDeviceWindow)) return D3DERR_INVALIDCALL;
  const RECT whole{0, 0, static_cast<int32_t>(params_.BackBufferWidth), static_cast<int32_t>(params_.BackBufferHeight)};
  // A destination rectangle takes the read-back path even when the chain has a window surface,
  // because PresentToWindowSurface draws over the whole window.
  const HRESULT hr =
      windowSurface_ != EGL_NO_SURFACE && !dest ? PresentToWindowSurface() : PresentIntoStore(dest ? *dest : whole);
  if (hr == D3D_OK) ++Stats().presents;
  return hr;
}

HRESULT SwapChain::PresentToWindowSurface() {
  EglDisplay& d = device_->Display();
  if (!device_->MakeCurrent(windowSurface_)) return D3DERR_DRIVERINTERNALERROR;
  // eglSwapInterval acts on the current draw surface, so it has to follow MakeCurrent. Once per
  // chain is enough.
  if (!intervalSet_) {
    intervalSet_ = true;
    eglSwapInterval(d.dpy, params_.PresentationInterval == D3DPRESENT_INTERVAL_IMMEDIATE ? 0 : 1);
  }
  // Asked on each present, as the window may have been resized since the last one.
  EGLint vw = 0, vh = 0;
  eglQuerySurface(d.dpy, windowSurface_, EGL_WIDTH, &vw);
  eglQuerySurface(d.dpy, windowSurface_, EGL_HEIGHT, &vh);
  if (vw <= 0 || vh <= 0) return D3D_OK;  // nothing of the window to show
  if (!device_->Programs().ToWindow(back_->Textures()[0], back_->Width(), back_->Height(), static_cast<uint32_t>(vw),
                                    static_cast<uint32_t>(vh)))
    return D3DERR_DRIVERINTERNALERROR;
  if (!eglSwapBuffers(d.dpy, windowSurface_))
    return eglGetError() == EGL_CONTEXT_LOST ? D3DERR_DEVICELOST : D3DERR_INVALIDCALL;
  ++Stats().windowSurfacePresents;
  return D3D_OK;
}

// Copies the visible part of the back buffer into the window's pixel store, then passes the
// changed rectangle to the backend if there is one.
HRESULT SwapChain::PresentIntoStore(const RECT& dest) {
  if (!window_) return D3DERR_INVALIDCALL;
  // Held to the end, because the size and pixel pointer taken from the window must stay valid
  // through the read and the backend call.
  std::lock_guard lk(window_->mu);
  // The back buffer goes unscaled to dest's top-left corner, clipped to dest and to
  // the client area.
  int64_t x = dest.left, y = dest.top, sx = 0, sy = 0;
  int64_t w = std::min<int64_t>(int64_t{dest.right} - dest.left, back_->Width());
  int64_t h = std::min<int64_t>(int64_t{dest.bottom} - dest.top, back_->Height());
  // Cutting off the left edge moves the source start by the same amount. With dest from -10 to 100
  // and a back buffer 640 wide, w starts at 110, then sx becomes 10, w 100 and x 0.
  if (x < 0) sx = -x, w += x, x = 0;
  if (y < 0) sy = -y, h += y, y = 0;
  w = std::min<int64_t>(w, window_->width - x);
  h = std::min<int64_t>(h, window_->height - y);
  // A destination wholly outside the client area counts as a successful present.
  if (w <= 0 || h <= 0) return D3D_OK;
  if (!device_->MakeCurrent()) return D3DERR_DRIVERINTERNALERROR;
  glBindFramebuffer(GL_FRAMEBUFFER, back_->Framebuffer());
  // The row length is the window's width, not w, so each row read lands under the previous one in
  // the store.
  glPixelStorei(GL_PACK_ROW_LENGTH, window_->width);
  uint32_t* at = window_->Pixels() + static_cast<size_t>(y) * static_cast<size_t>(window_->width) + x;
  glReadPixels(static_cast<GLint>(sx), static_cast<GLint>(sy), static_cast<GLsizei>(w), static_cast<GLsizei>(h),
               GL_RGBA, GL_UNSIGNED_BYTE, at);
  glPixelStorei(GL_PACK_ROW_LENGTH, 0);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  const RECT shown{static_cast<int32_t>(x), static_cast<int32_t>(y), static_cast<int32_t>(x + w),
                   static_cast<int32_t>(y + h)};
  if (window_->backend)
    window_->backend->Present(window_->Pixels(), window_->width, window_->width, window_->height, shown);
  return D3D_OK;
}

}  // namespace kq::plat::d3d9
