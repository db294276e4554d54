/*
 * Checks the YUV converters byte for byte against the per-pixel functions YuvToRgbBt601 and
 * YuvToRgbBt709, which FormulaCases first pins to written-out values. Layout builds a small
 * picture in each format from known samples, while PlainSamples goes the other way and picks a
 * pixel's samples out of a picture. Destinations are filled with a marker beforehand, so writes
 * into padding, outside a clip or after a refusal show up. The scaled converter runs under several
 * vector width limits, which the fixture sets before a test and lifts after it.
 */
#include "display/yuv_rgb.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <vector>

#include "display/display_types.h"

namespace kq {
namespace {

// Results are listed blue, green, red, so {0, 0, 254} is red.
struct FormulaCase {
  uint8_t y, u, v;
  Bgr bt601, bt709;
};

TEST(YuvToRgb, FormulaCases) {
  // With the usual BT.601 factors, luma 235 gives 1.164 x 219 = 254.9, cut to 254. For {17, 128,
  // 129} red is 1.164 + 1.596 = 2.76, so 2, green 1.164 - 0.813 = 0.35, so 0, and blue 1.16, so 1.
  // In the red case BT.709 goes past the range and is held at 255, while sums below zero are held
  // at 0.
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
// The samples of pixel x in the given row, all within a byte for x 0 to 3 and rows 0 and 1. x / 2
// gives both pixels of a pair the same chroma. At(3, 1, false) is {190, 160, 110}; with shared
// chroma it is {190, 130, 150}, the u and v of row 0.
Sample At(int x, int row, bool chroma420) {
  const int cr = chroma420 ? 0 : row;  // 4:2:0 shares chroma between the two rows
  return Sample{static_cast<uint8_t>(40 + 20 * x + 90 * row), static_cast<uint8_t>(60 + 70 * (x / 2) + 30 * cr),
                static_cast<uint8_t>(200 - 50 * (x / 2) - 40 * cr)};
}

// Writes the samples of At in the byte order of one format: packed formats row by row, 4:2:0
// formats as a full luma plane followed by chroma. The 4:2:0 result is 8 + 2 + 2 = 12 bytes, the
// others 16, or 32 for AYUV.
std::vector<uint8_t> Layout(uint32_t fourcc) {
  const int w = 4, h = 2;
  const bool is420 = fourcc == kFourCCYv12 || fourcc == kFourCCI420 || fourcc == kFourCCNv12 || fourcc == kFourCCNv21;
  std::vector<uint8_t> p;
  if (fourcc == kFourCCAyuv) {
    for (int r = 0; r < h; ++r)
      for (int x = 0; x < w; ++x) {
        // AYUV could carry chroma for each pixel, but here both pixels of a pair get that of the
        // even one; the test below expects the same.
        Sample s = At(x & ~1, r, false);
        s.y = At(x, r, false).y;
        // In memory AYUV runs V, U, Y, alpha.
        p.insert(p.end(), {s.v, s.u, s.y, 0xFF});
      }
    return p;
  }
  if (!is420) {
    for (int r = 0; r < h; ++r)
      for (int x = 0; x < w; x += 2) {
        // The pair shares its chroma, so taking u and v from the even pixel loses nothing.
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
  for (int x = 0; x < w; x += 2) {
    // One chroma row serves both picture rows, hence row 0 alone.
    const Sample s = At(x, 0, true);
    u.push_back(s.u);
    v.push_back(s.v);
    uv.insert(uv.end(), {s.u, s.v});
    vu.insert(vu.end(), {s.v, s.u});
  }
  auto append = [&](const std::vector<uint8_t>& q) { p.insert(p.end(), q.begin(), q.end()); };
  // YV12 stores the V plane first and I420 the U plane; NV12 and NV21 hold one interleaved plane,
  // U first and V first respectively.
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
  // Wider than the pixels, so that a converter that ignores the pitch misplaces the second row.
  const int pitch = 16;  // 12 bytes of pixels and 4 of padding
  for (uint32_t matrix : {kMatrixBt601, kMatrixBt709}) {
    std::vector<uint8_t> dst(pitch * 2, 0xEE);
    // The height, 2, comes before the width, 4, in this call.
    ASSERT_EQ(ConvertYuvToRgb24(fourcc, dst.data(), pitch, src.data(), 2, 4, matrix), 1u);
    for (int r = 0; r < 2; ++r) {
      for (int x = 0; x < 4; ++x) {
        Sample s = At(x, r, is420);
        // Mirrors how Layout filled AYUV: own luma, chroma of the pair's even pixel.
        if (fourcc == kFourCCAyuv) s = Sample{At(x, r, false).y, At(x & ~1, r, false).u, At(x & ~1, r, false).v};
        const Bgr e = matrix == kMatrixBt601 ? YuvToRgbBt601(s.y, s.u, s.v) : YuvToRgbBt709(s.y, s.u, s.v);
        const uint8_t* o = &dst[r * pitch + x * 3];
        EXPECT_EQ((std::array{o[0], o[1], o[2]}), (std::array{e.b, e.g, e.r})) << "row " << r << " x " << x;
      }
      for (int pad = 12; pad < pitch; ++pad) EXPECT_EQ(dst[r * pitch + pad], 0xEE) << "padding written";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, EveryFormat,
                         testing::Values(kFourCCYuy2, kFourCCYvyu, kFourCCUyvy, kFourCCAyuv, kFourCCYv12, kFourCCI420,
                                         kFourCCNv12, kFourCCNv21));

// Rows long enough for the wide path, with a tail it leaves to the per-pixel code,
// and every byte value: the result must be the per-pixel formula everywhere.
TEST(ConvertYuvToRgb24, PackedRowsMatchTheFormulaForEveryByte) {
  const uint16_t w = 42, h = 64;
  std::vector<uint8_t> src(size_t{w} * h * 2);
  uint32_t seed = 1;
  // The first 1024 bytes hold each value from 0 to 255 four times running, so a whole group Y U Y
  // V has equal samples, including the extremes that need clamping. The rest is noise from a fixed
  // seed, the same in every run.
  for (size_t i = 0; i < src.size(); ++i)
    src[i] = i < 256 * 4 ? uint8_t(i / 4) : uint8_t((seed = seed * 1103515245 + 12345) >> 16);
  // Positions of the samples within a four-byte group: YVYU, for instance, has V at 1 and U at 3.
  const struct {
    uint32_t fourcc;
    int y0, u, y1, v;
  } layouts[] = {{kFourCCYuy2, 0, 1, 2, 3}, {kFourCCYvyu, 0, 3, 2, 1}, {kFourCCUyvy, 1, 0, 3, 2}};
  // 42 x 3 + 2 = 128 bytes, so two bytes of padding end a row.
  const int pitch = w * 3 + 2;
  for (const auto& l : layouts)
    for (uint32_t matrix : {kMatrixBt601, kMatrixBt709}) {
      std::vector<uint8_t> dst(size_t(pitch) * h, 0xEE);
      ASSERT_EQ(ConvertYuvToRgb24(l.fourcc, dst.data(), pitch, src.data(), h, w, matrix), 1u);
      for (int r = 0; r < h; ++r)
        for (int x = 0; x < w; ++x) {
          // Start of the pixel's group: x = 5 belongs to the pair that starts at pixel 4, which is
          // 8 bytes into the row.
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
  // Enough for the largest case, so an odd width is refused by rule and not for want of bytes.
  std::vector<uint8_t> src(354 * 288 * 2, 128);
  // 4:2:2 needs an even width but takes any height, 4:2:0 needs both even, and AYUV takes odd
  // sizes. An empty picture succeeds without writing. The size is judged before the matrix: 353x2
  // with matrix 7 gives 0, while a valid size with matrix 7 gives 1.
  const struct {
    uint32_t fourcc;
    uint16_t w, h;
    uint32_t matrix;
    uint32_t result;
    bool writes;
  } cases[] = {
      {.fourcc = kFourCCYuy2, .w = 353, .h = 288, .matrix = 0, .result = 0, .writes = false},
      {.fourcc = kFourCCYuy2, .w = 352, .h = 287, .matrix = 0, .result = 1, .writes = true},
      {.fourcc = kFourCCI420, .w = 352, .h = 287, .matrix = 0, .result = 0, .writes = false},
      {.fourcc = kFourCCNv12, .w = 351, .h = 288, .matrix = 0, .result = 0, .writes = false},
      {.fourcc = kFourCCAyuv, .w = 3, .h = 3, .matrix = 1, .result = 1, .writes = true},
      {.fourcc = MakeFourCC("RGB3"), .w = 2, .h = 2, .matrix = 0, .result = 0, .writes = false},
      {.fourcc = kFourCCYuy2, .w = 0, .h = 0, .matrix = 0, .result = 1, .writes = false},
      {.fourcc = kFourCCYuy2, .w = 353, .h = 2, .matrix = 7, .result = 0, .writes = false},
      // an unknown matrix succeeds and writes nothing
      {.fourcc = kFourCCI420, .w = 4, .h = 4, .matrix = 7, .result = 1, .writes = false},
  };
  for (const auto& c : cases) {
    // Samples of 128 come out as 130, never as 0x5A, so a changed byte means a write and an
    // unchanged buffer means none.
    std::vector<uint8_t> dst(354 * 3 * 288, 0x5A);
    EXPECT_EQ(ConvertYuvToRgb24(c.fourcc, dst.data(), 354 * 3, src.data(), c.h, c.w, c.matrix), c.result)
        << std::hex << c.fourcc << std::dec << " " << c.w << "x" << c.h << " matrix " << c.matrix;
    EXPECT_EQ(std::any_of(dst.begin(), dst.end(), [](uint8_t b) { return b != 0x5A; }), c.writes)
        << std::hex << c.fourcc << std::dec << " " << c.w << "x" << c.h << " matrix " << c.matrix;
  }
}

TEST(ConvertYuvToRgb24, Nv12TwoByTwoBlackAndGrey) {
  // Two rows of black and near-white luma, then a single neutral U V pair that all four pixels
  // share.
  const uint8_t src[] = {16, 235, 16, 235, 128, 128};
  uint8_t dst[12];
  ASSERT_EQ(ConvertYuvToRgb24(kFourCCNv12, dst, 6, src, 2, 2, kMatrixBt601), 1u);
  const uint8_t expected[] = {0, 0, 0, 254, 254, 254, 0, 0, 0, 254, 254, 254};
  EXPECT_TRUE(std::equal(std::begin(dst), std::end(dst), std::begin(expected)));
}

// The fused conversion and scaling against the two steps written out plainly: every
// destination pixel is the per-pixel formula of the samples of the source pixel under its
// centre, (source.left + (2x + 1) * sw / (2 * dw), likewise down), whatever the format,
// matrix, scale, source rectangle and clip, and nothing outside the clip is written.
struct Samples {
  uint8_t y, u, v;
};
// Reads the samples of pixel (x, y) from a w x h picture. The pixel must lie inside it, and the
// vector must hold four bytes a pixel whatever the format, because the packed row address is
// formed before the format is looked at.
Samples PlainSamples(uint32_t fourcc, const std::vector<uint8_t>& p, int w, int h, int x, int y) {
  // Size of the luma plane and so the offset of the chroma. A chroma plane of I420 or YV12 is a
  // quarter of it, which puts the second one at luma x 5 / 4: for 34x20, 680 and 850.
  const size_t luma = size_t(w) * h;
  const uint8_t* row2 = &p[size_t(y) * w * 2];
  // Groups of four bytes cover two pixels; x % 2 then chooses between the two lumas.
  const uint8_t* pair = row2 + (x / 2) * 4;
  switch (fourcc) {
    case kFourCCYuy2:
      return {pair[x % 2 ? 2 : 0], pair[1], pair[3]};
    case kFourCCYvyu:
      return {pair[x % 2 ? 2 : 0], pair[3], pair[1]};
    case kFourCCUyvy:
      return {pair[x % 2 ? 3 : 1], pair[0], pair[2]};
    case kFourCCAyuv: {
      const uint8_t* q = &p[(size_t(y) * w + x) * 4];
      return {q[2], q[1], q[0]};
    }
    case kFourCCYv12:
      // U is read from the second plane, as V comes first in YV12.
      return {p[size_t(y) * w + x], p[luma * 5 / 4 + (y / 2) * (w / 2) + x / 2], p[luma + (y / 2) * (w / 2) + x / 2]};
    case kFourCCI420:
      return {p[size_t(y) * w + x], p[luma + (y / 2) * (w / 2) + x / 2], p[luma * 5 / 4 + (y / 2) * (w / 2) + x / 2]};
    case kFourCCNv12:
      // x / 2 * 2 is the even column where the U V couple starts; the chroma rows are w bytes
      // long.
      return {p[size_t(y) * w + x], p[luma + (y / 2) * w + x / 2 * 2], p[luma + (y / 2) * w + x / 2 * 2 + 1]};
    default:  // NV21
      return {p[size_t(y) * w + x], p[luma + (y / 2) * w + x / 2 * 2 + 1], p[luma + (y / 2) * w + x / 2 * 2]};
  }
}

// Runs its tests under the vector width limit named by the parameter. The limit outlives the
// fixture object, so TearDown puts it back to the widest name used here; otherwise later tests
// would run with the narrower code.
class BgrxScaled : public testing::TestWithParam<const char*> {
 protected:
  void SetUp() override { LimitSimdForTest(GetParam()); }
  void TearDown() override { LimitSimdForTest("avx512"); }
};

TEST_P(BgrxScaled, EqualsConversionThenTheScalingRuleWrittenOut) {
  // The source rectangle is in picture pixels and dw x dh is the size it is scaled to. The clip is
  // the part of that destination to be produced, in destination coordinates. Right and bottom
  // edges are exclusive, so {3, 1, 91, 29} is 88x28.
  const struct {
    uint16_t w, h;
    RECT source;
    int32_t dw, dh;
    RECT clip;
  } cases[] = {
      // 1:1, the straight path
      {.w = 704, .h = 576, .source = {0, 0, 704, 576}, .dw = 704, .dh = 576, .clip = {0, 0, 704, 576}},
      // enlarged
      {.w = 704, .h = 576, .source = {0, 0, 704, 576}, .dw = 1000, .dh = 818, .clip = {0, 0, 1000, 818}},
      // reduced
      {.w = 704, .h = 576, .source = {0, 0, 704, 576}, .dw = 500, .dh = 409, .clip = {0, 0, 500, 409}},
      {.w = 704, .h = 576, .source = {0, 0, 704, 576}, .dw = 351, .dh = 287, .clip = {0, 0, 351, 287}},
      // rows alone scaled
      {.w = 704, .h = 576, .source = {0, 0, 704, 576}, .dw = 704, .dh = 288, .clip = {0, 0, 704, 288}},
      // an odd source corner, 1:1
      {.w = 98, .h = 30, .source = {3, 1, 91, 29}, .dw = 88, .dh = 28, .clip = {0, 0, 88, 28}},
      // part of it only
      {.w = 98, .h = 30, .source = {3, 1, 91, 29}, .dw = 88, .dh = 28, .clip = {5, 2, 61, 19}},
      // enlarged, clipped
      {.w = 98, .h = 30, .source = {1, 2, 60, 22}, .dw = 177, .dh = 41, .clip = {7, 3, 170, 40}},
      {.w = 34, .h = 20, .source = {0, 0, 34, 20}, .dw = 2, .dh = 2, .clip = {0, 0, 2, 2}},
      {.w = 34, .h = 20, .source = {0, 0, 34, 20}, .dw = 33, .dh = 1, .clip = {0, 0, 33, 1}},
  };
  for (uint32_t fourcc :
       {kFourCCYuy2, kFourCCYvyu, kFourCCUyvy, kFourCCAyuv, kFourCCYv12, kFourCCI420, kFourCCNv12, kFourCCNv21}) {
    for (const auto& c : cases) {
      // Four bytes a pixel suit AYUV, the largest format; the others use only the front part.
      std::vector<uint8_t> picture(size_t{c.w} * c.h * 4);
      // Differs by format and width, yet is the same in each run, so a failure can be repeated.
      uint32_t seed = fourcc ^ c.dw;
      for (size_t i = 0; i < picture.size(); ++i)
        picture[i] = i < 256 * 4 ? uint8_t(i / 4) : uint8_t((seed = seed * 1103515245 + 12345) >> 16);
      const int64_t sw = c.source.right - c.source.left, sh = c.source.bottom - c.source.top;
      for (uint32_t matrix : {kMatrixBt601, kMatrixBt709}) {
        // The four bytes of the code in memory are its characters in reading order on a
        // little-endian machine.
        SCOPED_TRACE(testing::Message() << std::string(reinterpret_cast<const char*>(&fourcc), 4) << " " << c.w << "x"
                                        << c.h << " onto " << c.dw << "x" << c.dh << " matrix " << matrix);
        // The destination has a frame of two words round the clip, which must stay.
        const int32_t cw = c.clip.right - c.clip.left, ch = c.clip.bottom - c.clip.top, stride = cw + 4;
        std::vector<uint32_t> out(size_t(stride) * (ch + 4), 0xA5A5A5A5u);
        // The output pointer stands for the clip's top left corner, not the destination's: two
        // rows down and two words in, inside the frame.
        ASSERT_TRUE(ConvertYuvToBgrxScaled(fourcc, picture.data(), c.w, c.h, matrix, c.source, c.dw, c.dh, c.clip,
                                           &out[2 * stride + 2], stride));
        int bad = 0;
        // Starts at -2 and ends two past the clip, so the frame is compared along with the
        // picture.
        for (int32_t y = -2; y < ch + 2; ++y)
          for (int32_t x = -2; x < cw + 2; ++x) {
            const uint32_t got = out[size_t(y + 2) * stride + x + 2];
            // Words of the frame must keep the marker; only those inside the clip get another
            // expected value.
            uint32_t want = 0xA5A5A5A5u;
            if (x >= 0 && y >= 0 && x < cw && y < ch) {
              const int dx = c.clip.left + x, dy = c.clip.top + y;
              // For source {1, 2, 60, 22} onto 177x41, the clip's first column is dx = 7: 15 x 59
              // / 354 = 2, so sx = 1 + 2 = 3. Its first row is dy = 3: 7 x 20 / 82 = 1, so sy = 2
              // + 1 = 3.
              const int sx = int(c.source.left + (2 * int64_t{dx} + 1) * sw / (2 * int64_t{c.dw}));
              const int sy = int(c.source.top + (2 * int64_t{dy} + 1) * sh / (2 * int64_t{c.dh}));
              const Samples p = PlainSamples(fourcc, picture, c.w, c.h, sx, sy);
              const Bgr e = matrix == kMatrixBt601 ? YuvToRgbBt601(p.y, p.u, p.v) : YuvToRgbBt709(p.y, p.u, p.v);
              // The whole word is compared, so the top byte must be 0 as well.
              want = uint32_t{e.b} | uint32_t{e.g} << 8 | uint32_t{e.r} << 16;
            }
            // Differences are all counted, but only three are printed, to keep a broken case
            // readable.
            if (got != want && bad++ < 3)
              ADD_FAILURE() << "at " << x << "," << y << ": " << std::hex << got << " not " << want;
          }
        // Stops at the first combination that fails; TearDown still runs and resets the width
        // limit.
        ASSERT_EQ(bad, 0);
      }
    }
  }
}

// Each vector width the processor has, and none.
INSTANTIATE_TEST_SUITE_P(Widths, BgrxScaled, testing::Values("avx512", "avx2", "none"));

TEST(ConvertYuvToBgrxScaled, RefusesWhatTheConverterRefusesAndRectanglesOutside) {
  // Larger than any case below needs, so refusals rest on the arguments and not on the buffer.
  std::vector<uint8_t> picture(64 * 64 * 4, 128);
  std::vector<uint32_t> out(64 * 64, 0x5A5A5A5Au);
  const RECT whole{0, 0, 32, 16};
  // A refusal returns false and must leave the output untouched. The unknown matrix is the
  // exception: it returns true and also writes nothing, as the unscaled converter does. {4, 4, 4,
  // 8} is empty because its left and right edges coincide.
  const struct {
    uint32_t fourcc;
    uint16_t w, h;
    uint32_t matrix;
    RECT source;
    int32_t dw, dh;
    RECT clip;
    bool result, writes;
  } cases[] = {
      {.fourcc = kFourCCYuy2,
       .w = 32,
       .h = 16,
       .matrix = 0,
       .source = whole,
       .dw = 32,
       .dh = 16,
       .clip = whole,
       .result = true,
       .writes = true},
      // odd 4:2:2 width
      {.fourcc = kFourCCYuy2,
       .w = 33,
       .h = 16,
       .matrix = 0,
       .source = {0, 0, 33, 16},
       .dw = 33,
       .dh = 16,
       .clip = {0, 0, 33, 16},
       .result = false,
       .writes = false},
      // odd 4:2:0 height
      {.fourcc = kFourCCI420,
       .w = 32,
       .h = 15,
       .matrix = 0,
       .source = {0, 0, 32, 15},
       .dw = 32,
       .dh = 15,
       .clip = {0, 0, 32, 15},
       .result = false,
       .writes = false},
      {.fourcc = MakeFourCC("RGB3"),
       .w = 32,
       .h = 16,
       .matrix = 0,
       .source = whole,
       .dw = 32,
       .dh = 16,
       .clip = whole,
       .result = false,
       .writes = false},
      // past the picture
      {.fourcc = kFourCCYuy2,
       .w = 32,
       .h = 16,
       .matrix = 0,
       .source = {0, 0, 33, 16},
       .dw = 32,
       .dh = 16,
       .clip = whole,
       .result = false,
       .writes = false},
      // before it
      {.fourcc = kFourCCYuy2,
       .w = 32,
       .h = 16,
       .matrix = 0,
       .source = {-1, 0, 32, 16},
       .dw = 32,
       .dh = 16,
       .clip = whole,
       .result = false,
       .writes = false},
      // empty
      {.fourcc = kFourCCYuy2,
       .w = 32,
       .h = 16,
       .matrix = 0,
       .source = {4, 4, 4, 8},
       .dw = 32,
       .dh = 16,
       .clip = whole,
       .result = false,
       .writes = false},
      // clip past the destination
      {.fourcc = kFourCCYuy2,
       .w = 32,
       .h = 16,
       .matrix = 0,
       .source = whole,
       .dw = 32,
       .dh = 16,
       .clip = {0, 0, 33, 16},
       .result = false,
       .writes = false},
      {.fourcc = kFourCCYuy2,
       .w = 32,
       .h = 16,
       .matrix = 0,
       .source = whole,
       .dw = 0,
       .dh = 16,
       .clip = {0, 0, 0, 16},
       .result = false,
       .writes = false},
      // an unknown matrix writes nothing
      {.fourcc = kFourCCYuy2,
       .w = 32,
       .h = 16,
       .matrix = 7,
       .source = whole,
       .dw = 32,
       .dh = 16,
       .clip = whole,
       .result = true,
       .writes = false},
  };
  for (const auto& c : cases) {
    // The buffer is shared by the cases, so without this the pixels written by the first would
    // count as writes of the later ones.
    std::fill(out.begin(), out.end(), 0x5A5A5A5Au);
    EXPECT_EQ(ConvertYuvToBgrxScaled(c.fourcc, picture.data(), c.w, c.h, c.matrix, c.source, c.dw, c.dh, c.clip,
                                     out.data(), 64),
              c.result)
        << c.w << "x" << c.h << " source " << c.source.right << " clip " << c.clip.right;
    // Samples of 128 make the word 0x00828282, so no converted pixel can be mistaken for the
    // marker.
    EXPECT_EQ(std::any_of(out.begin(), out.end(), [](uint32_t v) { return v != 0x5A5A5A5Au; }), c.writes);
  }
}

}  // namespace
}  // namespace kq
