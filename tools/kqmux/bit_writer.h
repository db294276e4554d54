#pragma once
// Packs fields most significant bit first into bytes. Written apart from the module's own
// reader on purpose: the writer checks the parser, so the two share no bit-level code.
#include <cstdint>
#include <vector>

namespace kq::mux {

class BitWriter {
 public:
  // Appends the low `bits` bits of value (bits 0 to 32).
  void Put(uint32_t bits, uint64_t value);
  // Pads with zero bits to a whole byte.
  void Align();
  uint64_t BitCount() const { return bytes_.size() * 8 + pending_; }
  // The bytes written so far; the last one padded with zeros.
  std::vector<uint8_t> Bytes() const;

 private:
  std::vector<uint8_t> bytes_;
  uint32_t acc_ = 0;      // pending bits, right-aligned
  uint32_t pending_ = 0;  // 0 to 7
};

}  // namespace kq::mux
