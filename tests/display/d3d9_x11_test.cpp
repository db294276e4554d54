// The Direct3D 9 renderer on real X windows under a private Xvfb: the pixels are read
// back from the server, where GL put them through an EGL window surface.
#include <gtest/gtest.h>

#include "display/display_manager.h"
#include "display/display_test_util.h"
#include "kqwindow.h"
#include "platform/d3d9/d3d9.h"
#include "window/xvfb.h"

namespace kq {
namespace {

constexpr uint32_t kDirect3D9 = 1;

class D3D9OnX11 : public test::XServerTest {
 protected:
  void SetUp() override {
    // The base class may skip the test, but a skip returns from its own function alone, so this
    // one has to ask before it goes on.
    XServerTest::SetUp();
    if (IsSkipped()) return;
    if (!test::HaveD3D9()) GTEST_SKIP() << "no EGL with OpenGL ES 3 here";
  }

  // A window of its own at the screen's top-left corner, mapped.
  HWND Window(int32_t w, int32_t h) {
    HWND hwnd = KQ_WINDOW_CreateX11(server_->Display().c_str(), "d3d9", w, h, 1);
    // Waits for the window's first paint, so that the first picture is not drawn before the window
    // is on screen.
    if (hwnd) test::PumpUntilPainted(hwnd);
    return hwnd;
  }
  // Shows the picture for good in a manager that asks for Direct3D 9 and GDI.
  CDisplayManager* Show(HWND hwnd, const PictureDescriptor& p, RECT dest = {}, uint32_t flags = DMF_NO_PAINT_HOOK) {
    // The manager returned is the caller's to delete, before the window whose handle the region
    // holds is destroyed. ASSERT cannot be used in a function that returns a value, hence EXPECT
    // followed by a null check.
    DisplayBlock b = test::Region(hwnd);
    b.rcDest = dest;
    CDisplayManager* m = nullptr;
    EXPECT_EQ(CDisplayManager::Create(DMF_D3D9 | DMF_D3D9_SOFTWARE_GL | DMF_GDI | flags, &b, &m), DM_OK);
    if (!m) return nullptr;
    EXPECT_EQ(m->QueuePicture(&p), DM_OK);
    EXPECT_TRUE(m->Flush());
    return m;
  }
  // The screen's `dest` against the reference picture scaled onto it.
  std::string Screen(RECT dest, const std::vector<uint32_t>& ref, int32_t w, int32_t h) {
    // The window sits at the screen's origin, so window and screen coordinates agree and dest
    // serves for both. The row length is sw, the width of the screenshot and not of the window.
    std::vector<uint32_t> px;
    int sw = 0, sh = 0;
    if (!server_->Screenshot(&px, &sw, &sh)) return "no screenshot";
    return test::CompareScaled(px, sw, dest, ref, w, {0, 0, w, h});
  }
};

TEST_F(D3D9OnX11, PicturesOneToOneAndScaledReachTheScreenThroughAWindowSurface) {
  constexpr uint16_t w = 64, h = 48;
  const struct { int32_t ww, wh; } sizes[] = {{64, 48}, {128, 96}, {32, 24}};
  for (uint32_t fourcc : {kFourCCYuy2, kFourCCUyvy, kFourCCYv12, kFourCCNv12}) {
    const std::vector<uint8_t> bytes = test::NoisePicture(fourcc, w, h, fourcc ^ 0x55);
    const std::vector<uint32_t> ref = test::Bt601Pixels(fourcc, w, h, bytes);
    for (auto [ww, wh] : sizes) {
      SCOPED_TRACE(testing::Message() << std::string(reinterpret_cast<const char*>(&fourcc), 4) << " into " << ww << "x"
                                      << wh);
      HWND hwnd = Window(ww, wh);
      ASSERT_NE(hwnd, nullptr);
      const uint64_t before = plat::D3D9StatsForTest().windowSurfacePresents;
      CDisplayManager* m = Show(hwnd, test::Describe(fourcc, w, h, bytes, 100000));
      EXPECT_EQ(KQ_WINDOW_GetRenderer(hwnd, nullptr, 0), int32_t{kDirect3D9});
      // A picture over the whole client area goes out through the EGL window surface, exactly
      // once.
      EXPECT_EQ(plat::D3D9StatsForTest().windowSurfacePresents - before, 1u);
      EXPECT_EQ(Screen({0, 0, ww, wh}, ref, w, h), "");
      delete m;
      KQ_WINDOW_Destroy(hwnd);
    }
  }
}

TEST_F(D3D9OnX11, ADestinationRectangleIsReadBackIntoItsPlace) {
  constexpr uint16_t w = 64, h = 48;
  const std::vector<uint8_t> bytes = test::NoisePicture(kFourCCYuy2, w, h, 77);
  HWND hwnd = Window(100, 80);
  ASSERT_NE(hwnd, nullptr);
  const plat::D3D9Stats s0 = plat::D3D9StatsForTest();
  CDisplayManager* m = Show(hwnd, test::Describe(kFourCCYuy2, w, h, bytes, 100000), {20, 10, 52, 34});
  const plat::D3D9Stats s1 = plat::D3D9StatsForTest();
  EXPECT_EQ(s1.presents - s0.presents, 1u);
  // A destination rectangle takes the other path: it is presented, yet the window surface count
  // stays the same. {20, 10, 52, 34} is 32x24, half the picture each way, and (10, 5) lies outside
  // it.
  EXPECT_EQ(s1.windowSurfacePresents, s0.windowSurfacePresents);
  EXPECT_EQ(Screen({20, 10, 52, 34}, test::Bt601Pixels(kFourCCYuy2, w, h, bytes), w, h), "");
  EXPECT_EQ(server_->ScreenPixel(10, 5), 0u) << "the rest of the window is left alone";
  delete m;
  KQ_WINDOW_Destroy(hwnd);
}

TEST_F(D3D9OnX11, AnUncoveredWindowGetsItsPictureBack) {
  constexpr uint16_t w = 32, h = 24;
  const std::vector<uint8_t> bytes = test::NoisePicture(kFourCCNv12, w, h, 5);
  const std::vector<uint32_t> ref = test::Bt601Pixels(kFourCCNv12, w, h, bytes);
  HWND hwnd = Window(64, 48);
  ASSERT_NE(hwnd, nullptr);
  // Passing 0 in place of DMF_NO_PAINT_HOOK leaves the paint hook on, which the repaint below
  // depends on.
  CDisplayManager* m = Show(hwnd, test::Describe(kFourCCNv12, w, h, bytes, 100000), {}, 0);
  ASSERT_EQ(Screen({0, 0, 64, 48}, ref, w, h), "");
  HWND cover = KQ_WINDOW_CreateX11(server_->Display().c_str(), "cover", 64, 48, 1);
  ASSERT_NE(cover, nullptr);
  // The cover has the window's size and place, so a black pixel shows that the picture is hidden
  // before the cover goes away.
  EXPECT_EQ(server_->ScreenPixel(10, 10), 0u);
  KQ_WINDOW_Destroy(cover);
  // Pumping delivers the exposure to the hook, and Flush then waits for the redraw. A screenshot
  // taken before both could still show the bare window.
  ASSERT_TRUE(test::PumpUntilPainted(hwnd));
  ASSERT_TRUE(m->Flush());
  EXPECT_EQ(Screen({0, 0, 64, 48}, ref, w, h), "");
  delete m;
  KQ_WINDOW_Destroy(hwnd);
}

}  // namespace
}  // namespace kq
