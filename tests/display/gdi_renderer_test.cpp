/*
 * Drives CGdi directly against memory windows and reads the result back from the window and from
 * the region's DC. The fixture ties a 16x8 window to region 0 with a draw and a frame-done
 * callback; a test then sets a picture and renders, in that order. The draw callback notes the
 * first pixel and then overwrites it, so the value noted at the next render tells whether the
 * bitmap was scaled afresh or reused.
 */
#include "display/gdi_renderer.h"

#include <gtest/gtest.h>

#include "display/display_test_util.h"
#include "display/yuv_rgb.h"
#include "platform/window/gdi.h"

namespace kq {
namespace {

TEST(CGdiRules, PitchAndMatrix) {
  // Three bytes a pixel, rounded up to a multiple of four: width 5 takes 15 bytes and gets 16,
  // width 4 takes 12 and stays.
  const std::pair<uint32_t, uint32_t> pitches[] = {{1, 4}, {2, 8}, {4, 12}, {5, 16}, {1920, 5760}};
  for (auto [w, p] : pitches) EXPECT_EQ(CGdi::RgbPitch(w), p) << w;
  // BT.709 needs both 1280 columns and 720 rows; one short in either direction gives BT.601.
  const struct {
    uint32_t w, h, matrix;
  } matrices[] = {
      {1280, 720, kMatrixBt709}, {1920, 1080, kMatrixBt709}, {1279, 720, kMatrixBt601}, {1920, 719, kMatrixBt601}};
  for (const auto& m : matrices) EXPECT_EQ(CGdi::MatrixFor(m.w, m.h), m.matrix) << m.w << "x" << m.h;
}

// Counts draw callbacks and paints a mark through the DC's pixels.
struct DrawLog {
  int calls = 0;
  int frameDone = 0;
  uint32_t firstPixelSeen = 0;
  static void KQ_STDCALL Draw(uint32_t, HDC hdc, uintptr_t user) {
    auto* log = reinterpret_cast<DrawLog*>(user);
    plat::DcPixels px;
    ASSERT_TRUE(plat::GetDCPixels(hdc, &px));
    // Read before the mark is written, or a fresh picture could not be told from a reused bitmap.
    log->firstPixelSeen = reinterpret_cast<uint32_t*>(px.bits)[0];
    reinterpret_cast<uint32_t*>(px.bits)[0] = 0x00ABCDEF;  // the host's overlay
    ++log->calls;
  }
  static void KQ_STDCALL Done(uint32_t, uintptr_t user) { ++reinterpret_cast<DrawLog*>(user)->frameDone; }
};

class GdiRender : public testing::Test {
 protected:
  // Declared before the renderer and so destroyed after it: the window outlives the CGdi that
  // draws to it.
  test::TestWindow win{16, 8};
  CGdi gdi;
  DrawLog log;
  std::vector<uint8_t> red = test::Yuy2Fill(16, 8, 81, 90, 240);
  // Points into the bytes of the vector above, which must therefore be declared first and stay
  // unchanged in size.
  PictureDescriptor picture = test::Describe(kFourCCYuy2, 16, 8, red);
  // BT.601, since 16x8 is far below 1280x720; the colour comes out as blue 0, green 0, red 254,
  // the word 0x00FE0000.
  const uint32_t redPixel = test::Bgrx(YuvToRgbBt601(81, 90, 240));

