// A FourCC from its four characters, the first in the low byte: the one maker for the
// display's tables and the layers that stand in for the platform's surfaces.
#pragma once

#include <cstdint>

namespace kq::plat {

constexpr uint32_t MakeFourCC(const char (&s)[5]) {
  return uint32_t(uint8_t(s[0])) | uint32_t(uint8_t(s[1])) << 8 | uint32_t(uint8_t(s[2])) << 16 |
         uint32_t(uint8_t(s[3])) << 24;
}

}  // namespace kq::plat
