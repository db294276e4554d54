#include "display/ddraw_renderer.h"

#include <algorithm>

#include "display/fourcc.h"
#include "display/yuv_rgb.h"

namespace kq {

namespace {

using plat::HRESULT;

constexpr uint32_t kBltFlags = plat::DDBLT_WAIT | plat::DDBLT_ASYNC;

plat::DDSURFACEDESC2 SurfaceDesc(uint32_t flags, uint32_t caps) {
  plat::DDSURFACEDESC2 desc{};
  desc.dwSize = sizeof desc;
  desc.dwFlags = flags;
  desc.ddsCaps.dwCaps = caps;
  return desc;
}

plat::DDBLTFX NoEffects() {
  plat::DDBLTFX fx{};
  fx.dwSize = sizeof fx;
  return fx;
}

// What the layer's blitter converts with: the GDI renderer's conversion (BT.601), scaled
// in the same pass.
bool ToBgrx(uint32_t fourcc, const uint8_t* src, uint32_t width, uint32_t height, const RECT& source, int32_t destWidth,
            int32_t destHeight, const RECT& clip, uint32_t* dst, int64_t dstStride) {
  if (width > UINT16_MAX || height > UINT16_MAX) return false;  // no picture is that large
  return ConvertYuvToBgrxScaled(fourcc, src, static_cast<uint16_t>(width), static_cast<uint16_t>(height), kMatrixBt601,
                                source, destWidth, destHeight, clip, dst, dstStride);
}

}  // namespace

void RegisterDDrawConverter() {
  // Trivially destructible, so it is still there for a surface the process's teardown frees late.
  static const plat::DDrawConverter converter{SupportedFourCCs().data(),
                                              static_cast<uint32_t>(SupportedFourCCs().size()), &FourCCBitsPerPixel,
                                              &PictureBytesNeeded, &ToBgrx};
  plat::SetDDrawConverter(&converter);
}

int32_t KQ_STDCALL CDirectDraw7::OnDevice(plat::GUID* guid, char*, char*, void* context, plat::HMONITOR monitor) {
  auto* self = static_cast<CDirectDraw7*>(context);
  DDrawDevice& device = self->lstDDrawDevices.emplace_back();
  if (guid) device.pGuid = std::make_unique<plat::GUID>(*guid);
  device.hMonitor = monitor;
  return plat::DDENUMRET_OK;
}

int32_t KQ_STDCALL CDirectDraw7::OnMonitor(plat::HMONITOR monitor, HDC, RECT*, intptr_t context) {
  auto* self = reinterpret_cast<CDirectDraw7*>(context);
  plat::MONITORINFOW info{};
  info.cbSize = sizeof info;
  if (!plat::GetMonitorInfoW(monitor, &info)) return 1;
  // The primary display driver is reported without a monitor: it drives the primary one.
  for (DDrawDevice& device : self->lstDDrawDevices) {
    if (!device.hMonitor && (info.dwFlags & plat::kMonitorInfoPrimary)) device.hMonitor = monitor;
    if (device.hMonitor == monitor) device.rcMonitor = info.rcMonitor;
  }
  return 1;
}

int32_t CDirectDraw7::Init() {
  RegisterDDrawConverter();
  const HRESULT hr = plat::DirectDrawEnumerateExA(&OnDevice, this, plat::DDENUM_ATTACHEDSECONDARYDEVICES);
  if (hr < 0) return hr;
  if (!plat::EnumDisplayMonitors(nullptr, nullptr, &OnMonitor, reinterpret_cast<intptr_t>(this))) return DM_E_FAIL;
  // The primary monitor is reported twice (by the primary display driver and by its own
  // device): each monitor keeps the first device reported for it.
  for (auto it = lstDDrawDevices.begin(); it != lstDDrawDevices.end(); ++it)
    for (auto later = std::next(it); later != lstDDrawDevices.end();)
      later = later->hMonitor == it->hMonitor ? lstDDrawDevices.erase(later) : std::next(later);
  int32_t rc = DM_OK;
  for (DDrawDevice& device : lstDDrawDevices) {
    rc = SetUpDevice(device);
    if (rc < 0) return rc;
  }
  return rc;
}

int32_t CDirectDraw7::SetUpDevice(DDrawDevice& d) {
  HRESULT hr = plat::DirectDrawCreateEx(d.pGuid.get(), reinterpret_cast<void**>(d.pDirectDraw.Put()),
                                        plat::IID_IDirectDraw7, nullptr);
  if (hr < 0) return hr;
  uint32_t count = 0;
  hr = d.pDirectDraw->GetFourCCCodes(&count, nullptr);
  if (hr < 0) return hr;
  d.pFourCCCodes.assign(count, 0);
  hr = d.pDirectDraw->GetFourCCCodes(&count, d.pFourCCCodes.data());
  if (hr < 0) return hr;
  d.pFourCCCodes.resize(std::min<size_t>(count, d.pFourCCCodes.size()));
  d.dwFourCCCount = static_cast<uint32_t>(d.pFourCCCodes.size());
  hr = d.pDirectDraw->SetCooperativeLevel(nullptr, plat::DDSCL_NORMAL);
  if (hr < 0) return hr;
  plat::DDSURFACEDESC2 desc = SurfaceDesc(plat::DDSD_CAPS, plat::DDSCAPS_PRIMARYSURFACE);
  hr = d.pDirectDraw->CreateSurface(&desc, d.pPrimary.Put(), nullptr);
  if (hr < 0) return hr;
  hr = d.pDirectDraw->CreateClipper(0, d.pClipper.Put(), nullptr);
  if (hr < 0) return hr;
  return d.pPrimary->SetClipper(d.pClipper.Get());
}

void CDirectDraw7::ReleaseDeviceObjects(DDrawDevice& d) {
  d.pClipper.Reset();
  d.pPrimary.Reset();
  d.pFourCCCodes.clear();
  d.dwFourCCCount = 0;
  d.pDirectDraw.Reset();
}

void CDirectDraw7::Release() {
  for (DDrawDevice& d : lstDDrawDevices) {
    for (uint32_t r = 0; r < kRegionCount; ++r) {
      d.pRegionSurface[r].Reset();
      d.bRegionFilled[r] = 0;
    }
    d.pSurface.Reset();
    d.bSurfaceFilled = 0;
    ReleaseDeviceObjects(d);
    d.pGuid.reset();
  }
  lstDDrawDevices.clear();
}

int32_t CDirectDraw7::SetPicture(const PictureDescriptor* picture) {
  const int32_t rc = CBaseYuv::SetPicture(picture);
  if (rc < 0) return rc;
  for (DDrawDevice& d : lstDDrawDevices) {
    d.bSurfaceFilled = 0;
    std::fill(std::begin(d.bRegionFilled), std::end(d.bRegionFilled), 0u);
  }
  return rc;
}

int32_t CDirectDraw7::MakeFourCCSurface(DDrawDevice& d, uint32_t r) {
  d.pSurface.Reset();
  d.bSurfaceFilled = 0;
  if (std::find(d.pFourCCCodes.begin(), d.pFourCCCodes.end(), dwFourCC) == d.pFourCCCodes.end()) return DM_E_BAD_FOURCC;
  plat::DDSURFACEDESC2 desc =
      SurfaceDesc(plat::DDSD_CAPS | plat::DDSD_HEIGHT | plat::DDSD_WIDTH | plat::DDSD_PIXELFORMAT,
                  plat::DDSCAPS_OFFSCREENPLAIN | plat::DDSCAPS_VIDEOMEMORY);
  desc.dwHeight = wHeight;
  desc.dwWidth = wWidth;
  desc.ddpfPixelFormat.dwSize = sizeof(plat::DDPIXELFORMAT);
  desc.ddpfPixelFormat.dwFlags = plat::DDPF_FOURCC;
  desc.ddpfPixelFormat.dwFourCC = dwFourCC;
  const HRESULT hr = d.pDirectDraw->CreateSurface(&desc, d.pSurface.Put(), nullptr);
  if (hr < 0) return hr;
  bFormatChanged[r] = 0;
  return DM_OK;
}

int32_t CDirectDraw7::MakeRegionSurface(DDrawDevice& d, uint32_t r) {
  d.pRegionSurface[r].Reset();
  d.bRegionFilled[r] = 0;
  const RECT& dest = stRegion[r].rcDest;
  if (plat::IsRectEmpty(&dest)) return DM_E_EMPTY_DEST;
  // No pixel format: the surface takes the display's own.
  plat::DDSURFACEDESC2 desc = SurfaceDesc(plat::DDSD_CAPS | plat::DDSD_HEIGHT | plat::DDSD_WIDTH,
                                          plat::DDSCAPS_OFFSCREENPLAIN | plat::DDSCAPS_VIDEOMEMORY);
  desc.dwHeight = static_cast<uint32_t>(int64_t{dest.bottom} - dest.top);
  desc.dwWidth = static_cast<uint32_t>(int64_t{dest.right} - dest.left);
  const HRESULT hr = d.pDirectDraw->CreateSurface(&desc, d.pRegionSurface[r].Put(), nullptr);
  if (hr < 0) return hr;
  bGeometryChanged[r] = 0;
  return DM_OK;
}

int32_t CDirectDraw7::RestoreSurfaces(DDrawDevice& d, uint32_t r) {
  if (d.pPrimary->IsLost() != plat::DD_OK && d.pPrimary->Restore() < 0) {
    // The primary cannot come back (the display changed): the device is set up anew.
    // The surfaces made on the old one report themselves lost below and are made again.
    ReleaseDeviceObjects(d);
    const int32_t rc = SetUpDevice(d);
    if (rc < 0) return rc;
  }
  if (d.pSurface->IsLost() != plat::DD_OK) {
    d.bSurfaceFilled = 0;
    if (d.pSurface->Restore() < 0) {
      const int32_t rc = MakeFourCCSurface(d, r);
      if (rc < 0) return rc;
    }
  }
  if (d.pRegionSurface[r] && d.pRegionSurface[r]->IsLost() != plat::DD_OK) {
    d.bRegionFilled[r] = 0;
    if (d.pRegionSurface[r]->Restore() < 0) return MakeRegionSurface(d, r);
  }
  return DM_OK;
}

int32_t CDirectDraw7::Transfer(DDrawDevice& d, uint32_t r) {
  if (!d.bSurfaceFilled) {
    plat::DDSURFACEDESC2 locked{};
    locked.dwSize = sizeof locked;
    const HRESULT hr = d.pSurface->Lock(nullptr, &locked, plat::DDLOCK_WAIT, nullptr);
    if (hr < 0) return hr;
    // The copy writes as much as the picture needs: only into a surface made for its size.
    const bool fits = locked.dwWidth == wWidth && locked.dwHeight == wHeight;
    d.bSurfaceFilled = fits ? CopyYuv2Surface(dwFourCC, locked.lpSurface, locked.lPitch, pData, wWidth, wHeight) : 0;
    d.pSurface->Unlock(nullptr);
  }
  // Used as the base gives it: the device's blit takes odd coordinates as they are.
  RECT src = GetSourceRect(r);
  if (plat::IsRectEmpty(&src)) return DM_E_EMPTY_SOURCE;
  if (d.bSurfaceFilled && !d.bRegionFilled[r]) {
    plat::DDBLTFX fx = NoEffects();
    const HRESULT hr = d.pRegionSurface[r]->Blt(nullptr, d.pSurface.Get(), &src, kBltFlags, &fx);
    if (hr < 0) return hr;
    d.bRegionFilled[r] = 1;
  }
  return DM_OK;
}

int32_t CDirectDraw7::Show(DDrawDevice& d, uint32_t r) {
  if (!d.bRegionFilled[r]) return DM_E_FAIL;
  const RegionRecord& reg = stRegion[r];
  HRESULT hr = d.pClipper->SetHWnd(0, reg.hWnd);
  if (hr < 0) return hr;
  plat::POINT topLeft{reg.rcDest.left, reg.rcDest.top}, bottomRight{reg.rcDest.right, reg.rcDest.bottom};
  plat::ClientToScreen(reg.hWnd, &topLeft);
  plat::ClientToScreen(reg.hWnd, &bottomRight);
  // A device's primary surface is addressed from its own monitor's top-left corner, so
  // the monitor's origin is taken away from the screen position: a window on the second
  // monitor lands where it is.
  RECT dest{topLeft.x - d.rcMonitor.left, topLeft.y - d.rcMonitor.top, bottomRight.x - d.rcMonitor.left,
            bottomRight.y - d.rcMonitor.top};
  plat::DDBLTFX fx = NoEffects();
  hr = d.pPrimary->Blt(&dest, d.pRegionSurface[r].Get(), nullptr, kBltFlags, &fx);
  return hr < 0 ? hr : DM_OK;
}

int32_t CDirectDraw7::Render(uint32_t r) {
  int32_t rc = CBaseYuv::Render(r);
  if (rc != DM_OK) return rc;
  const plat::HMONITOR monitor = plat::MonitorFromWindow(stRegion[r].hWnd, plat::kMonitorDefaultToNearest);
  auto it = std::find_if(lstDDrawDevices.begin(), lstDDrawDevices.end(),
                         [&](const DDrawDevice& d) { return d.hMonitor == monitor; });
  // A monitor without a device (attached after Init), or a device whose renewal failed
  // and left it without its objects: the next renderer shows the region.
  if (it == lstDDrawDevices.end() || !it->pDirectDraw || !it->pPrimary || !it->pClipper) return DM_E_FAIL;
  DDrawDevice& d = *it;

  const bool sameDevice = hLastMonitor[r] == d.hMonitor;
  if (!d.pSurface || bFormatChanged[r] || !sameDevice) {
    rc = MakeFourCCSurface(d, r);
    if (rc < 0) return rc;
  }
  if (!d.pRegionSurface[r] || bGeometryChanged[r] || !sameDevice) {
    rc = MakeRegionSurface(d, r);
    if (rc < 0) return rc;
  }
  hLastMonitor[r] = d.hMonitor;

  rc = RestoreSurfaces(d, r);
  if (rc < 0) return rc;
  rc = Transfer(d, r);
  if (rc < 0) return rc;

  const RegionRecord& reg = stRegion[r];
  if (reg.pfnDrawDC) {
    HDC dc = nullptr;
    HRESULT hr = d.pRegionSurface[r]->GetDC(&dc);
    if (hr < 0) return hr;
    reg.pfnDrawDC(r, dc, reg.pDrawDCUser);
    hr = d.pRegionSurface[r]->ReleaseDC(dc);
    if (hr < 0) return hr;
  }
  rc = Show(d, r);
  if (rc < 0) return rc;
  if (reg.pfnFrameDone) reg.pfnFrameDone(r, reg.pFrameDoneUser);
  return DM_OK;
}

}  // namespace kq
