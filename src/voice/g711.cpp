/*
 * Turns 16-bit samples into 8-bit logarithmic codes by computing sign, segment and four step bits,
 * and back through two tables built at compile time from the expanders.
 */
#include "voice/g711.h"

#include <bit>

namespace kq::voice {

namespace {

// Position of the highest set bit of a positive value.
int TopBit(unsigned x) { return std::bit_width(x) - 1; }

constexpr int16_t AlawExpand(uint8_t code) {
  const int v = code ^ 0x55;  // undo the even-bit inversion
  const int seg = (v >> 4) & 7;
  int mag = ((v & 0x0F) << 4) + 8;  // middle of the quantisation interval
  // Segments 1 to 7 have an implied leading one, 0x100 here; segment 0 has none.
  if (seg != 0) mag = (mag + 0x100) << (seg - 1);
  return static_cast<int16_t>((v & 0x80) ? mag : -mag);
}

constexpr int16_t UlawExpand(uint8_t code) {
  const int v = static_cast<uint8_t>(~code);
  const int bias = 0x84;
  const int mag = ((((v & 0x0F) << 3) + bias) << ((v >> 4) & 7)) - bias;
  return static_cast<int16_t>((v & 0x80) ? -mag : mag);
}

template <int16_t (*Expand)(uint8_t)>
constexpr std::array<int16_t, 256> MakeTable() {
  std::array<int16_t, 256> t{};
  for (int c = 0; c < 256; ++c) t[c] = Expand(static_cast<uint8_t>(c));
  return t;
}

}  // namespace

const std::array<int16_t, 256> kAlawToLinear = MakeTable<AlawExpand>();
const std::array<int16_t, 256> kUlawToLinear = MakeTable<UlawExpand>();

uint8_t AlawEncode(int16_t sample) {
  int x = sample >> 3;  // 13 bits
  int mask = 0xD5;
  if (x < 0) {
    mask = 0x55;
    // Maps -1 to 0 and -4096 to 4095, so the segment stays within 7.
    x = -x - 1;
  }
  const int seg = x < 32 ? 0 : TopBit(static_cast<unsigned>(x)) - 4;
  // Segments 0 and 1 share a step size. Sample 1000: x 125, segment 2, code 0xFA, expanded to
  // 1008.
  const int shift = seg > 1 ? seg : 1;
  return static_cast<uint8_t>(((seg << 4) | ((x >> shift) & 0x0F)) ^ mask);
}

uint8_t UlawEncode(int16_t sample) {
  int x = sample >> 2;  // 14 bits
  int mask = 0xFF;
  if (x < 0) {
    mask = 0x7F;
    x = -x;
  }
  if (x > 8159) x = 8159;
  // The bias, 0x84 at 14-bit scale, keeps the segment from going negative.
  x += 33;
  const int seg = TopBit(static_cast<unsigned>(x)) - 5;
  // At x 8159 the sum is 8192, segment 8, too big for three bits: the largest magnitude is sent.
  if (seg >= 8) return static_cast<uint8_t>(0x7F ^ mask);
  return static_cast<uint8_t>(((seg << 4) | ((x >> (seg + 1)) & 0x0F)) ^ mask);
}

}  // namespace kq::voice