  void SetUp() override {
    ASSERT_EQ(gdi.Init(), DM_OK);
    DisplayBlock b = test::Region(win);
    b.pfnDrawDC = &DrawLog::Draw;
    b.pDrawDCUser = reinterpret_cast<uintptr_t>(&log);
    b.pfnFrameDone = &DrawLog::Done;
    b.pFrameDoneUser = reinterpret_cast<uintptr_t>(&log);
    ASSERT_EQ(gdi.SetRegion(0, &b), DM_OK);
  }
};

TEST_F(GdiRender, DrawsThePictureAndTheHostOverlay) {
  EXPECT_EQ(gdi.Render(0), DM_E_BAD_FOURCC) << "nothing before the first picture";
  EXPECT_EQ(log.calls, 0);
  ASSERT_EQ(gdi.SetPicture(&picture), DM_OK);
  ASSERT_EQ(gdi.Render(0), DM_OK);
  EXPECT_EQ(log.firstPixelSeen, redPixel) << "the callback's DC holds the scaled picture";
  EXPECT_EQ(test::PixelAt(win, 0, 0), 0x00ABCDEFu) << "what the host drew reaches the window";
  EXPECT_EQ(test::PixelAt(win, 15, 7), redPixel);
  EXPECT_EQ(log.frameDone, 1);
}

TEST_F(GdiRender, RepaintReusesTheRegionBitmap) {
  ASSERT_EQ(gdi.SetPicture(&picture), DM_OK);
  ASSERT_EQ(gdi.Render(0), DM_OK);
  HDC first = gdi.MemDC(0);
  ASSERT_EQ(gdi.Render(0), DM_OK);
  EXPECT_EQ(gdi.MemDC(0), first);
  // The mark left by the first callback is still in the bitmap, so nothing was drawn over it
  // between the two renders.
  EXPECT_EQ(log.firstPixelSeen, 0x00ABCDEFu) << "a repaint neither converts nor scales again";

  // A new picture of the same size keeps the DC but scales again.
  std::vector<uint8_t> black = test::Yuy2Fill(16, 8, 16, 128, 128);
  PictureDescriptor next = test::Describe(kFourCCYuy2, 16, 8, black);
  ASSERT_EQ(gdi.SetPicture(&next), DM_OK);
  EXPECT_FALSE(gdi.Converted());
  ASSERT_EQ(gdi.Render(0), DM_OK);
  EXPECT_EQ(gdi.MemDC(0), first);
  // Luma 16 with neutral chroma is black, word 0; the old mark is gone, which proves the bitmap
  // was filled again.
  EXPECT_EQ(log.firstPixelSeen, 0u);
  EXPECT_EQ(test::PixelAt(win, 5, 5), 0u);
}

TEST_F(GdiRender, LargerWindowRemakesTheBitmapAtTheNewSize) {
  ASSERT_EQ(gdi.SetPicture(&picture), DM_OK);
  ASSERT_EQ(gdi.Render(0), DM_OK);
  plat::SetClientSize(win, 32, 16);
  ASSERT_EQ(gdi.Render(0), DM_OK);
  plat::DcPixels px;
  ASSERT_TRUE(plat::GetDCPixels(gdi.MemDC(0), &px));
  EXPECT_EQ(px.width, 32);
  EXPECT_EQ(px.height, 16);
  EXPECT_EQ(test::PixelAt(win, 31, 15), redPixel) << "scaled to the new client area";
}

TEST_F(GdiRender, SourceRectangleIsScaledIntoTheRegion) {
  // Left half red, right half black: a source of the right half fills the window black.
  std::vector<uint8_t> halves = test::Yuy2Fill(16, 8, 81, 90, 240);
  for (size_t row = 0; row < 8; ++row)
    for (size_t x = 8; x < 16; x += 2) {
      // A row is 16 x 2 = 32 bytes and a pair of pixels takes four, Y U Y V; bytes 0 and 2 become
      // black luma, 1 and 3 neutral chroma.
      uint8_t* g = &halves[row * 32 + x * 2];
      g[0] = g[2] = 16, g[1] = g[3] = 128;
    }
  PictureDescriptor p = test::Describe(kFourCCYuy2, 16, 8, halves);
  // This block has no callbacks, so no overlay mark lands on pixel (0, 0), which must be black.
  DisplayBlock b = test::Region(win);
  b.rcSource = RECT{8, 0, 15, 7};
  ASSERT_EQ(gdi.SetRegion(0, &b), DM_OK);
  ASSERT_EQ(gdi.SetPicture(&p), DM_OK);
  ASSERT_EQ(gdi.Render(0), DM_OK);
  EXPECT_EQ(test::PixelAt(win, 0, 0), 0u);
  EXPECT_EQ(test::PixelAt(win, 15, 7), 0u);
}

TEST_F(GdiRender, RefusedConversionDrawsNothing) {
  // 15 x 8 x 2 bytes satisfy the descriptor test, but the converter refuses an odd YUY2 width, so
  // the failure appears in Render and not in SetPicture.
  std::vector<uint8_t> odd(15 * 8 * 2, 128);
  PictureDescriptor p = test::Describe(kFourCCYuy2, 15, 8, odd);
  ASSERT_EQ(gdi.SetPicture(&p), DM_OK);
  EXPECT_EQ(gdi.Render(0), DM_E_FAIL);
  EXPECT_EQ(gdi.Render(0), DM_E_FAIL) << "tried again, refused again";
  EXPECT_EQ(log.calls, 0);
  EXPECT_EQ(test::PixelAt(win, 0, 0), 0u);
}

TEST_F(GdiRender, HiddenOrDestroyedWindowCostsNothing) {
  ASSERT_EQ(gdi.SetPicture(&picture), DM_OK);
  ASSERT_EQ(gdi.Render(0), DM_OK);
  HDC dc = gdi.MemDC(0);
  plat::ShowWindow(win, false);
  EXPECT_EQ(gdi.Render(0), DM_S_WINDOW_HIDDEN);
  EXPECT_EQ(gdi.MemDC(0), dc) << "the region's DC is kept";
  plat::DestroyWindow(win);
  EXPECT_EQ(gdi.Render(0), DM_S_WINDOW_GONE);
  // Only the first, visible render reached the callback.
  EXPECT_EQ(log.calls, 1);
}

TEST(CGdiRelease, FreesEveryGdiObject) {
  // Counted relative to the start, so objects alive from elsewhere do not matter.
  const int before = plat::GdiObjectsAlive();
  {
    test::TestWindow win(8, 8);
    std::vector<uint8_t> bytes = test::Yuy2Fill(8, 8, 100, 128, 128);
    PictureDescriptor p = test::Describe(kFourCCYuy2, 8, 8, bytes);
    CGdi gdi;
    gdi.Init();
    DisplayBlock b = test::Region(win);
    for (uint32_t r = 0; r < 4; ++r) gdi.SetRegion(r, &b);
    gdi.SetPicture(&p);
    for (uint32_t r = 0; r < 4; ++r) ASSERT_EQ(gdi.Render(r), DM_OK);
    // Eight objects for four regions, although all of them show the same window.
    EXPECT_EQ(plat::GdiObjectsAlive(), before + 8);
  }
  // The block above has ended, so the destructor of the CGdi has run.
  EXPECT_EQ(plat::GdiObjectsAlive(), before);
}

}  // namespace
}  // namespace kq
