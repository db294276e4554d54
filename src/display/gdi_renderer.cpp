#include "display/gdi_renderer.h"

#include <cstdlib>

#include "display/yuv_rgb.h"

namespace kq {

uint32_t CGdi::MatrixFor(uint32_t width, uint32_t height) {
  return width >= 1280 && height >= 720 ? kMatrixBt709 : kMatrixBt601;
}

int32_t CGdi::Init() {
  m_pRgbBuffer = nullptr;
  return DM_OK;
}

void CGdi::FreeBuffer() {
  std::free(m_pRgbBuffer);
  m_pRgbBuffer = nullptr;
  m_dwRgbBufferSize = 0;
  m_lRgbPitch = 0;
  m_bConverted = 0;
}

void CGdi::Release() {
  FreeBuffer();
  for (uint32_t r = 0; r < kRegionCount; ++r) {
    if (m_hMemDC[r]) plat::DeleteDC(m_hMemDC[r]);
    m_hMemDC[r] = nullptr;
    if (m_hBitmap[r]) plat::DeleteObject(m_hBitmap[r]);
    m_hBitmap[r] = nullptr;
    m_bDrawn[r] = 0;
  }
}

int32_t CGdi::SetPicture(const PictureDescriptor* picture) {
  const int32_t rc = CBaseYuv::SetPicture(picture);
  m_bConverted = 0;
  for (uint32_t& drawn : m_bDrawn) drawn = 0;
  return rc;
}

int32_t CGdi::MakeRegionBitmap(uint32_t r) {
  if (m_hMemDC[r]) plat::DeleteDC(m_hMemDC[r]);
  m_hMemDC[r] = nullptr;
  if (m_hBitmap[r]) plat::DeleteObject(m_hBitmap[r]);
  m_hBitmap[r] = nullptr;
  m_bDrawn[r] = 0;
  const RegionRecord& reg = m_region[r];
  HDC windowDC = plat::GetDC(reg.hWnd);
  if (!windowDC) return DM_E_FAIL;
  m_hBitmap[r] =
      plat::CreateCompatibleBitmap(windowDC, reg.rcDest.right - reg.rcDest.left, reg.rcDest.bottom - reg.rcDest.top);
  if (m_hBitmap[r]) m_hMemDC[r] = plat::CreateCompatibleDC(windowDC);
  if (m_hMemDC[r]) {
    plat::SetStretchBltMode(m_hMemDC[r], plat::kHalftone);
    plat::SetBrushOrgEx(m_hMemDC[r], 0, 0, nullptr);
    plat::SelectObject(m_hMemDC[r], m_hBitmap[r]);
  }
  plat::ReleaseDC(reg.hWnd, windowDC);
  if (!m_hBitmap[r] || !m_hMemDC[r]) return DM_E_FAIL;
  m_bGeometryChanged[r] = 0;
  return DM_OK;
}

int32_t CGdi::Render(uint32_t r) {
  int32_t rc = CBaseYuv::Render(r);
  if (rc != DM_OK) return rc;
  const RegionRecord& reg = m_region[r];

  if (!m_pRgbBuffer || m_bFormatChanged[r]) {
    FreeBuffer();
    m_lRgbPitch = RgbPitch(m_wWidth);
    m_dwRgbBufferSize = uint64_t{m_wHeight} * m_lRgbPitch;
    // aligned_alloc wants a multiple of the alignment.
    m_pRgbBuffer = static_cast<uint8_t*>(std::aligned_alloc(16, (m_dwRgbBufferSize + 15) & ~uint64_t{15}));
    if (!m_pRgbBuffer) {
      m_dwRgbBufferSize = 0;
      return DM_E_FAIL;
    }
    m_bFormatChanged[r] = 0;
  }

  if (!m_hMemDC[r] || !m_hBitmap[r] || m_bGeometryChanged[r]) {
    rc = MakeRegionBitmap(r);
    if (rc != DM_OK) return rc;
  }

  if (!m_bConverted) {
    m_bConverted = ConvertYuvToRgb24(m_dwFourCC, m_pRgbBuffer, static_cast<int32_t>(m_lRgbPitch), m_pData, m_wHeight,
                                     m_wWidth, MatrixFor(m_wWidth, m_wHeight));
    if (!m_bConverted) return DM_E_FAIL;
  }

  const int32_t destW = reg.rcDest.right - reg.rcDest.left;
  const int32_t destH = reg.rcDest.bottom - reg.rcDest.top;
  if (!m_bDrawn[r]) {
    const RECT src = GetSourceRect(r);
    plat::BITMAPINFO info{};
    info.bmiHeader = plat::BITMAPINFOHEADER{40, m_wWidth, -int32_t{m_wHeight}, 1, 24, plat::kBiRgb, 0, 0, 0, 0, 0};
    if (plat::StretchDIBits(m_hMemDC[r], 0, 0, destW, destH, src.left, src.top, src.right - src.left,
                            src.bottom - src.top, m_pRgbBuffer, &info, plat::kDibRgbColors, plat::kSrcCopy) == 0)
      return DM_E_FAIL;
    m_bDrawn[r] = 1;
  }

  if (reg.pfnDrawDC) reg.pfnDrawDC(r, m_hMemDC[r], reg.pDrawDCUser);

  HDC windowDC = plat::GetDC(reg.hWnd);
  const bool shown = windowDC && plat::BitBlt(windowDC, reg.rcDest.left, reg.rcDest.top, destW, destH, m_hMemDC[r], 0,
                                              0, plat::kSrcCopy);
  if (windowDC) plat::ReleaseDC(reg.hWnd, windowDC);
  if (!shown) return DM_E_FAIL;

  if (reg.pfnFrameDone) reg.pfnFrameDone(r, reg.pFrameDoneUser);
  return DM_OK;
}

}  // namespace kq
