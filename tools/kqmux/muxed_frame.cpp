/*
 * Appends little-endian words and byte runs to a growing buffer, and makes silent sound data.
 */
#include "kqmux/muxed_frame.h"

namespace kq::mux {

void PutLE32(std::vector<uint8_t>* out, uint32_t v) {
  // Shifting makes the byte order independent of the machine: 0x12345678 is appended as 78 56 34
  // 12.
  for (int i = 0; i < 4; ++i) out->push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void PutLE16(std::vector<uint8_t>* out, uint16_t v) {
  out->push_back(static_cast<uint8_t>(v));
  out->push_back(static_cast<uint8_t>(v >> 8));
}

void Append(std::vector<uint8_t>* out, const std::vector<uint8_t>& bytes) {
  out->insert(out->end(), bytes.begin(), bytes.end());
}

std::vector<uint8_t> AlawSilence(size_t bytes) { return std::vector<uint8_t>(bytes, 0xD5); }

}  // namespace kq::mux
