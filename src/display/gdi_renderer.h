// The renderer of last resort: converts each picture once to 24-bit RGB, scales it
// into a memory bitmap per region, lets the host draw over it, and copies it into
// the window.
#pragma once

#include <cstdint>

#include "display/base_yuv.h"
#include "platform/window/gdi.h"

namespace kq {

class CGdi final : public CBaseYuv {
 public:
  static constexpr uint32_t kRendererId = 3;
  CGdi() : CBaseYuv(kRendererId) {}
  ~CGdi() override { Release(); }

  int32_t Init() override;
  void Release() override;
  int32_t SetPicture(const PictureDescriptor* picture) override;
  int32_t Render(uint32_t region) override;

  // 3 x width rounded up to a multiple of 4.
  static uint32_t RgbPitch(uint32_t width) { return ((width + 1) * 3) & ~3u; }
  // BT.709 for pictures of at least 1280 x 720.
  static uint32_t MatrixFor(uint32_t width, uint32_t height);

  bool Converted() const { return bConverted != 0; }
  bool Drawn(uint32_t region) const { return bDrawn[region] != 0; }
  HDC MemDC(uint32_t region) const { return hMemDC[region]; }

 private:
  uint8_t* pRgbBuffer = nullptr;  // owned, 16-byte aligned
  uint64_t dwRgbBufferSize = 0;
  uint32_t lRgbPitch = 0;
  uint32_t bConverted = 0;
  HDC hMemDC[kRegionCount] = {};
  plat::HBITMAP hBitmap[kRegionCount] = {};
  uint32_t bDrawn[kRegionCount] = {};

  void FreeBuffer();
  int32_t MakeRegionBitmap(uint32_t region);
};

}  // namespace kq
