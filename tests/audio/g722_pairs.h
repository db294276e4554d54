// G.722 code pairs and the two byte layouts that carry them: the stream's (four pairs in
// three bytes) and libavcodec's 6-bit code words (one pair a byte), so that the tests and
// the benchmark hand both decoders the same codes.
#pragma once

#include <cstdint>
#include <vector>

namespace kq::test {

struct Pair {
  uint8_t low;   // 4 bits
  uint8_t high;  // 2 bits
};

// Four pairs to three stream bytes, in the stream's bit order.
inline std::vector<uint8_t> Pack(const std::vector<Pair>& p) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 4 <= p.size(); i += 4) {
    const Pair a = p[i], b = p[i + 1], c = p[i + 2], d = p[i + 3];
    out.push_back(static_cast<uint8_t>(a.high | a.low << 2 | b.high << 6));
    out.push_back(static_cast<uint8_t>(b.low | c.high << 4 | (c.low & 3) << 6));
    out.push_back(static_cast<uint8_t>(c.low >> 2 | d.high << 2 | d.low << 4));
  }
  return out;
}

// One pair a byte, the higher code first: libavcodec's layout with 6-bit code words.
inline std::vector<uint8_t> PackOnePerByte(const std::vector<Pair>& p) {
  std::vector<uint8_t> out;
  out.reserve(p.size());
  for (const Pair& x : p) out.push_back(static_cast<uint8_t>(x.high << 6 | x.low << 2));
  return out;
}

}  // namespace kq::test
