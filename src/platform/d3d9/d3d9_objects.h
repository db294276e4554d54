// The objects behind the Direct3D 9 interfaces: a device owns a GL context, a surface
// owns textures (and, as a back buffer, a framebuffer), a swap chain owns its back
// buffer and, where the window allows it, an EGL window surface.
#pragma once

#include <atomic>
#include <memory>
#include <vector>

#include "platform/d3d9/d3d9_impl.h"
#include "platform/ref_counted.h"
#include "platform/window/gdi.h"
#include "platform/window/window_impl.h"

namespace kq::plat::d3d9 {

class Device final : public RefCounted<IDirect3DDevice9> {
 public:
  Device(EglDisplay& display, const D3DPRESENT_PARAMETERS& params);
  ~Device() override;
  bool Open();

  HRESULT TestCooperativeLevel() override;
  HRESULT Reset(D3DPRESENT_PARAMETERS* params) override;
  HRESULT BeginScene() override;
  HRESULT EndScene() override;
  HRESULT CreateOffscreenPlainSurface(uint32_t width, uint32_t height, D3DFORMAT format, uint32_t pool,
                                      IDirect3DSurface9** out, void* sharedHandle) override;
  HRESULT CreateAdditionalSwapChain(D3DPRESENT_PARAMETERS* params, IDirect3DSwapChain9** out) override;
  HRESULT StretchRect(IDirect3DSurface9* source, const RECT* sourceRect, IDirect3DSurface9* dest, const RECT* destRect,
                      uint32_t filter) override;

  // Makes the context current on the calling thread, drawing to `draw` (a window
  // surface of this device) or, with EGL_NO_SURFACE, to whatever it has.
  bool MakeCurrent(EGLSurface draw = EGL_NO_SURFACE);
  // Leaves a window surface that is about to go.
  void Leave(EGLSurface draw);
  EglDisplay& Display() { return display_; }
  GlPrograms& Programs() { return programs_; }
  bool Lost() const { return state_.load() != kOk; }
  void Adopt() { ++resources_; }
  void Abandon() { --resources_; }

  // The test's device loss and injected states.
  void LoseForTest();
  void EndLossForTest();
  void InjectStateForTest(HRESULT state) { pendingState_ = state; }

 private:
  enum State : int { kOk, kLost, kNotReset };
  bool MakeContext();
  void DropContext();
  void PollReset();

  EglDisplay& display_;
  D3DPRESENT_PARAMETERS params_;
  EGLContext context_ = EGL_NO_CONTEXT;
  EGLSurface own_ = EGL_NO_SURFACE;  // a 1x1 pbuffer where contexts need a surface
  GlPrograms programs_;
  std::atomic<int> state_{kOk};
  std::atomic<HRESULT> pendingState_{D3D_OK};
  std::atomic<bool> lostByTest_{false};
  std::atomic<bool> gpuReset_{false};
  bool inScene_ = false;
  bool opened_ = false;
  std::atomic<int> resources_{0};
};

class Surface final : public RefCounted<IDirect3DSurface9> {
 public:
  // An offscreen plain surface of a YUV layout, or (layout null) a back buffer.
  Surface(Device* device, const FormatLayout* layout, uint32_t width, uint32_t height);
  ~Surface() override;
  HRESULT Create();

  HRESULT LockRect(D3DLOCKED_RECT* locked, const RECT* rect, uint32_t flags) override;
  HRESULT UnlockRect() override;
  HRESULT GetDC(HDC* out) override;
  HRESULT ReleaseDC(HDC hdc) override;

  Device* device() const { return device_; }
  const FormatLayout* layout() const { return layout_; }
  bool BackBuffer() const { return layout_ == nullptr; }
  bool Locked() const { return locked_; }
  uint32_t Width() const { return width_; }
  uint32_t Height() const { return height_; }
  const GLuint* Textures() const { return textures_; }
  GLuint Framebuffer() const { return fbo_; }

 private:
  Device* device_;
  const FormatLayout* layout_;
  uint32_t width_, height_;
  uint32_t pitch_ = 0;
  std::vector<uint8_t> bytes_;  // what LockRect lends
  PlaneSpec planes_[3] = {};
  int planeCount_ = 0;
  GLuint textures_[3] = {};
  GLuint fbo_ = 0;
  bool locked_ = false;
  HDC dc_ = nullptr;  // lent by GetDC, kept for the next one
  HBITMAP bitmap_ = nullptr;
  bool dcOut_ = false;
};

class SwapChain final : public RefCounted<IDirect3DSwapChain9> {
 public:
  SwapChain(Device* device, const D3DPRESENT_PARAMETERS& params);
  ~SwapChain() override;
  HRESULT Create();

  HRESULT GetBackBuffer(uint32_t index, uint32_t type, IDirect3DSurface9** out) override;
  HRESULT GetPresentParameters(D3DPRESENT_PARAMETERS* out) override;
  HRESULT Present(const RECT* source, const RECT* dest, HWND overrideWindow, const void* dirtyRegion,
                  uint32_t flags) override;

 private:
  HRESULT PresentToWindowSurface();
  HRESULT PresentIntoStore(const RECT& dest);

  Device* device_;
  D3DPRESENT_PARAMETERS params_;
  Surface* back_ = nullptr;
  // Keeps the X window alive under its EGL surface.
  std::shared_ptr<detail::WindowObject> window_;
  EGLSurface windowSurface_ = EGL_NO_SURFACE;
  bool intervalSet_ = false;
};

}  // namespace kq::plat::d3d9
