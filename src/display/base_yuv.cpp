/*
 * Keeps the current picture and the settings of each region, and runs the checks that come before
 * a draw. SetPicture and SetRegion store what they are given and raise change marks. A derived
 * renderer calls the base Render first, goes on only when it returns DM_OK, and lowers a region's
 * marks itself once it has rebuilt what they cover. CopyYuv2Surface and GetSourceRect then serve
 * the transfer of the pixels.
 */
#include "display/base_yuv.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <cwchar>

#include "display/fourcc.h"
#include "platform/debug_output.h"

namespace kq {

void DebugPrintW(const wchar_t* format, ...) {
  wchar_t text[256];
  va_list args;
  va_start(args, format);
  // vswprintf gives a negative result, not the length needed, when the text does not fit.
  if (vswprintf(text, 256, format, args) < 0) text[255] = L'\0';  // cut, as the buffer holds
  va_end(args);
  plat::OutputDebugStringW(text);
}

CBaseYuv::CBaseYuv(uint32_t rendererId) : dwRendererId(rendererId) {}

std::string CBaseYuv::FailureText(int32_t rc) const {
  char text[32];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(rc));
  return text;
}

int32_t CBaseYuv::SetPicture(const PictureDescriptor* picture) {
  const int32_t rc = ValidatePictureDescriptor(picture);
  if (rc < 0) return rc;
  const bool changed = picture->dwFourCC != dwFourCC || picture->wWidth != wWidth || picture->wHeight != wHeight;
  // A mark already raised stays raised: if the size goes from 352x288 to 704x576 and back before
  // region 2 is drawn, region 2 still rebuilds.
  for (uint32_t& mark : bFormatChanged) mark = mark || changed;
  dwFourCC = picture->dwFourCC;
  wWidth = picture->wWidth;
  wHeight = picture->wHeight;
  // Only the pointer is kept, so the pixels must stay valid for as long as this picture may be
  // drawn.
  pData = picture->pData;
  return DM_OK;
}

int32_t CBaseYuv::SetRegion(uint32_t region, const DisplayBlock* block) {
  if (region >= kRegionCount) return DM_E_BAD_REGION;
  RegionRecord& r = stRegion[region];
  // Clearing the record zeroes hWnd, so later draws of the region stop at the window check in
  // Render.
  if (!block) {
    r = RegionRecord{};
    bGeometryChanged[region] = 1;
    return DM_OK;
  }
  // Both refusals come before the first write, so a rejected block leaves the region as it was.
  if (block->dwType != kDisplayRecordType) return DM_E_BAD_BLOCK;
  if (!plat::IsWindow(block->hWnd)) return DM_E_NO_WINDOW;
  if (plat::IsRectEmpty(&block->rcSource)) {
    r.bSource = 0;
    r.rcSource = RECT{};
  } else {
    r.bSource = 1;
    r.rcSource = block->rcSource;
  }
  if (block->hWnd != r.hWnd) {
    r.hWnd = block->hWnd;
    bGeometryChanged[region] = 1;
  }
  if (plat::IsRectEmpty(&block->rcDest)) {
    r.bClientArea = 1;
    plat::GetClientRect(block->hWnd, &r.rcDest);
  } else {
    r.bClientArea = 0;
    // Comparing first keeps a host that repeats the same rectangle from forcing a rebuild.
    if (!plat::EqualRect(&block->rcDest, &r.rcDest)) {
      bGeometryChanged[region] = 1;
      r.rcDest = block->rcDest;
    }
  }
  r.pfnDrawDC = block->pfnDrawDC;
  r.pDrawDCUser = block->pDrawDCUser;
  r.pfnFrameDone = block->pfnFrameDone;
  r.pFrameDoneUser = block->pFrameDoneUser;
  return DM_OK;
}

int32_t CBaseYuv::CheckCurrentPicture() const {
  if (!IsSupportedFourCC(dwFourCC)) return DM_E_BAD_FOURCC;
  // Before the first accepted picture the size is 0 and pData is null, so a draw ends here.
  if (wWidth == 0 || wHeight == 0 || !pData) return DM_E_BAD_PICTURE;
  return DM_OK;
}

