/*
 * Draws the picture through Direct3D 9, with one record of device objects per display adapter.
 * Init only checks the adapters and fills in their parameters; the device, surface and swap chains
 * are made by Prepare when a region is first drawn. Render picks the record by the window's
 * monitor, then runs Prepare, the device state test, Transfer and DrawAndPresent in that order.
 * The filled marks let a repeated draw skip the copy and the scaling, so whatever frees or
 * outdates a surface must clear its mark.
 */
#include "display/d3d9_renderer.h"

namespace kq {

namespace {

// Takes the pointer by reference and nulls it, so the release methods can run again on the same
// record, as when the destructor follows an explicit Release.
template <class T>
void SafeRelease(T*& p) {
  if (p) p->Release();
  p = nullptr;
}

// Odd coordinates are raised to the next even one: YUV surfaces are addressed in whole
// chroma samples.
int32_t Even(int32_t v) { return (v + 1) & ~1; }

}  // namespace

std::string CDirect3D9::FailureText(int32_t rc) const {
  // DM_E_FAIL also comes from Render, for a monitor without an adapter or an unfilled back buffer;
  // the null pD3D tells the failed creation apart.
  if (rc == DM_E_FAIL && !pD3D) return "no OpenGL ES 3 through EGL";
  if (rc == plat::D3DERR_NOTAVAILABLE && !bSoftwareGl && plat::D3D9SoftwareGl()) return "software GL only";
  if (rc == plat::D3DERR_DEVICELOST) return "device lost";
  return CBaseYuv::FailureText(rc);
}

int32_t CDirect3D9::Init() {
  pD3D = plat::Direct3DCreate9(plat::D3D_SDK_VERSION, bSoftwareGl);
  if (!pD3D) return DM_E_FAIL;
  // With no adapters the loop is skipped and Init succeeds with an empty list; Render then finds
  // no record and fails.
  const uint32_t count = pD3D->GetAdapterCount();
  int32_t rc = DM_OK;
  for (uint32_t a = 0; a < count; ++a) {
    AdapterDevice record;
    record.uAdapter = a;
    record.hMonitor = pD3D->GetAdapterMonitor(a);
    plat::D3DDISPLAYMODE mode{};
    if ((rc = pD3D->GetAdapterDisplayMode(a, &mode)) < 0) return rc;
    // The back-buffer format is the display's (unknown): a windowed device never takes a
    // YUV format there, so checking with the picture's would refuse every adapter when
    // the renderer is made again for a picture.
    if ((rc = pD3D->CheckDeviceType(a, plat::D3DDEVTYPE_HAL, mode.Format, plat::D3DFMT_UNKNOWN, 1)) < 0) return rc;
    plat::D3DCAPS9 caps{};
    if ((rc = pD3D->GetDeviceCaps(a, plat::D3DDEVTYPE_HAL, &caps)) < 0) return rc;
    plat::D3DPRESENT_PARAMETERS& pp = record.PresentParams;
    // The size and window stay unset here; Prepare fills them in on its own copies, for the device
    // and for each swap chain.
    pp.BackBufferWidth = 0;
    pp.BackBufferHeight = 0;
    pp.BackBufferFormat = mode.Format;
    pp.BackBufferCount = 1;
    pp.MultiSampleType = 0;
    pp.MultiSampleQuality = 0;
    pp.SwapEffect = plat::D3DSWAPEFFECT_DISCARD;
    pp.hDeviceWindow = nullptr;
    pp.Windowed = 1;
    pp.EnableAutoDepthStencil = 0;
    pp.AutoDepthStencilFormat = 0;
    // GetDC on a back buffer needs this flag, and the host's draw callback is given such a DC.
    pp.Flags = plat::D3DPRESENTFLAG_LOCKABLE_BACKBUFFER;
    pp.FullScreen_RefreshRateInHz = 0;
    pp.PresentationInterval = (caps.PresentationIntervals & plat::D3DPRESENT_INTERVAL_ONE)
                                  ? plat::D3DPRESENT_INTERVAL_ONE
                                  : plat::D3DPRESENT_INTERVAL_DEFAULT;
    lstAdapterDevices.push_back(record);
  }
  return rc;
}

void CDirect3D9::ReleaseRegion(AdapterDevice& d, uint32_t r) {
  // The back buffer belongs to the swap chain, so its reference is given up first.
  SafeRelease(d.pBackBuffer[r]);
  SafeRelease(d.pSwapChain[r]);
  d.bBackBufferFilled[r] = 0;
}

void CDirect3D9::ReleaseSurface(AdapterDevice& d) {
  SafeRelease(d.pSurface);
  d.bSurfaceFilled = 0;
}

void CDirect3D9::ReleaseRecord(AdapterDevice& d) {
  for (uint32_t r = 0; r < kRegionCount; ++r) ReleaseRegion(d, r);
  ReleaseSurface(d);
  // The device goes last, after everything that was created from it.
  SafeRelease(d.pDevice);
}

void CDirect3D9::Release() {
  for (AdapterDevice& d : lstAdapterDevices) ReleaseRecord(d);
  lstAdapterDevices.clear();
  SafeRelease(pD3D);
}

void CDirect3D9::ClearFilled() {
  for (AdapterDevice& d : lstAdapterDevices) {
    d.bSurfaceFilled = 0;
    for (uint32_t& filled : d.bBackBufferFilled) filled = 0;
  }
}

int32_t CDirect3D9::SetPicture(const PictureDescriptor* picture) {
  const int32_t rc = CBaseYuv::SetPicture(picture);
  // The marks are cleared even when the base refuses the picture; the earlier one is then still
  // set, and the next draw copies it again.
  ClearFilled();
  return rc;
}

int32_t CDirect3D9::Prepare(AdapterDevice& d, uint32_t r) {
  const RegionRecord& reg = stRegion[r];
  int32_t rc;
  if (!d.pDevice) {
    ReleaseRecord(d);
    plat::D3DCAPS9 caps{};
    const bool hardware =
        pD3D->GetDeviceCaps(d.uAdapter, plat::D3DDEVTYPE_HAL, &caps) >= 0 && caps.VertexProcessingCaps != 0;
    plat::D3DPRESENT_PARAMETERS pp = d.PresentParams;
    // The device's own back buffer is never drawn into or presented, as each region has its own
    // swap chain, so a token 8x8 is enough.
    pp.BackBufferWidth = 8;
    pp.BackBufferHeight = 8;
    pp.hDeviceWindow = reg.hWnd;
    rc = pD3D->CreateDevice(
        d.uAdapter, plat::D3DDEVTYPE_HAL, nullptr,
        hardware ? plat::D3DCREATE_HARDWARE_VERTEXPROCESSING : plat::D3DCREATE_SOFTWARE_VERTEXPROCESSING, &pp,
        &d.pDevice);
    if (rc < 0) return rc;
  }

  // The surface is shared by the adapter's regions but the format mark is per region, so after a
  // format change each region remakes it once. A region that changed monitors also remakes it,
  // since the surface there may date from an earlier format.
  if (!d.pSurface || bFormatChanged[r] || hLastMonitor[r] != d.hMonitor) {
    ReleaseSurface(d);
    plat::D3DDISPLAYMODE mode{};
    if ((rc = pD3D->GetAdapterDisplayMode(d.uAdapter, &mode)) < 0) return rc;
    if ((rc = pD3D->CheckDeviceFormat(d.uAdapter, plat::D3DDEVTYPE_HAL, mode.Format, 0, plat::D3DRTYPE_SURFACE,
                                      dwFourCC)) < 0)
      return rc;
    if ((rc = pD3D->CheckDeviceFormatConversion(d.uAdapter, plat::D3DDEVTYPE_HAL, dwFourCC, mode.Format)) < 0)
      return rc;
    if ((rc = d.pDevice->CreateOffscreenPlainSurface(wWidth, wHeight, dwFourCC, plat::D3DPOOL_DEFAULT, &d.pSurface,
                                                     nullptr)) < 0)
      return rc;
    // Lowered only after success, so a failed attempt is repeated on the next draw.
    bFormatChanged[r] = 0;
  }

  if (!d.pSwapChain[r] || bGeometryChanged[r] || hLastMonitor[r] != d.hMonitor) {
    ReleaseRegion(d, r);
    plat::D3DPRESENT_PARAMETERS pp = d.PresentParams;
    pp.hDeviceWindow = reg.hWnd;
    if (reg.bClientArea) {
      // With a zero size the back buffer takes the window's client size.
      pp.SwapEffect = plat::D3DSWAPEFFECT_DISCARD;
      pp.BackBufferWidth = 0;
      pp.BackBufferHeight = 0;
    } else {
      if (plat::IsRectEmpty(&reg.rcDest)) return DM_E_EMPTY_DEST;
      // The copy effect lets Present target a part of the window. A destination from 10,20 to
      // 330,260 gets a 320x240 back buffer.
      pp.SwapEffect = plat::D3DSWAPEFFECT_COPY;
      pp.BackBufferWidth = static_cast<uint32_t>(reg.rcDest.right - reg.rcDest.left);
      pp.BackBufferHeight = static_cast<uint32_t>(reg.rcDest.bottom - reg.rcDest.top);
    }
    if ((rc = d.pDevice->CreateAdditionalSwapChain(&pp, &d.pSwapChain[r])) < 0) return rc;
    if ((rc = d.pSwapChain[r]->GetBackBuffer(0, plat::D3DBACKBUFFER_TYPE_MONO, &d.pBackBuffer[r])) < 0) return rc;
    bGeometryChanged[r] = 0;
  }

  // Set only after both blocks above, because each compares it to notice a move to another
  // monitor.
  hLastMonitor[r] = d.hMonitor;
  return DM_OK;
}

int32_t CDirect3D9::Transfer(AdapterDevice& d, uint32_t r) {
  int32_t rc = d.pDevice->BeginScene();
  if (rc < 0) return rc;
  rc = DM_OK;
  bool copied = true;
  // Regions on one adapter share this copy: the first to draw a new picture fills the surface, and
  // the others only scale from it.
  if (!d.bSurfaceFilled) {
    plat::D3DLOCKED_RECT locked{};
    rc = d.pSurface->LockRect(&locked, nullptr, 0);
    if (rc >= 0) {
      d.bSurfaceFilled = CopyYuv2Surface(dwFourCC, locked.pBits, locked.Pitch, pData, wWidth, wHeight);
      d.pSurface->UnlockRect();
      // A copy that failed leaves the back buffer empty, which the present step refuses.
      copied = d.bSurfaceFilled != 0;
    }
  }
  if (rc >= 0 && copied && !d.bBackBufferFilled[r]) {
    RECT src = GetSourceRect(r);
    if (plat::IsRectEmpty(&src)) {
      rc = DM_E_EMPTY_SOURCE;
    } else {
      // A source from 1,3 to 101,77 becomes 2,4 to 102,78.
      src = RECT{Even(src.left), Even(src.top), Even(src.right), Even(src.bottom)};
      rc = d.pDevice->StretchRect(d.pSurface, &src, d.pBackBuffer[r], nullptr, plat::D3DTEXF_NONE);
      if (rc >= 0) {
        d.bBackBufferFilled[r] = 1;
        rc = DM_OK;
      }
    }
  }
  // Failures after BeginScene are carried in rc rather than returned at once, so the scene is
  // always closed.
  d.pDevice->EndScene();
  return rc;
}

int32_t CDirect3D9::DrawAndPresent(AdapterDevice& d, uint32_t r) {
  const RegionRecord& reg = stRegion[r];
  int32_t rc;
  // The callback runs on every draw, even when the back buffer was already filled, and its DC is
  // released before the present.
  if (reg.pfnDrawDC) {
    HDC hdc = nullptr;
    if ((rc = d.pBackBuffer[r]->GetDC(&hdc)) < 0) return rc;
    reg.pfnDrawDC(r, hdc, reg.pDrawDCUser);
    if ((rc = d.pBackBuffer[r]->ReleaseDC(hdc)) < 0) return rc;
  }
  if (!d.bBackBufferFilled[r]) return DM_E_FAIL;
  plat::D3DPRESENT_PARAMETERS pp{};
  if ((rc = d.pSwapChain[r]->GetPresentParameters(&pp)) < 0) return rc;
  // Only the copy effect accepts a destination rectangle; the discard effect needs null and covers
  // the client area.
  const RECT* dest = pp.SwapEffect == plat::D3DSWAPEFFECT_COPY ? &reg.rcDest : nullptr;
  if ((rc = d.pSwapChain[r]->Present(nullptr, dest, nullptr, nullptr, 0)) < 0) return rc;
  // Reached only after a successful present, so the host is not told of frames that failed.
  if (reg.pfnFrameDone) reg.pfnFrameDone(r, reg.pFrameDoneUser);
  return DM_OK;
}

int32_t CDirect3D9::Render(uint32_t r) {
  int32_t rc = CBaseYuv::Render(r);
  if (rc != DM_OK) return rc;

  // Looked up on each draw, so a window dragged to another monitor changes adapter at its next
  // draw.
  const plat::HMONITOR monitor = plat::MonitorFromWindow(stRegion[r].hWnd, plat::kMonitorDefaultToNearest);
  AdapterDevice* record = nullptr;
  for (AdapterDevice& d : lstAdapterDevices)
    if (d.hMonitor == monitor) {
      record = &d;
      break;
    }
  // No adapter for the window's monitor (none at all, or one attached since Init): the
  // next renderer shows the region rather than nobody.
  if (!record || !pD3D) return DM_E_FAIL;
  AdapterDevice& d = *record;

  if ((rc = Prepare(d, r)) < 0) return rc;

  rc = d.pDevice->TestCooperativeLevel();
  if (rc == plat::D3DERR_DEVICELOST) {
    // The surfaces lose their contents with the device, so the copy and the scaling must both be
    // done again.
    ClearFilled();
    return rc;
  }
  if (rc == plat::D3DERR_DEVICENOTRESET) {
    // Reset fails while swap chains or default-pool surfaces exist, so those of all regions go,
    // not just this one's.
    for (uint32_t i = 0; i < kRegionCount; ++i) ReleaseRegion(d, i);
    ReleaseSurface(d);
    plat::D3DPRESENT_PARAMETERS pp = d.PresentParams;
    pp.hDeviceWindow = stRegion[r].hWnd;
    return d.pDevice->Reset(&pp);
  }
  if (rc != plat::D3D_OK) {
    // Release empties the list, so d and record dangle from here on and must not be used.
    Release();
    return Init();
  }

  if ((rc = Transfer(d, r)) < 0) return rc;
  return DrawAndPresent(d, r);
}

}  // namespace kq
