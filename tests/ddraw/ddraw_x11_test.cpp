// DirectDraw into real X windows under a private Xvfb: the pictures are read back from
// the server's screen.
#include <gtest/gtest.h>

#include <memory>

#include "ddraw/ddraw_test_util.h"
#include "display/display_manager.h"
#include "kqwindow.h"
#include "platform/sync.h"
#include "window/xvfb.h"

namespace kq {
namespace {

using test::Image;

// Shows noise pictures through the display manager in windows on a private X server and compares
// the server's screenshot with the converted and scaled picture that the test helpers compute. The
// fixture resets the display layer around each test and takes Direct3D 9 away, so a manager asked
// for every renderer is expected to draw with DirectDraw. Each test opens its windows, shows a
// picture, reads the screen while the manager is alive, and drops the manager before destroying
// its window.
class DDrawX11 : public test::XServerTest {
 protected:
  void SetUp() override {
    XServerTest::SetUp();
    test::ResetDisplayLayer();
    test::WithoutDirect3D9();
  }
  void TearDown() override { test::ResetDisplayLayer(); }
  HWND Window(int32_t w, int32_t h) {
    HWND win = KQ_WINDOW_CreateX11(server_->Display().c_str(), "video", w, h, 1);
    EXPECT_NE(win, nullptr);
    // A screenshot taken before the window is mapped would not contain it. EXPECT does not stop
    // the function, so a failed creation still reaches the caller as null.
    if (win) test::PumpUntilPainted(win);  // mapped
    return win;
  }
  Image Screen(int32_t x, int32_t y, int32_t w, int32_t h) {
    Image all;
    EXPECT_TRUE(server_->Screenshot(&all.px, &all.width, &all.height));
    return all.px.empty() ? Image{} : test::Crop(all, x, y, w, h);
  }
  // A manager asked for every renderer, showing the picture in the regions for good.
  std::unique_ptr<CDisplayManager> Show(const std::vector<DisplayBlock>& regions, const PictureDescriptor& p) {
    CDisplayManager* m = nullptr;
    EXPECT_EQ(CDisplayManager::Create(DMF_D3D9 | DMF_DDRAW7 | DMF_GDI | DMF_NO_PAINT_HOOK, &regions[0], &m), DM_OK);
    // Ownership is taken before the null check and the later expectations, so the manager is freed
    // on whichever path the caller leaves.
    std::unique_ptr<CDisplayManager> owner(m);
    if (!m) return owner;
    // Region 0 was already given to Create, so the loop starts at 1 and the list must hold at
    // least one region.
    for (uint32_t r = 1; r < regions.size(); ++r) EXPECT_EQ(m->SetRegion(r, &regions[r]), DM_OK);
    EXPECT_EQ(m->QueuePicture(&p), DM_OK);
    EXPECT_TRUE(m->Flush());
    return owner;
  }
};

TEST_F(DDrawX11, PicturesReachTheScreenConvertedAndScaled) {
  constexpr uint16_t w = 40, h = 30;
  for (uint32_t fourcc : {kFourCCYuy2, kFourCCUyvy, kFourCCYv12, kFourCCNv12}) {
    const std::vector<uint8_t> bytes = test::NoisePicture(fourcc, w, h, fourcc);
    const Image converted = test::Converted(fourcc, w, h, bytes);
    const PictureDescriptor p = test::Describe(fourcc, w, h, bytes, 100000);
    // The 40x30 picture is shown at its own size, doubled and halved, which covers the unscaled,
    // enlarging and shrinking cases for each format.
    for (const auto& [ww, wh] : {std::pair{40, 30}, std::pair{80, 60}, std::pair{20, 15}}) {
      HWND win = Window(ww, wh);
      ASSERT_NE(win, nullptr);
      auto m = Show({test::Region(win)}, p);
      EXPECT_EQ(test::DrawnBy(win), test::kDrawnByDDraw);
      EXPECT_EQ(test::Mismatches(Screen(0, 0, ww, wh), test::Scaled(converted, RECT{0, 0, w, h}, ww, wh)), 0u)
          << std::string(reinterpret_cast<const char*>(&fourcc), 4) << " into " << ww << "x" << wh;
      m.reset();
      KQ_WINDOW_Destroy(win);
    }
  }
}

TEST_F(DDrawX11, TwoRegionsOfOneWindowAndTwoWindowsOnTwoMonitors) {
  constexpr uint16_t w = 32, h = 16;
  const std::vector<uint8_t> bytes = test::NoisePicture(kFourCCYuy2, w, h, 3);
  const Image converted = test::Converted(kFourCCYuy2, w, h, bytes);
  const PictureDescriptor p = test::Describe(kFourCCYuy2, w, h, bytes, 100000);

  // One window, its left half showing the picture's left half, its right half the whole.
  HWND win = Window(64, 16);
  ASSERT_NE(win, nullptr);
  DisplayBlock left = test::Region(win), right = test::Region(win);
  // 16x15 source pixels fill 32x16 on screen: columns double and 15 rows become 16. The right
  // region is 32x16 like the picture, so it is compared with the unscaled conversion.
  left.rcSource = RECT{0, 0, 16, 15};
  left.rcDest = RECT{0, 0, 32, 16};
  right.rcDest = RECT{32, 0, 64, 16};
  auto m = Show({left, right}, p);
  EXPECT_EQ(test::Mismatches(Screen(0, 0, 32, 16), test::Scaled(converted, left.rcSource, 32, 16)), 0u);
  EXPECT_EQ(test::Mismatches(Screen(32, 0, 32, 16), converted), 0u);
  m.reset();
  KQ_WINDOW_Destroy(win);

  // Two windows, the smaller on top of the larger on the server; on the layer's desktop
  // the smaller is on a second monitor, drawn by that monitor's own device.
  plat::SetMonitorsForTest({RECT{0, 0, 160, 240}, RECT{160, 0, 320, 240}});
  HWND below = Window(64, 32), above = Window(32, 16);
  ASSERT_TRUE(below && above);
  // x = 200 falls in the second monitor's range of 160 to 320. On the server the window stays at
  // the origin, so its picture is still read back at 0,0 below.
  plat::SetWindowPos(above, 200, 0);
  std::vector<uint8_t> other = test::NoisePicture(kFourCCYuy2, w, h, 4);
  auto m1 = Show({test::Region(below)}, p);
  auto m2 = Show({test::Region(above)}, test::Describe(kFourCCYuy2, w, h, other, 100000));
  EXPECT_EQ(test::DrawnBy(above), test::kDrawnByDDraw);
  const Image belowShown = test::Scaled(converted, RECT{0, 0, w, h}, 64, 32);
  EXPECT_EQ(test::Mismatches(Screen(0, 0, 32, 16), test::Converted(kFourCCYuy2, w, h, other)), 0u);
  // The upper window hides only the top left 32x16 of the 64x32 one, so the quarter starting at
  // 32,16 must still show the first picture.
  EXPECT_EQ(test::Mismatches(Screen(32, 16, 32, 16), test::Crop(belowShown, 32, 16, 32, 16)), 0u)
      << "the window below keeps its picture where it is not covered";
  m1.reset();
  m2.reset();
  KQ_WINDOW_Destroy(above);
  KQ_WINDOW_Destroy(below);
}

}  // namespace
}  // namespace kq
