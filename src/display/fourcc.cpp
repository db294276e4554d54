/*
 * Answers all format questions from one constexpr table that pairs each FourCC with its bits per
 * pixel. A format counts as supported when its depth is not zero, and the byte count is that depth
 * times the area. The descriptor check combines the two and never reads the pixels themselves.
 */
#include "display/fourcc.h"

#include <array>
#include <iterator>

namespace kq {

namespace {

struct FourCCEntry {
  uint32_t fourcc;
  uint32_t bitsPerPixel;
};

constexpr FourCCEntry kFourCCTable[] = {
    {kFourCCAyuv, 32}, {kFourCCUyvy, 16}, {kFourCCYvyu, 16}, {kFourCCYuy2, 16},
    {kFourCCYv12, 12}, {kFourCCI420, 12}, {kFourCCNv12, 12}, {kFourCCNv21, 12},
};

// Built from the table at compile time, so the two lists cannot drift apart.
constexpr auto kFourCCs = [] {
  std::array<uint32_t, std::size(kFourCCTable)> codes{};
  for (size_t i = 0; i < codes.size(); ++i) codes[i] = kFourCCTable[i].fourcc;
  return codes;
}();

}  // namespace

std::span<const uint32_t> SupportedFourCCs() { return kFourCCs; }

uint32_t FourCCBitsPerPixel(uint32_t fourcc) {
  for (const FourCCEntry& e : kFourCCTable)
    if (e.fourcc == fourcc) return e.bitsPerPixel;
  return 0;
}

bool IsSupportedFourCC(uint32_t fourcc) { return FourCCBitsPerPixel(fourcc) != 0; }

uint64_t PictureBytesNeeded(uint32_t fourcc, uint32_t width, uint32_t height) {
  // Widening the first factor makes every step 64-bit: 1920 x 1080 in YV12 gives 12 * 1080 * 1920
  // / 8 = 3110400.
  return uint64_t{FourCCBitsPerPixel(fourcc)} * height * width / 8;
}

int32_t ValidatePictureDescriptor(const PictureDescriptor* p) {
  if (!p) return DM_E_NULL_POINTER;
  if (p->dwType != kDisplayRecordType) return DM_E_BAD_PICTURE;
  // Must come before the size test: an unlisted format needs 0 bytes, which any dwDataSize would
  // satisfy.
  if (!IsSupportedFourCC(p->dwFourCC)) return DM_E_BAD_FOURCC;
  if (p->wWidth == 0 || p->wHeight == 0 || !p->pData) return DM_E_BAD_PICTURE;
  // In 32 bits the product wraps from 32 x 32768 x 32768 on, and a tiny buffer would
  // pass for a huge picture.
  if (p->dwDataSize < PictureBytesNeeded(p->dwFourCC, p->wWidth, p->wHeight)) return DM_E_BAD_PICTURE;
  return DM_OK;
}

}  // namespace kq
