/*
 * Shifts bits through an accumulator emptied at eight, so fields may straddle bytes.
 */
#include "kqmux/bit_writer.h"

namespace kq::mux {

void BitWriter::Put(uint32_t bits, uint64_t value) {
  for (int b = static_cast<int>(bits) - 1; b >= 0; --b) {
    acc_ = acc_ << 1 | static_cast<uint32_t>((value >> b) & 1);
    if (++pending_ == 8) {
      bytes_.push_back(static_cast<uint8_t>(acc_));
      acc_ = 0;
      pending_ = 0;
    }
  }
}

void BitWriter::Align() {
  while (pending_ != 0) Put(1, 0);
}

std::vector<uint8_t> BitWriter::Bytes() const {
  std::vector<uint8_t> out = bytes_;
  // Works on a copy, so writing can continue: pending bits 1101 give 0xD0 here.
  if (pending_) out.push_back(static_cast<uint8_t>(acc_ << (8 - pending_)));
  return out;
}

}  // namespace kq::mux
