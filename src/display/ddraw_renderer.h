// The DirectDraw 7 renderer: one DirectDraw object per monitor. The YUV picture is
// copied unchanged into an offscreen surface of its own FourCC, the display device's
// blit converts and scales it into an RGB surface of the region's size, the host draws
// on that, and a second blit puts it on the primary surface, clipped to the region's
// window. No overlay, no colour key; surfaces the system takes away are restored.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <vector>

#include "display/base_yuv.h"
#include "platform/ddraw/ddraw.h"

namespace kq {

// One display device: a monitor's DirectDraw object with its primary surface and
// clipper, and the surfaces its regions draw through.
struct DDrawDevice {
  std::unique_ptr<plat::GUID> pGuid;  // null for the primary display driver
  plat::HMONITOR hMonitor = nullptr;
  RECT rcMonitor{};  // virtual-screen coordinates
  plat::ComPtr<plat::IDirectDraw7> pDirectDraw;
  uint32_t dwFourCCCount = 0;
  std::vector<uint32_t> pFourCCCodes;
  plat::ComPtr<plat::IDirectDrawSurface7> pPrimary;
  plat::ComPtr<plat::IDirectDrawClipper> pClipper;                       // attached to pPrimary
  plat::ComPtr<plat::IDirectDrawSurface7> pSurface;                      // the picture's FourCC and size
  uint32_t bSurfaceFilled = 0;                                           // pSurface holds the current picture
  plat::ComPtr<plat::IDirectDrawSurface7> pRegionSurface[kRegionCount];  // display format, region size
  uint32_t bRegionFilled[kRegionCount] = {};  // that surface holds the current picture, scaled
};

// Hands the module's YUV converter (BT.601) to the DirectDraw layer's blitter; Init does
// it before it makes the devices.
void RegisterDDrawConverter();

class CDirectDraw7 final : public CBaseYuv {
 public:
  static constexpr uint32_t kRendererId = 2;
  CDirectDraw7() : CBaseYuv(kRendererId) {}
  ~CDirectDraw7() override { Release(); }

  int32_t Init() override;
  void Release() override;
  int32_t SetPicture(const PictureDescriptor* picture) override;
  int32_t Render(uint32_t region) override;

  const std::list<DDrawDevice>& Devices() const { return lstDDrawDevices; }

 private:
  static int32_t KQ_STDCALL OnDevice(plat::GUID* guid, char* description, char* name, void* context,
                                     plat::HMONITOR monitor);
  static int32_t KQ_STDCALL OnMonitor(plat::HMONITOR monitor, HDC hdc, RECT* rect, intptr_t context);
  int32_t SetUpDevice(DDrawDevice& device);
  void ReleaseDeviceObjects(DDrawDevice& device);
  int32_t MakeFourCCSurface(DDrawDevice& device, uint32_t region);
  int32_t MakeRegionSurface(DDrawDevice& device, uint32_t region);
  int32_t RestoreSurfaces(DDrawDevice& device, uint32_t region);
  int32_t Transfer(DDrawDevice& device, uint32_t region);
  int32_t Show(DDrawDevice& device, uint32_t region);

  std::list<DDrawDevice> lstDDrawDevices;
  plat::HMONITOR hLastMonitor[kRegionCount] = {};  // per region, the device it was last prepared on
};

}  // namespace kq
