// The first renderer: the graphics hardware converts and scales. The YUV picture is
// copied unchanged into an offscreen plain surface of its own FourCC, once per picture
// and adapter; StretchRect converts and scales it into the back buffer of a swap chain
// of the region's window, once per picture and region; the host's draw callback gets
// the back buffer as a DC, and the swap chain presents it. One device per adapter,
// chosen for each region by the monitor its window is on.
#pragma once

#include <cstdint>
#include <list>

#include "display/base_yuv.h"
#include "platform/d3d9/d3d9.h"

namespace kq {

// One display adapter and what the renderer made on it.
struct AdapterDevice {
  uint32_t uAdapter = 0;
  plat::HMONITOR hMonitor = nullptr;
  plat::D3DPRESENT_PARAMETERS PresentParams{};  // copies create the device, reset it and make the swap chains
  plat::IDirect3DDevice9* pDevice = nullptr;    // null until a region on this monitor is drawn
  plat::IDirect3DSurface9* pSurface = nullptr;  // the picture's size and FourCC
  uint32_t bSurfaceFilled = 0;                  // pSurface holds the current picture
  plat::IDirect3DSwapChain9* pSwapChain[kRegionCount] = {};
  plat::IDirect3DSurface9* pBackBuffer[kRegionCount] = {};
  uint32_t bBackBufferFilled[kRegionCount] = {};  // the back buffer holds the current picture, scaled
};

class CDirect3D9 final : public CBaseYuv {
 public:
  static constexpr uint32_t kRendererId = 1;
  // A GL that rasterises in software offers no hardware device, so Init fails on it and
  // the next renderer draws; `softwareGl` takes the software device all the same (a
  // user who asked for this renderer by name).
  explicit CDirect3D9(bool softwareGl = false) : CBaseYuv(kRendererId), bSoftwareGl(softwareGl) {}
  ~CDirect3D9() override { Release(); }

  // One record per adapter; fails as a whole when any adapter fails its checks.
  int32_t Init() override;
  void Release() override;
  int32_t SetPicture(const PictureDescriptor* picture) override;
  // 0 when the picture was presented in the region; a negative result lets the next
  // renderer draw it.
  int32_t Render(uint32_t region) override;
  std::string FailureText(int32_t rc) const override;

  const std::list<AdapterDevice>& Adapters() const { return lstAdapterDevices; }

 private:
  void ReleaseRegion(AdapterDevice& record, uint32_t region);
  void ReleaseSurface(AdapterDevice& record);
  void ReleaseRecord(AdapterDevice& record);
  void ClearFilled();
  int32_t Prepare(AdapterDevice& record, uint32_t region);
  int32_t Transfer(AdapterDevice& record, uint32_t region);
  int32_t DrawAndPresent(AdapterDevice& record, uint32_t region);

  const bool bSoftwareGl;
  plat::IDirect3D9* pD3D = nullptr;
  std::list<AdapterDevice> lstAdapterDevices;
  plat::HMONITOR hLastMonitor[kRegionCount] = {};  // never cleared
};

}  // namespace kq