int32_t CBaseYuv::Render(uint32_t region) {
  if (region >= kRegionCount) return DM_E_BAD_REGION;
  const int32_t rc = CheckCurrentPicture();
  if (rc != DM_OK) return rc;
  RegionRecord& r = stRegion[region];
  if (!plat::IsWindow(r.hWnd)) return DM_S_WINDOW_GONE;
  if (!plat::IsWindowVisible(r.hWnd)) return DM_S_WINDOW_HIDDEN;
  // A resized window sends no notice here, so the client area is compared on each draw: going from
  // 640x480 to 800x600 raises the mark and stores the new size.
  if (r.bClientArea) {
    RECT client{};
    plat::GetClientRect(r.hWnd, &client);
    if (!plat::EqualRect(&client, &r.rcDest)) bGeometryChanged[region] = 1;
    if (bGeometryChanged[region]) r.rcDest = client;
  }
  return DM_OK;
}

RECT CBaseYuv::GetSourceRect(uint32_t region) const {
  const RECT whole{0, 0, wWidth, wHeight};
  if (region >= kRegionCount) return whole;
  const RegionRecord& r = stRegion[region];
  // The source was given without knowledge of the picture, so it may not fit the current one: a
  // source from x 100 to 300 on a picture 200 wide yields the whole picture.
  if (r.bSource && plat::PtInRect(&whole, plat::POINT{r.rcSource.left, r.rcSource.top}) &&
      plat::PtInRect(&whole, plat::POINT{r.rcSource.right, r.rcSource.bottom}))
    return r.rcSource;
  return whole;
}

uint32_t CBaseYuv::CopyYuv2Surface(uint32_t dwYuvFormat, void* lpSurface, int32_t lPitch, const void* pYuvBuffer,
                                   uint16_t wWidth, uint16_t wHeight) {
  // Memory faults cannot be caught soundly here, so pointers that cannot be valid are
  // reported the way a fault would be, before anything is touched.
  const size_t w = wWidth, h = wHeight;
  const size_t rowBytes = dwYuvFormat == kFourCCAyuv ? 4 * w : 2 * w;
  const bool known = IsSupportedFourCC(dwYuvFormat);
  const bool planar = FourCCBitsPerPixel(dwYuvFormat) == 12;
  // The pitch must hold a full row: w bytes for the 12-bit formats, rowBytes for the others. An
  // unknown FourCC passes this test and gets 0 from the switch, without debug output.
  if (known && (!lpSurface || !pYuvBuffer || lPitch < 0 || static_cast<size_t>(lPitch) < (planar ? w : rowBytes))) {
    DebugPrintW(L"EXCEPTION_ACCESS_VIOLATION occurs in CBaseYuv::CopyYuv2Surface!\n");
    DebugPrintW(L"dwYuvFormat=0x%X, lpSurface=0x%p, lPitch=%d, pYuvBuffer=0x%p, wWidth=%u, wHeight=%u\n", dwYuvFormat,
                lpSurface, lPitch, pYuvBuffer, unsigned{wWidth}, unsigned{wHeight});
    return 0;
  }
  auto* dst = static_cast<uint8_t*>(lpSurface);
  const auto* src = static_cast<const uint8_t*>(pYuvBuffer);
  const size_t pitch = static_cast<size_t>(lPitch);
  auto copyRows = [](uint8_t* d, size_t dStep, const uint8_t* s, size_t sStep, size_t rows, size_t bytes) {
    for (size_t i = 0; i < rows; ++i) std::memcpy(d + i * dStep, s + i * sStep, bytes);
  };
  switch (dwYuvFormat) {
    case kFourCCYuy2:
    case kFourCCYvyu:
    case kFourCCUyvy:
    case kFourCCAyuv:
      copyRows(dst, pitch, src, rowBytes, h, rowBytes);
      return 1;
    case kFourCCYv12:
    case kFourCCI420:
      copyRows(dst, pitch, src, w, h, w);
      copyRows(dst + h * pitch, pitch / 2, src + w * h, w / 2, h / 2, w / 2);
      // The second chroma plane follows the luma plane and a quarter of its size. For 352x288 and
      // a pitch of 384, it is read from 101376 * 5 / 4 = 126720 and written at 110592 * 5 / 4 =
      // 138240.
      copyRows(dst + (h * pitch * 5) / 4, pitch / 2, src + (w * h * 5) / 4, w / 2, h / 2, w / 2);
      return 1;
    case kFourCCNv12:
    case kFourCCNv21:
      copyRows(dst, pitch, src, w, h, w);
      copyRows(dst + h * pitch, pitch, src + w * h, w, h / 2, w);
      return 1;
    default:
      return 0;
  }
}

}  // namespace kq
