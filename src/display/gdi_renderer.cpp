/*
 * Draws a picture into a window through GDI in cached stages: YUV to RGB once per picture, RGB
 * scaled into a memory bitmap once per region, then the host's drawing and the copy to the window
 * on each Render. bConverted and bDrawn record which stages are still good, and SetPicture clears
 * both. A repaint of an unchanged picture therefore costs only the last two stages, and a resized
 * region is scaled again without a new conversion.
 */
#include "display/gdi_renderer.h"

#include <cstdlib>

#include "display/yuv_rgb.h"

namespace kq {

uint32_t CGdi::MatrixFor(uint32_t width, uint32_t height) {
  // Both limits must be reached: 1920 x 700 still takes BT.601.
  return width >= 1280 && height >= 720 ? kMatrixBt709 : kMatrixBt601;
}

int32_t CGdi::Init() {
  pRgbBuffer = nullptr;
  return DM_OK;
}

void CGdi::FreeBuffer() {
  std::free(pRgbBuffer);
  pRgbBuffer = nullptr;
  dwRgbBufferSize = 0;
  lRgbPitch = 0;
  bConverted = 0;
}

void CGdi::Release() {
  FreeBuffer();
  for (uint32_t r = 0; r < kRegionCount; ++r) {
    // The DC goes first, because GDI does not delete a bitmap that is still selected into one.
    // Clearing the handles lets the destructor call Release again.
    if (hMemDC[r]) plat::DeleteDC(hMemDC[r]);
    hMemDC[r] = nullptr;
    if (hBitmap[r]) plat::DeleteObject(hBitmap[r]);
    hBitmap[r] = nullptr;
    bDrawn[r] = 0;
  }
}

int32_t CGdi::SetPicture(const PictureDescriptor* picture) {
  const int32_t rc = CBaseYuv::SetPicture(picture);
  bConverted = 0;
  for (uint32_t& drawn : bDrawn) drawn = 0;
  return rc;
}

int32_t CGdi::MakeRegionBitmap(uint32_t r) {
  if (hMemDC[r]) plat::DeleteDC(hMemDC[r]);
  hMemDC[r] = nullptr;
  if (hBitmap[r]) plat::DeleteObject(hBitmap[r]);
  hBitmap[r] = nullptr;
  bDrawn[r] = 0;
  const RegionRecord& reg = stRegion[r];
  HDC windowDC = plat::GetDC(reg.hWnd);
  if (!windowDC) return DM_E_FAIL;
  hBitmap[r] =
      plat::CreateCompatibleBitmap(windowDC, reg.rcDest.right - reg.rcDest.left, reg.rcDest.bottom - reg.rcDest.top);
  if (hBitmap[r]) hMemDC[r] = plat::CreateCompatibleDC(windowDC);
  if (hMemDC[r]) {
    plat::SetStretchBltMode(hMemDC[r], plat::kHalftone);
    // Win32 asks for the brush origin to be set after halftone mode is chosen, or brushes may be
    // misaligned.
    plat::SetBrushOrgEx(hMemDC[r], 0, 0, nullptr);
    plat::SelectObject(hMemDC[r], hBitmap[r]);
  }
  plat::ReleaseDC(reg.hWnd, windowDC);
  if (!hBitmap[r] || !hMemDC[r]) return DM_E_FAIL;
  // Cleared only on success, so after a failure the next Render builds the bitmap again.
  bGeometryChanged[r] = 0;
  return DM_OK;
}

int32_t CGdi::Render(uint32_t r) {
  int32_t rc = CBaseYuv::Render(r);
  if (rc != DM_OK) return rc;
  const RegionRecord& reg = stRegion[r];

  // The flag is per region but the buffer is shared: each flagged region rebuilds it, and
  // FreeBuffer resets bConverted, so the new buffer is filled before use.
  if (!pRgbBuffer || bFormatChanged[r]) {
    FreeBuffer();
    lRgbPitch = RgbPitch(wWidth);
    dwRgbBufferSize = uint64_t{wHeight} * lRgbPitch;
    // aligned_alloc wants a multiple of the alignment.
    pRgbBuffer = static_cast<uint8_t*>(std::aligned_alloc(16, (dwRgbBufferSize + 15) & ~uint64_t{15}));
    if (!pRgbBuffer) {
      dwRgbBufferSize = 0;
      return DM_E_FAIL;
    }
    bFormatChanged[r] = 0;
  }

  if (!hMemDC[r] || !hBitmap[r] || bGeometryChanged[r]) {
    rc = MakeRegionBitmap(r);
    if (rc != DM_OK) return rc;
  }

  if (!bConverted) {
    bConverted = ConvertYuvToRgb24(dwFourCC, pRgbBuffer, static_cast<int32_t>(lRgbPitch), pData, wHeight, wWidth,
                                   MatrixFor(wWidth, wHeight));
    if (!bConverted) return DM_E_FAIL;
  }

  const int32_t destW = reg.rcDest.right - reg.rcDest.left;
  const int32_t destH = reg.rcDest.bottom - reg.rcDest.top;
  if (!bDrawn[r]) {
    const RECT src = GetSourceRect(r);
    plat::BITMAPINFO info{};
    // The negative height declares the rows top-down, the order in which the converter writes
    // them. DIB rows must be multiples of 4 bytes, which RgbPitch provides: width 6 gives 7 * 3 =
    // 21, cut to 20.
    info.bmiHeader = plat::BITMAPINFOHEADER{40, wWidth, -int32_t{wHeight}, 1, 24, plat::kBiRgb, 0, 0, 0, 0, 0};
    if (plat::StretchDIBits(hMemDC[r], 0, 0, destW, destH, src.left, src.top, src.right - src.left,
                            src.bottom - src.top, pRgbBuffer, &info, plat::kDibRgbColors, plat::kSrcCopy) == 0)
      return DM_E_FAIL;
    bDrawn[r] = 1;
  }

  // The host draws on the memory DC, so picture and overlay reach the window in one copy.
  if (reg.pfnDrawDC) reg.pfnDrawDC(r, hMemDC[r], reg.pDrawDCUser);

  HDC windowDC = plat::GetDC(reg.hWnd);
  const bool shown = windowDC && plat::BitBlt(windowDC, reg.rcDest.left, reg.rcDest.top, destW, destH, hMemDC[r], 0, 0,
                                              plat::kSrcCopy);
  if (windowDC) plat::ReleaseDC(reg.hWnd, windowDC);
  if (!shown) return DM_E_FAIL;

  if (reg.pfnFrameDone) reg.pfnFrameDone(r, reg.pFrameDoneUser);
  return DM_OK;
}

}  // namespace kq
