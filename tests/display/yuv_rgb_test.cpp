/*
 * Checks the conversion of packed and 4:2:0 YUV pictures to 24-bit BGR rows, working outwards from
 * one pixel to whole pictures. The single-pixel formulas are first held to fixed numbers. They
 * then serve as the reference for the picture converter, so an error in a formula would show in
 * the fixed cases but not in the comparisons. Source pictures are built in memory, and
 * destinations are mostly prefilled with a marker byte that reveals stray or missing writes.
 */
#include "display/yuv_rgb.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <vector>

#include "display/display_types.h"

namespace kq {
namespace {

struct FormulaCase {
  uint8_t y, u, v;
  Bgr bt601, bt709;
};

TEST(YuvToRgb, FormulaCases) {
  // Expected channels are in B, G, R order and fractions are dropped. In the last row luma gives
  // 1.164 x (17 - 16) = 1.16 and V is one above neutral, so in BT.601 red is 1.16 + 1.596 = 2.76,
  // giving 2, green is 1.16 - 0.813 = 0.35, giving 0, and blue stays at 1.
  const FormulaCase cases[] = {
      {16, 128, 128, {0, 0, 0}, {0, 0, 0}},
      {235, 128, 128, {254, 254, 254}, {254, 254, 254}},  // truncation, not 255
      {128, 128, 128, {130, 130, 130}, {130, 130, 130}},
      {81, 90, 240, {0, 0, 254}, {0, 24, 255}},
      {0, 0, 0, {0, 135, 0}, {0, 76, 0}},  // only the green sum is positive
      {17, 128, 129, {1, 0, 2}, {1, 0, 2}},
  };
  for (const FormulaCase& c : cases) {
    const Bgr a = YuvToRgbBt601(c.y, c.u, c.v), b = YuvToRgbBt709(c.y, c.u, c.v);
    // The extra parentheses keep the commas inside the braces from splitting the macro's
    // arguments. The casts to int below print samples as numbers, since a uint8_t would stream as
    // a character.
    EXPECT_EQ((std::array{a.b, a.g, a.r}), (std::array{c.bt601.b, c.bt601.g, c.bt601.r}))
        << "601 " << int(c.y) << "," << int(c.u) << "," << int(c.v);
    EXPECT_EQ((std::array{b.b, b.g, b.r}), (std::array{c.bt709.b, c.bt709.g, c.bt709.r}))
        << "709 " << int(c.y) << "," << int(c.u) << "," << int(c.v);
  }
}

// A 4 x 2 picture with a different Y per pixel and a different chroma per pair, in
// each format's layout; every pixel must come out as the formula of its own samples.
struct Sample {
  uint8_t y, u, v;
};
// The values stay within a byte and U never equals V, so swapped chroma shows. Pixel 3 of row 1
// has Y = 40 + 60 + 90 = 190, U = 60 + 70 + 30 = 160 and V = 200 - 50 - 40 = 110.
Sample At(int x, int row, bool chroma420) {
  const int cr = chroma420 ? 0 : row;  // 4:2:0 shares chroma between the two rows
  return Sample{static_cast<uint8_t>(40 + 20 * x + 90 * row), static_cast<uint8_t>(60 + 70 * (x / 2) + 30 * cr),
                static_cast<uint8_t>(200 - 50 * (x / 2) - 40 * cr)};
}

// Gives 32 bytes for AYUV, 16 for the packed formats and 12 for 4:2:0, with no row padding. A
// fourcc it does not know gives an empty vector.
std::vector<uint8_t> Layout(uint32_t fourcc) {
  const int w = 4, h = 2;
  const bool is420 = fourcc == kFourCCYv12 || fourcc == kFourCCI420 || fourcc == kFourCCNv12 || fourcc == kFourCCNv21;
  std::vector<uint8_t> p;
  if (fourcc == kFourCCAyuv) {
    for (int r = 0; r < h; ++r)
      for (int x = 0; x < w; ++x) {
        Sample s = At(x & ~1, r, false);
        s.y = At(x, r, false).y;
        p.insert(p.end(), {s.v, s.u, s.y, 0xFF});
      }
    return p;
  }
  if (!is420) {
    for (int r = 0; r < h; ++r)
      for (int x = 0; x < w; x += 2) {
        // Both pixels of a pair have the same chroma, so a's U and V serve for b too. The first
        // YUY2 group is 40, 60, 60, 200.
        const Sample a = At(x, r, false), b = At(x + 1, r, false);
        if (fourcc == kFourCCYuy2) p.insert(p.end(), {a.y, a.u, b.y, a.v});
        if (fourcc == kFourCCYvyu) p.insert(p.end(), {a.y, a.v, b.y, a.u});
        if (fourcc == kFourCCUyvy) p.insert(p.end(), {a.u, a.y, a.v, b.y});
      }
    return p;
  }
  for (int r = 0; r < h; ++r)
    for (int x = 0; x < w; ++x) p.push_back(At(x, r, true).y);
  std::vector<uint8_t> u, v, uv, vu;
  // One chroma sample covers a 2 x 2 block, so a single row of two is enough: U is 60, 130 and V
  // is 200, 150.
  for (int x = 0; x < w; x += 2) {
    const Sample s = At(x, 0, true);
    u.push_back(s.u);
    v.push_back(s.v);
    uv.insert(uv.end(), {s.u, s.v});
    vu.insert(vu.end(), {s.v, s.u});
  }
  auto append = [&](const std::vector<uint8_t>& q) { p.insert(p.end(), q.begin(), q.end()); };
  // The comma operator runs left to right, which puts the V plane before the U plane here and the
  // other way round for I420.
  if (fourcc == kFourCCYv12) append(v), append(u);
  if (fourcc == kFourCCI420) append(u), append(v);
  if (fourcc == kFourCCNv12) append(uv);
  if (fourcc == kFourCCNv21) append(vu);
  return p;
}

class EveryFormat : public testing::TestWithParam<uint32_t> {};

TEST_P(EveryFormat, EachPixelUsesItsOwnSamples) {
  const uint32_t fourcc = GetParam();
  const bool is420 = fourcc == kFourCCYv12 || fourcc == kFourCCI420 || fourcc == kFourCCNv12 || fourcc == kFourCCNv21;
  const std::vector<uint8_t> src = Layout(fourcc);
  const int pitch = 16;  // 12 bytes of pixels and 4 of padding
  for (uint32_t matrix : {kMatrixBt601, kMatrixBt709}) {
    std::vector<uint8_t> dst(pitch * 2, 0xEE);
    // The height is passed before the width.
    ASSERT_EQ(ConvertYuvToRgb24(fourcc, dst.data(), pitch, src.data(), 2, 4, matrix), 1u);
    for (int r = 0; r < 2; ++r) {
      for (int x = 0; x < 4; ++x) {
        Sample s = At(x, r, is420);
        if (fourcc == kFourCCAyuv) s = Sample{At(x, r, false).y, At(x & ~1, r, false).u, At(x & ~1, r, false).v};
        const Bgr e = matrix == kMatrixBt601 ? YuvToRgbBt601(s.y, s.u, s.v) : YuvToRgbBt709(s.y, s.u, s.v);
        const uint8_t* o = &dst[r * pitch + x * 3];
        EXPECT_EQ((std::array{o[0], o[1], o[2]}), (std::array{e.b, e.g, e.r})) << "row " << r << " x " << x;
      }
      for (int pad = 12; pad < pitch; ++pad) EXPECT_EQ(dst[r * pitch + pad], 0xEE) << "padding written";
    }
  }
}

// A format added here also needs its bytes from Layout.
INSTANTIATE_TEST_SUITE_P(Formats, EveryFormat,
                         testing::Values(kFourCCYuy2, kFourCCYvyu, kFourCCUyvy, kFourCCAyuv, kFourCCYv12, kFourCCI420,
                                         kFourCCNv12, kFourCCNv21));

// Rows long enough for the wide path, with a tail it leaves to the per-pixel code,
// and every byte value: the result must be the per-pixel formula everywhere.
TEST(ConvertYuvToRgb24, PackedRowsMatchTheFormulaForEveryByte) {
  const uint16_t w = 42, h = 64;
  std::vector<uint8_t> src(size_t{w} * h * 2);
  uint32_t seed = 1;
  // The first 1024 bytes hold each value four times in a row, so every value appears in all four
  // positions of a group. The rest is pseudo-random but the same on every run, as the seed is
  // fixed and unsigned arithmetic wraps.
  for (size_t i = 0; i < src.size(); ++i)
    src[i] = i < 256 * 4 ? uint8_t(i / 4) : uint8_t((seed = seed * 1103515245 + 12345) >> 16);
  // Byte offsets within the four-byte group that holds two pixels.
  const struct {
    uint32_t fourcc;
    int y0, u, y1, v;
  } layouts[] = {{kFourCCYuy2, 0, 1, 2, 3}, {kFourCCYvyu, 0, 3, 2, 1}, {kFourCCUyvy, 1, 0, 3, 2}};
  const int pitch = w * 3 + 2;
  for (const auto& l : layouts)
    for (uint32_t matrix : {kMatrixBt601, kMatrixBt709}) {
      std::vector<uint8_t> dst(size_t(pitch) * h, 0xEE);
      ASSERT_EQ(ConvertYuvToRgb24(l.fourcc, dst.data(), pitch, src.data(), h, w, matrix), 1u);
      for (int r = 0; r < h; ++r)
        for (int x = 0; x < w; ++x) {
          // Rounds x down to the even pixel that starts its group. For row 1, x 5 this is byte (42
          // + 4) x 2 = 92, and YUY2 then takes Y from byte 94.
          const uint8_t* g = &src[(size_t(r) * w + x / 2 * 2) * 2];
          const uint8_t y = g[x % 2 ? l.y1 : l.y0];
          const Bgr e = matrix == kMatrixBt601 ? YuvToRgbBt601(y, g[l.u], g[l.v]) : YuvToRgbBt709(y, g[l.u], g[l.v]);
          const uint8_t* o = &dst[size_t(r) * pitch + x * 3];
          ASSERT_EQ((std::array{o[0], o[1], o[2]}), (std::array{e.b, e.g, e.r}))
              << std::hex << l.fourcc << std::dec << " matrix " << matrix << " row " << r << " x " << x;
        }
      for (int r = 0; r < h; ++r) ASSERT_EQ(dst[size_t(r) * pitch + w * 3], 0xEE) << "padding written";
    }
}

TEST(ConvertYuvToRgb24, SizeRulesAndUnknownInput) {
  std::vector<uint8_t> src(354 * 288 * 2, 128);
  // Packed 4:2:2 needs an even width, 4:2:0 needs both sides even, and AYUV takes odd sizes. An
  // empty picture succeeds. An odd width is refused even with an unknown matrix.
  const struct {
    uint32_t fourcc;
    uint16_t w, h;
    uint32_t matrix;
    uint32_t result;
    bool writes;
  } cases[] = {
      {kFourCCYuy2, 353, 288, 0, 0, false}, {kFourCCYuy2, 352, 287, 0, 1, true},
      {kFourCCI420, 352, 287, 0, 0, false}, {kFourCCNv12, 351, 288, 0, 0, false},
      {kFourCCAyuv, 3, 3, 1, 1, true},      {MakeFourCC("RGB3"), 2, 2, 0, 0, false},
      {kFourCCYuy2, 0, 0, 0, 1, false},     {kFourCCYuy2, 353, 2, 7, 0, false},
      {kFourCCI420, 4, 4, 7, 1, false},  // an unknown matrix succeeds and writes nothing
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> dst(354 * 3 * 288, 0x5A);
    EXPECT_EQ(ConvertYuvToRgb24(c.fourcc, dst.data(), 354 * 3, src.data(), c.h, c.w, c.matrix), c.result)
        << std::hex << c.fourcc << std::dec << " " << c.w << "x" << c.h << " matrix " << c.matrix;
    // Source bytes of 128 convert to 130, which differs from the 0x5A fill, so any converted pixel
    // is noticed.
    EXPECT_EQ(std::any_of(dst.begin(), dst.end(), [](uint8_t b) { return b != 0x5A; }), c.writes)
        << std::hex << c.fourcc << std::dec << " " << c.w << "x" << c.h << " matrix " << c.matrix;
  }
}

TEST(ConvertYuvToRgb24, Nv12TwoByTwoBlackAndGrey) {
  // Two rows of luma, then one U, V pair shared by all four pixels. A pitch of 6 leaves no
  // padding, so the whole output can be compared at once.
  const uint8_t src[] = {16, 235, 16, 235, 128, 128};
  uint8_t dst[12];
  ASSERT_EQ(ConvertYuvToRgb24(kFourCCNv12, dst, 6, src, 2, 2, kMatrixBt601), 1u);
  const uint8_t expected[] = {0, 0, 0, 254, 254, 254, 0, 0, 0, 254, 254, 254};
  EXPECT_TRUE(std::equal(std::begin(dst), std::end(dst), std::begin(expected)));
}

}  // namespace
}  // namespace kq
