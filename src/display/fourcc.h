// The YUV formats the renderers show, and the test every picture passes first.
#pragma once

#include <cstdint>
#include <span>

#include "display/display_types.h"

namespace kq {

bool IsSupportedFourCC(uint32_t fourcc);
// The table's FourCCs, in its order.
std::span<const uint32_t> SupportedFourCCs();
// 32, 16 or 12; 0 for a FourCC outside the table.
uint32_t FourCCBitsPerPixel(uint32_t fourcc);
// Bytes a picture of the format needs, in 64 bits so that no size can wrap.
uint64_t PictureBytesNeeded(uint32_t fourcc, uint32_t width, uint32_t height);
int32_t ValidatePictureDescriptor(const PictureDescriptor* picture);

}  // namespace kq
