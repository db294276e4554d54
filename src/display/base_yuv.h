// The renderer base: the picture set, the four regions it is drawn into, and the
// marks that tell a renderer what it must rebuild before it draws.
#pragma once

#include <cstdint>
#include <string>

#include "display/display_types.h"

namespace kq {

// A region as a renderer keeps it.
struct RegionRecord {
  uint32_t bSource;      // 1 when a non-empty source rectangle was given
  RECT rcSource;         // picture pixels; empty when bSource is 0
  uint32_t bClientArea;  // 1 when the destination is the whole client area
  HWND hWnd;             // 0 when the region is not set
  RECT rcDest;           // client coordinates
  DrawDCProc pfnDrawDC;
  uintptr_t pDrawDCUser;
  FrameDoneProc pfnFrameDone;
  uintptr_t pFrameDoneUser;
};

class CBaseYuv {
 public:
  virtual ~CBaseYuv() = default;
  CBaseYuv(const CBaseYuv&) = delete;
  CBaseYuv& operator=(const CBaseYuv&) = delete;

  // Creates the renderer's device objects; a negative result makes the display
  // manager delete the renderer at once.
  virtual int32_t Init() = 0;
  // Frees everything Init and drawing made.
  virtual void Release() = 0;
  virtual int32_t SetPicture(const PictureDescriptor* picture);
  // Draws the picture set into region 0-3 and shows it. The base runs the checks that
  // precede every draw.
  virtual int32_t Render(uint32_t region);
  // Copies a picture into a locked surface of the same FourCC: 1 copied, 0 not.
  virtual uint32_t CopyYuv2Surface(uint32_t dwYuvFormat, void* lpSurface, int32_t lPitch, const void* pYuvBuffer,
                                   uint16_t wWidth, uint16_t wHeight);

  // Why this renderer could not be made or could not draw, for a result of its Init or
  // Render ("software GL only"); by default the code itself.
  virtual std::string FailureText(int32_t rc) const;

  int32_t SetRegion(uint32_t region, const DisplayBlock* block);
  RECT GetSourceRect(uint32_t region) const;

  uint32_t RendererId() const { return dwRendererId; }
  uint32_t FourCC() const { return dwFourCC; }
  uint16_t Width() const { return wWidth; }
  uint16_t Height() const { return wHeight; }
  const uint8_t* Data() const { return pData; }
  const RegionRecord& Region(uint32_t region) const { return stRegion[region]; }
  bool FormatChanged(uint32_t region) const { return bFormatChanged[region] != 0; }
  bool GeometryChanged(uint32_t region) const { return bGeometryChanged[region] != 0; }

 protected:
  explicit CBaseYuv(uint32_t rendererId);
  int32_t CheckCurrentPicture() const;

  uint32_t dwRendererId;
  uint32_t dwFourCC = 0;
  uint16_t wWidth = 0;
  uint16_t wHeight = 0;
  const uint8_t* pData = nullptr;
  uint32_t bFormatChanged[kRegionCount] = {1, 1, 1, 1};
  RegionRecord stRegion[kRegionCount] = {};
  uint32_t bGeometryChanged[kRegionCount] = {1, 1, 1, 1};
};

// Writes a line to the debugger output, formatted into at most 256 wide characters.
void DebugPrintW(const wchar_t* format, ...);

}  // namespace kq
