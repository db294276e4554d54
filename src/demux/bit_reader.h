// Reads big-endian bit fields (most significant bit of each byte first) from a byte range,
// never past its end: a read that would leave the range fails and leaves the reader where
// it was, which the chunk parsers turn into "wait for more data".
#pragma once

#include <cstdint>

namespace kq {

class BitReader {
 public:
  BitReader(const uint8_t* data, uint64_t bytes) : data_(data), bits_(bytes * 8) {}

  // n from 1 to 32.
  bool Read(uint32_t n, uint32_t* out) {
    if (n == 0 || n > 32 || pos_ + n > bits_) return false;
    uint64_t v = 0;
    for (uint32_t left = n; left > 0;) {
      const uint64_t byte = pos_ >> 3;
      const uint32_t bitInByte = static_cast<uint32_t>(pos_ & 7);
      const uint32_t take = left < 8 - bitInByte ? left : 8 - bitInByte;
      const uint32_t chunk = (data_[byte] >> (8 - bitInByte - take)) & ((1u << take) - 1);
      v = (v << take) | chunk;
      pos_ += take;
      left -= take;
    }
    *out = static_cast<uint32_t>(v);
    return true;
  }
  uint64_t Consumed() const { return pos_; }

 private:
  const uint8_t* data_;
  uint64_t bits_;
  uint64_t pos_ = 0;
};

}  // namespace kq
