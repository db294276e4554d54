// Little-endian values in byte buffers at any alignment: the fields of stream headers,
// 16-bit PCM samples, the words of voice frames, the fields of BMP headers. One set for the whole module, in the
// lowest folder; the callers bound their reads themselves.
#pragma once

#include <cstdint>

namespace kq {

inline uint16_t ReadLe16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

inline uint32_t ReadLe24(const uint8_t* p) { return ReadLe16(p) | static_cast<uint32_t>(p[2]) << 16; }

inline uint32_t ReadLe32(const uint8_t* p) { return ReadLe24(p) | static_cast<uint32_t>(p[3]) << 24; }

inline uint64_t ReadLe64(const uint8_t* p) { return ReadLe32(p) | static_cast<uint64_t>(ReadLe32(p + 4)) << 32; }

inline void WriteLe16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

inline void WriteLe32(uint8_t* p, uint32_t v) {
  WriteLe16(p, static_cast<uint16_t>(v));
  WriteLe16(p + 2, static_cast<uint16_t>(v >> 16));
}

}  // namespace kq
