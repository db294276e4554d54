// One scaling rule for the three renderers: a picture with single-pixel markers shown
// through Direct3D 9, DirectDraw 7 and GDI, at its own size, enlarged and reduced, gives
// the same pixels in each, and they are the pixels of the rule written out here: each
// destination pixel shows the source pixel under its centre. A fall-back from one
// renderer to another during play therefore moves nothing.
#include <gtest/gtest.h>

#include <memory>

#include "display/ddraw_renderer.h"
#include "display/display_manager.h"
#include "display/display_test_util.h"
#include "platform/ddraw/ddraw.h"

namespace kq {
namespace {

constexpr uint16_t kW = 704, kH = 576;
constexpr uint8_t kBackground = 100;

// The rule, written out: destination index d of n shows source index
// floor((d + 1/2) * s / n) of s.
int32_t UnderCentre(int32_t d, int32_t s, int32_t n) { return int32_t((2 * int64_t{d} + 1) * s / (2 * int64_t{n})); }

// Luma markers on a grey picture with neutral chroma (so that the two pixels of a YUY2
// pair may differ): the picture's edges and corners, and a grid of lone pixels whose
// brightness tells them apart.
std::vector<uint8_t> MarkedPicture() {
  std::vector<uint8_t> p = test::Yuy2Fill(kW, kH, kBackground, 128, 128);
  auto mark = [&](int32_t x, int32_t y, uint8_t luma) { p[(size_t(y) * kW + x) * 2] = luma; };
  for (int32_t x = 0; x < kW; ++x) {
    mark(x, 0, 235);
    mark(x, kH - 1, 16);
  }
  for (int32_t y = 0; y < kH; ++y) {
    mark(0, y, 200);
    mark(kW - 1, y, 40);
  }
  int n = 0;
  for (int32_t y = 3; y < kH - 1; y += 7)
    for (int32_t x = 2 + (y % 3); x < kW - 1; x += 5) mark(x, y, uint8_t(20 + (n++ * 37) % 210));
  return p;
}

std::vector<uint32_t> Expected(const std::vector<uint8_t>& picture, int32_t w, int32_t h) {
  std::vector<uint32_t> out(size_t(w) * h);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      const uint8_t luma = picture[(size_t(UnderCentre(y, kH, h)) * kW + UnderCentre(x, kW, w)) * 2];
      out[size_t(y) * w + x] = test::Bgrx(YuvToRgbBt601(luma, 128, 128));
    }
  return out;
}

TEST(ScalingRule, EveryRendererShowsTheSamePixelsAtEverySize) {
  RegisterDDrawConverter();
  plat::DDrawResetForTest();
  plat::SetD3D9FaultsForTest({});
  const std::vector<uint8_t> picture = MarkedPicture();
  const PictureDescriptor p = test::Describe(kFourCCYuy2, kW, kH, picture, 100000);
  const struct {
    const char* name;
    uint32_t flags;
    uint32_t id;
  } renderers[] = {
      {"Direct3D 9", DMF_D3D9 | DMF_D3D9_SOFTWARE_GL, 1},
      {"DirectDraw 7", DMF_DDRAW7, 2},
      {"GDI", DMF_GDI, 3},
  };
  const struct { int32_t w, h; } sizes[] = {{704, 576}, {1000, 818}, {500, 409}, {351, 287}};
  const bool d3d9 = test::HaveD3D9();
  for (const auto& size : sizes) {
    const std::vector<uint32_t> want = Expected(picture, size.w, size.h);
    for (const auto& r : renderers) {
      if (r.id == 1 && !d3d9) continue;  // no OpenGL ES 3 here
      SCOPED_TRACE(testing::Message() << r.name << " at " << size.w << "x" << size.h);
      test::TestWindow win(size.w, size.h);
      const DisplayBlock b = test::Region(win);
      CDisplayManager* m = nullptr;
      ASSERT_EQ(CDisplayManager::Create(r.flags | DMF_NO_PAINT_HOOK, &b, &m), DM_OK);
      std::unique_ptr<CDisplayManager> owner(m);
      ASSERT_EQ(m->QueuePicture(&p), DM_OK);
      ASSERT_TRUE(m->Flush());
      ASSERT_EQ(plat::GetWindowRenderer(win, nullptr), r.id);
      EXPECT_EQ(test::CompareScaled(test::WindowPixels(win), size.w, {0, 0, size.w, size.h}, want, size.w,
                                    {0, 0, size.w, size.h}, 0),
                "");
    }
  }
}

// The rule itself, at the sizes where a rule taken at the top-left corner would differ.
TEST(ScalingRule, TheSourcePixelUnderEachDestinationPixelsCentre) {
  const struct {
    int64_t start, srcLen, dstLen, i, source;
  } cases[] = {
      {0, 704, 704, 703, 703},                                                 // 1:1 is the identity
      {0, 704, 500, 0, 0},     {0, 704, 500, 1, 2},  {0, 704, 500, 499, 703},  // the last pixel is kept
      {0, 704, 1000, 0, 0},    {0, 704, 1000, 2, 1}, {0, 704, 1000, 999, 703},
      {10, 4, 2, 0, 11},       {10, 4, 2, 1, 13},  // from a source rectangle's left edge
      {0, 3, 2, 0, 0},         {0, 3, 2, 1, 2},    // mirrored ends of a reduction
  };
  for (const auto& c : cases)
    EXPECT_EQ(plat::NearestSource(c.start, c.i, c.srcLen, c.dstLen), c.source)
        << c.srcLen << " onto " << c.dstLen << ", pixel " << c.i;
}

}  // namespace
}  // namespace kq
