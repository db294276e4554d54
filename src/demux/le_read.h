// Little-endian reads from stream bytes that may lie at any alignment.
#pragma once

#include <cstdint>
#include <cstring>

namespace kq {

inline uint32_t ReadLE32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

inline uint16_t ReadLE16(const uint8_t* p) {
  uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}

}  // namespace kq
