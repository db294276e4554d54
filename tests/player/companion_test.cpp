#include "player/companion.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

extern "C" {
#include <libswscale/swscale.h>
}

namespace kq {
namespace {

// A 4x4 planar picture whose chroma is constant over each 2x2 block converts to
// packed form and back without loss.
TEST(CompanionConverters, PlanarToPackedAndBackIsExact) {
  LoadCompanionFunctions(nullptr);  // the module's own code
  const int w = 4, h = 4;
  std::vector<uint8_t> y(w * h), cb(w * h / 4), cr(w * h / 4);
  for (int i = 0; i < w * h; ++i) y[i] = static_cast<uint8_t>(16 + i * 13);
  for (int i = 0; i < w * h / 4; ++i) {
    cb[i] = static_cast<uint8_t>(60 + i * 40);
    cr[i] = static_cast<uint8_t>(200 - i * 30);
  }
  std::vector<uint8_t> yuy2(w * h * 2);
  CompanionYv12ToYuyv(yuy2.data(), w, y.data(), cb.data(), cr.data(), w, w / 2, w, h);
  EXPECT_EQ(yuy2[0], y[0]);
  EXPECT_EQ(yuy2[1], cb[0]);
  EXPECT_EQ(yuy2[2], y[1]);
  EXPECT_EQ(yuy2[3], cr[0]);
  EXPECT_EQ(yuy2[w * 2 * 2 + 5], cb[w / 2 + 1]) << "row 2 takes the second chroma row";

  std::vector<uint8_t> yv12(w * h * 3 / 2);
  uint8_t* dy = yv12.data();
  CompanionYuyvToYv12(dy, dy + w * h, dy + w * h * 5 / 4, yuy2.data(), w, h, w);
  EXPECT_EQ(std::vector<uint8_t>(dy, dy + w * h), y);
  EXPECT_EQ(std::vector<uint8_t>(dy + w * h, dy + w * h * 5 / 4), cr) << "YV12 holds Cr first";
  EXPECT_EQ(std::vector<uint8_t>(dy + w * h * 5 / 4, dy + w * h * 3 / 2), cb);
}

TEST(CompanionConverters, PlanarToRgbHitsTheReferenceColours) {
  LoadCompanionFunctions(nullptr);
  struct Case {
    uint8_t y, cb, cr;
    uint8_t b, g, r;
  } cases[] = {
      {.y = 16, .cb = 128, .cr = 128, .b = 0, .g = 0, .r = 0},         // black
      {.y = 235, .cb = 128, .cr = 128, .b = 255, .g = 255, .r = 255},  // white
      {.y = 81, .cb = 90, .cr = 240, .b = 0, .g = 0, .r = 255},        // BT.601 red
      {.y = 145, .cb = 54, .cr = 34, .b = 0, .g = 255, .r = 0},        // green
      {.y = 41, .cb = 240, .cr = 110, .b = 255, .g = 0, .r = 0},       // blue
  };
  for (const Case& c : cases) {
    uint8_t y[4] = {c.y, c.y, c.y, c.y}, cb = c.cb, cr = c.cr;
    uint8_t out[16];
    CompanionYv12ToRgb32(out, 2, y, &cr, &cb, 2, 1, 2, 2);
    EXPECT_NEAR(out[0], c.b, 2) << int(c.y);
    EXPECT_NEAR(out[1], c.g, 2) << int(c.y);
    EXPECT_NEAR(out[2], c.r, 2) << int(c.y);
    EXPECT_EQ(out[3], 0);
  }
}

}  // namespace
}  // namespace kq

namespace kq {
namespace {

// Planar to packed must give exactly what libswscale's point-sampling conversion gives,
// so pictures look the same whichever of the two a host compares with.
TEST(CompanionConverters, PlanarToPackedEqualsPointSamplingOfLibswscale) {
  LoadCompanionFunctions(nullptr);
  struct Size {
    int w, h;
  };
  // The sizes cameras send, and rows whose last pixels fill only a part of a vector.
  for (const Size s :
       {Size{352, 288}, Size{704, 576}, Size{18, 6}, Size{1920, 1080}, Size{1928, 1082}, Size{1930, 1080}}) {
    const int cw = s.w / 2, ch = s.h / 2;
    // libswscale's vector loops read and write whole vectors past the last pixel of a row
    // that is not a multiple of their width: its planes get room for that.
    constexpr size_t kSlack = 64;
    std::vector<uint8_t> y(size_t(s.w) * s.h + kSlack), cb(size_t(cw) * ch + kSlack), cr(size_t(cw) * ch + kSlack);
    uint32_t seed = 12345;
    auto next = [&seed] { return static_cast<uint8_t>((seed = seed * 1103515245u + 12345u) >> 16); };
    for (auto& v : y) v = next();
    for (auto& v : cb) v = next();
    for (auto& v : cr) v = next();

    std::vector<uint8_t> ours(size_t(s.w) * s.h * 2), theirs(ours.size() + kSlack);
    CompanionYv12ToYuyv(ours.data(), s.w, y.data(), cb.data(), cr.data(), s.w, cw, s.w, s.h);
    // Rows that start off a vector's alignment are written another way: the same bytes.
    std::vector<uint8_t> offset(ours.size() + 1);
    CompanionYv12ToYuyv(offset.data() + 1, s.w, y.data(), cb.data(), cr.data(), s.w, cw, s.w, s.h);
    EXPECT_TRUE(std::equal(ours.begin(), ours.end(), offset.begin() + 1)) << s.w << "x" << s.h;

    SwsContext* sws = sws_getContext(s.w, s.h, AV_PIX_FMT_YUV420P, s.w, s.h, AV_PIX_FMT_YUYV422, SWS_POINT, nullptr,
                                     nullptr, nullptr);
    ASSERT_NE(sws, nullptr);
    const uint8_t* src[3] = {y.data(), cb.data(), cr.data()};
    const int srcStride[3] = {s.w, cw, cw};
    uint8_t* dst[1] = {theirs.data()};
    const int dstStride[1] = {s.w * 2};
    sws_scale(sws, src, srcStride, 0, s.h, dst, dstStride);
    sws_freeContext(sws);
    theirs.resize(ours.size());
    EXPECT_EQ(ours, theirs) << s.w << "x" << s.h;
  }
}

}  // namespace
}  // namespace kq

namespace kq {
namespace {

// Packed to planar, held against the rule written out plainly (luma the even bytes, each
// chroma sample the rounded-up mean of two rows), on sizes that end inside and outside the
// converter's vector steps, odd widths and heights, and a source wider than the picture.
TEST(CompanionConverters, PackedToPlanarFollowsThePlainRule) {
  LoadCompanionFunctions(nullptr);
  struct Size {
    int w, h, stride;
  };
  for (const Size s : {Size{2, 2, 2}, Size{16, 2, 16}, Size{18, 6, 18}, Size{35, 7, 35}, Size{33, 5, 48},
                       Size{352, 288, 352}, Size{1920, 1080, 1920}}) {
    SCOPED_TRACE(::testing::Message() << s.w << "x" << s.h << " stride " << s.stride);
    const size_t row = size_t(s.stride) * 2, cw = size_t(s.w) / 2, ch = size_t(s.h) / 2;
    std::vector<uint8_t> yuy2(row * s.h);
    uint32_t seed = 777;
    for (auto& v : yuy2) v = static_cast<uint8_t>((seed = seed * 1103515245u + 12345u) >> 16);
    std::vector<uint8_t> want(size_t(s.w) * s.h + 2 * cw * ch);
    uint8_t* wy = want.data();
    uint8_t* wcr = wy + size_t(s.w) * s.h;
    uint8_t* wcb = wcr + cw * ch;
    for (size_t y = 0; y < size_t(s.h); ++y)
      for (size_t x = 0; x < size_t(s.w); ++x) wy[y * s.w + x] = yuy2[y * row + 2 * x];
    for (size_t y = 0; y < ch; ++y)
      for (size_t i = 0; i < cw; ++i) {
        const uint8_t* p0 = &yuy2[2 * y * row + 4 * i];
        const uint8_t* p1 = p0 + row;
        wcb[y * cw + i] = static_cast<uint8_t>((p0[1] + p1[1] + 1) / 2);
        wcr[y * cw + i] = static_cast<uint8_t>((p0[3] + p1[3] + 1) / 2);
      }
    std::vector<uint8_t> got(want.size());
    uint8_t* gy = got.data();
    CompanionYuyvToYv12(gy, gy + size_t(s.w) * s.h, gy + size_t(s.w) * s.h + cw * ch, yuy2.data(), s.w, s.h, s.stride);
    EXPECT_TRUE(got == want);
  }
}

}  // namespace
}  // namespace kq
