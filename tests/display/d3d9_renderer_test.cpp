// The Direct3D 9 renderer on memory windows: what the GL shader path puts in the
// window, what it copies and stretches per picture, and the device's life.
#include "display/d3d9_renderer.h"

#include <gtest/gtest.h>

#include "display/display_test_util.h"
#include "platform/d3d9/d3d9.h"
#include "platform/window/gdi.h"

namespace kq {
namespace {

// Calls the renderer directly, without a manager, so the tests see its own result codes and no
// other renderer can step in for a failed one.
class D3D9 : public testing::Test {
 protected:
  void SetUp() override {
    plat::SetD3D9FaultsForTest({});
    if (!test::HaveD3D9()) GTEST_SKIP() << "no EGL with OpenGL ES 3 here";
  }
  void TearDown() override {
    plat::SetD3D9FaultsForTest({});
    plat::SetMonitorsForTest({});
  }

  // Shows a picture in a region of the window through a renderer of its own.
  int32_t Show(CDirect3D9& r, HWND hwnd, const PictureDescriptor& picture, RECT source = {}, RECT dest = {}) {
    // Init runs just when no adapters are listed yet, so a renderer that is already set up can be
    // passed in. A non-zero result stops the sequence and is handed on. Empty source and
    // destination rectangles stand for the whole picture and the whole client area.
    if (r.Adapters().empty() && r.Init() != DM_OK) return DM_E_FAIL;
    DisplayBlock b = test::Region(hwnd);
    b.rcSource = source;
    b.rcDest = dest;
    if (int32_t rc = r.SetRegion(0, &b)) return rc;
    if (int32_t rc = r.SetPicture(&picture)) return rc;
    return r.Render(0);
  }
};

TEST_F(D3D9, EveryFourCCShowsItsBt601ConversionOneToOne) {
  constexpr uint16_t w = 64, h = 48;
  for (uint32_t fourcc :
       {kFourCCYuy2, kFourCCUyvy, kFourCCYvyu, kFourCCAyuv, kFourCCYv12, kFourCCI420, kFourCCNv12, kFourCCNv21}) {
    SCOPED_TRACE(std::string(reinterpret_cast<const char*>(&fourcc), 4));
    test::TestWindow win(w, h);
    const std::vector<uint8_t> bytes = test::NoisePicture(fourcc, w, h, fourcc);
    CDirect3D9 r(test::kSoftwareGlToo);
    ASSERT_EQ(Show(r, win, test::Describe(fourcc, w, h, bytes)), DM_OK);
    EXPECT_EQ(test::CompareScaled(test::WindowPixels(win), w, {0, 0, w, h}, test::Bt601Pixels(fourcc, w, h, bytes), w,
                                  {0, 0, w, h}, 0),
              "");
  }
}

TEST_F(D3D9, ScalingTakesTheNearestPixel) {
  constexpr uint16_t w = 64, h = 48;
  // Twice the size, half of it, and an uneven 100x30 that enlarges the width by 1.5625 and shrinks
  // the height to 0.625. At 128 wide, window column 5 shows source column 2; in a noise picture a
  // blend of neighbours or a shift by one pixel becomes visible.
  const struct { int32_t ww, wh; } windows[] = {{128, 96}, {32, 24}, {100, 30}};
  for (uint32_t fourcc : {kFourCCYuy2, kFourCCNv12}) {
    const std::vector<uint8_t> bytes = test::NoisePicture(fourcc, w, h, 7);
    const std::vector<uint32_t> ref = test::Bt601Pixels(fourcc, w, h, bytes);
    for (auto [ww, wh] : windows) {
      SCOPED_TRACE(testing::Message() << ww << "x" << wh);
      test::TestWindow win(ww, wh);
      CDirect3D9 r(test::kSoftwareGlToo);
      ASSERT_EQ(Show(r, win, test::Describe(fourcc, w, h, bytes)), DM_OK);
      EXPECT_EQ(test::CompareScaled(test::WindowPixels(win), ww, {0, 0, ww, wh}, ref, w, {0, 0, w, h}), "");
    }
  }
}

TEST_F(D3D9, OddSourceCoordinatesAreRaisedToEvenOnes) {
  constexpr uint16_t w = 176, h = 100;
  const std::vector<uint8_t> bytes = test::NoisePicture(kFourCCYuy2, w, h, 3);
  const std::vector<uint32_t> ref = test::Bt601Pixels(kFourCCYuy2, w, h, bytes);
  // All four edges go up, not just the left and top: {1, 1, 175, 99} becomes {2, 2, 176, 100},
  // still 174 by 98 and still inside the 176 by 100 picture. The window takes the size of the
  // raised rectangle, so the comparison has no scaling in it.
  const struct {
    RECT given, used;
  } cases[] = {
      {{1, 1, 175, 99}, {2, 2, 176, 100}},
      {{0, 0, 176, 100}, {0, 0, 176, 100}},  // the whole picture as it is
      {{10, 20, 60, 70}, {10, 20, 60, 70}},
  };
  for (const auto& c : cases) {
    const int32_t cw = c.used.right - c.used.left, ch = c.used.bottom - c.used.top;
    SCOPED_TRACE(testing::Message() << c.given.left << "," << c.given.top << "," << c.given.right << ","
                                    << c.given.bottom);
    test::TestWindow win(cw, ch);
    CDirect3D9 r(test::kSoftwareGlToo);
    ASSERT_EQ(Show(r, win, test::Describe(kFourCCYuy2, w, h, bytes), c.given), DM_OK);
    EXPECT_EQ(test::CompareScaled(test::WindowPixels(win), cw, {0, 0, cw, ch}, ref, w, c.used), "");
  }
}

TEST_F(D3D9, ClientAreaUsesDiscardAndADestinationRectangleACopyChainOfItsSize) {
  constexpr uint16_t w = 64, h = 48;
  const std::vector<uint8_t> bytes = test::NoisePicture(kFourCCUyvy, w, h, 11);
  const std::vector<uint32_t> ref = test::Bt601Pixels(kFourCCUyvy, w, h, bytes);
  // Without a destination rectangle the back buffer has the client area's size, 80x60. With one it
  // has that rectangle's size, 42 - 10 = 32 by 29 - 5 = 24, and needs COPY, the swap effect under
  // which Present accepts a destination rectangle.
  const struct {
    RECT dest, shown;
    uint32_t swapEffect, width, height;
  } cases[] = {
      {{}, {0, 0, 80, 60}, plat::D3DSWAPEFFECT_DISCARD, 80, 60},
      {{10, 5, 42, 29}, {10, 5, 42, 29}, plat::D3DSWAPEFFECT_COPY, 32, 24},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.swapEffect);
    test::TestWindow win(80, 60);
    CDirect3D9 r(test::kSoftwareGlToo);
    ASSERT_EQ(Show(r, win, test::Describe(kFourCCUyvy, w, h, bytes), {}, c.dest), DM_OK);
    plat::D3DPRESENT_PARAMETERS pp{};
    ASSERT_EQ(r.Adapters().front().pSwapChain[0]->GetPresentParameters(&pp), 0);
    EXPECT_EQ(pp.SwapEffect, c.swapEffect);
    EXPECT_EQ(pp.BackBufferWidth, c.width);
    EXPECT_EQ(pp.BackBufferHeight, c.height);
    const std::vector<uint32_t> px = test::WindowPixels(win);
    EXPECT_EQ(test::CompareScaled(px, 80, c.shown, ref, w, {0, 0, w, h}), "");
    int drawnOutside = 0;
    // PtInRect counts the right and bottom edges as outside, so in the second case x = 42 or y =
    // 29 already has to be black.
    for (int32_t y = 0; y < 60; ++y)
      for (int32_t x = 0; x < 80; ++x)
        drawnOutside += !plat::PtInRect(&c.shown, plat::POINT{x, y}) && px[size_t(y) * 80 + x] != 0;
    EXPECT_EQ(drawnOutside, 0) << "the rest of the window stays black";
  }
}

// Paints a mark through the DC's pixels, as a host's overlay would.
struct Overlay {
  // The count goes up just for draws whose pixels could be reached. The value in seen is pixel 0
  // from before the mark, which tells a fresh stretch from a back buffer that still holds the last
  // overlay.
  int calls = 0;
  uint32_t seen = 0;
  static void KQ_STDCALL Draw(uint32_t, HDC hdc, uintptr_t user) {
    auto* o = reinterpret_cast<Overlay*>(user);
    plat::DcPixels px{};
    if (!plat::GetDCPixels(hdc, &px)) return;
    o->seen = reinterpret_cast<uint32_t*>(px.bits)[0];
    reinterpret_cast<uint32_t*>(px.bits)[0] = 0x00ABCDEF;
    ++o->calls;
  }
};

TEST_F(D3D9, OneCopyPerPictureAndAdapterAndOneStretchPerRegion) {
  constexpr uint16_t w = 32, h = 16;
  test::TestWindow a(32, 16), b(64, 32);
  std::vector<uint8_t> first = test::NoisePicture(kFourCCYuy2, w, h, 1),
                       second = test::NoisePicture(kFourCCYuy2, w, h, 2);
  Overlay overlay;
  CDirect3D9 r(test::kSoftwareGlToo);
  ASSERT_EQ(r.Init(), DM_OK);
  DisplayBlock ra = test::Region(a), rb = test::Region(b);
  ra.pfnDrawDC = &Overlay::Draw;
  ra.pDrawDCUser = reinterpret_cast<uintptr_t>(&overlay);
  ASSERT_EQ(r.SetRegion(0, &ra), DM_OK);
  ASSERT_EQ(r.SetRegion(1, &rb), DM_OK);
  PictureDescriptor p1 = test::Describe(kFourCCYuy2, w, h, first), p2 = test::Describe(kFourCCYuy2, w, h, second);
  // This first round makes the surface and the swap chains, so that the counters taken afterwards
  // measure a change of picture alone.
  ASSERT_EQ(r.SetPicture(&p1), DM_OK);
  ASSERT_EQ(r.Render(0), DM_OK);
  ASSERT_EQ(r.Render(1), DM_OK);

  // A new picture of the same format: the surface both regions share is filled once.
  const plat::D3D9Stats s0 = plat::D3D9StatsForTest();
  ASSERT_EQ(r.SetPicture(&p2), DM_OK);
  ASSERT_EQ(r.Render(0), DM_OK);
  ASSERT_EQ(r.Render(1), DM_OK);
  const plat::D3D9Stats s1 = plat::D3D9StatsForTest();
  // Both windows lie on one adapter and share its surface: one upload for the picture, then a
  // stretch and a present for each of the two regions.
  EXPECT_EQ(s1.uploads - s0.uploads, 1u);
  EXPECT_EQ(s1.stretches - s0.stretches, 2u);
  EXPECT_EQ(s1.presents - s0.presents, 2u);
  EXPECT_EQ(r.Adapters().size(), 1u);
  const std::vector<uint32_t> ref = test::Bt601Pixels(kFourCCYuy2, w, h, second);
  EXPECT_EQ(overlay.seen, ref[0]) << "the callback draws on the scaled picture";
  EXPECT_EQ(test::PixelAt(a, 0, 0), 0x00ABCDEFu) << "what the host drew reaches the window";
  EXPECT_EQ(test::CompareScaled(test::WindowPixels(b), 64, {0, 0, 64, 32}, ref, w, {0, 0, w, h}), "");

  // A repaint copies and stretches nothing; the callback draws again and it is shown.
  ASSERT_EQ(r.Render(0), DM_OK);
  const plat::D3D9Stats s2 = plat::D3D9StatsForTest();
  EXPECT_EQ(s2.uploads, s1.uploads);
  EXPECT_EQ(s2.stretches, s1.stretches);
  EXPECT_EQ(s2.presents - s1.presents, 1u);
  // Region 0 was rendered for the first picture, for the second and for the repaint; region 1 has
  // no callback and adds nothing.
  EXPECT_EQ(overlay.calls, 3);
  EXPECT_EQ(overlay.seen, 0x00ABCDEFu) << "the back buffer keeps what the host drew";
}

TEST_F(D3D9, TwoMonitorsUseTwoDevicesAndAMovedWindowGetsItsNewAdapter) {
  // The monitors must be set before Init, which makes one adapter record for each. Further down, x
  // = 2000 puts the right window on the second.
  plat::SetMonitorsForTest({{0, 0, 1920, 1080}, {1920, 0, 3840, 1080}});
  constexpr uint16_t w = 32, h = 16;
  const std::vector<uint8_t> bytes = test::NoisePicture(kFourCCI420, w, h, 5);
  const std::vector<uint32_t> ref = test::Bt601Pixels(kFourCCI420, w, h, bytes);
  test::TestWindow left(32, 16), right(32, 16);
  plat::SetWindowPos(right, 2000, 100);
  // Other devices may be alive already, so their count serves as the base. The inner block ends
  // the renderer's life before the last check compares against it.
  const uint64_t alive = plat::D3D9StatsForTest().devicesAlive;
  {
    CDirect3D9 r(test::kSoftwareGlToo);
    ASSERT_EQ(r.Init(), DM_OK);
    ASSERT_EQ(r.Adapters().size(), 2u);
    DisplayBlock bl = test::Region(left), br = test::Region(right);
    ASSERT_EQ(r.SetRegion(0, &bl), DM_OK);
    ASSERT_EQ(r.SetRegion(1, &br), DM_OK);
    PictureDescriptor p = test::Describe(kFourCCI420, w, h, bytes);
    ASSERT_EQ(r.SetPicture(&p), DM_OK);
    ASSERT_EQ(r.Render(0), DM_OK);
    ASSERT_EQ(r.Render(1), DM_OK);
    EXPECT_EQ(plat::D3D9StatsForTest().devicesAlive - alive, 2u);
    EXPECT_NE(r.Adapters().front().pDevice, r.Adapters().back().pDevice);
    for (HWND hwnd : {left.hwnd, right.hwnd})
      EXPECT_EQ(test::CompareScaled(test::WindowPixels(hwnd), 32, {0, 0, 32, 16}, ref, w, {0, 0, w, h}), "");

    // The left window moves to the second monitor: that adapter's device draws it.
    plat::SetWindowPos(left, 2100, 300);
    plat::ShowWindow(left, true);
    HDC dc = plat::GetDC(left);
    plat::DcPixels px{};
    ASSERT_TRUE(plat::GetDCPixels(dc, &px));
    // The picture drawn on the first monitor would otherwise still be in the window. With its 32 *
    // 16 pixels cleared, the comparison below passes only if this Render really drew.
    std::fill_n(reinterpret_cast<uint32_t*>(px.bits), 32 * 16, 0u);
    plat::ReleaseDC(left, dc);
    ASSERT_EQ(r.Render(0), DM_OK);
    // Slot 0 belongs to region 0: the second adapter now has a swap chain for it beside the one
    // for region 1.
    EXPECT_NE(r.Adapters().back().pSwapChain[0], nullptr);
    EXPECT_EQ(test::CompareScaled(test::WindowPixels(left), 32, {0, 0, 32, 16}, ref, w, {0, 0, w, h}), "");
  }
  EXPECT_EQ(plat::D3D9StatsForTest().devicesAlive, alive) << "Release gives every device back";
}

TEST_F(D3D9, PreambleAndMissingAdapterResults) {
  test::TestWindow win(16, 8);
  CDirect3D9 r(test::kSoftwareGlToo);
  ASSERT_EQ(r.Init(), DM_OK);
  DisplayBlock b = test::Region(win);
  ASSERT_EQ(r.SetRegion(0, &b), DM_OK);
  EXPECT_EQ(r.Render(0), DM_E_BAD_FOURCC) << "before the first picture";
  std::vector<uint8_t> odd(16 * 8 * 2);
  PictureDescriptor outside = test::Describe(MakeFourCC("RGBA"), 16, 8, odd);
  // The refused picture leaves no usable one behind, so Render answers as it did before the first
  // picture.
  EXPECT_EQ(r.SetPicture(&outside), DM_E_BAD_FOURCC);
  EXPECT_EQ(r.Render(0), DM_E_BAD_FOURCC) << "a FourCC outside the table never reaches the device";
  std::vector<uint8_t> bytes = test::Yuy2Fill(16, 8, 81, 90, 240);
  PictureDescriptor p = test::Describe(kFourCCYuy2, 16, 8, bytes);
  ASSERT_EQ(r.SetPicture(&p), DM_OK);
  plat::ShowWindow(win, false);
  EXPECT_EQ(r.Render(0), DM_S_WINDOW_HIDDEN);
  plat::ShowWindow(win, true);
  // A monitor attached after Init has no record: a failure, so that another renderer draws.
  plat::SetMonitorsForTest({{0, 0, 1920, 1080}, {1920, 0, 3840, 1080}});
  plat::SetWindowPos(win, 2500, 0);
  EXPECT_EQ(r.Render(0), DM_E_FAIL);
  // The renderer keeps its records through the failure, so moving the window back to the known
  // monitor is enough for the next Render to succeed, with no new Init.
  plat::SetWindowPos(win, 0, 0);
  EXPECT_EQ(r.Render(0), DM_OK);
}

TEST_F(D3D9, WithoutEglThereIsNoInterfaceAndInitFails) {
  plat::D3D9Faults f;
  f.noEgl = true;
  plat::SetD3D9FaultsForTest(f);
  EXPECT_EQ(plat::Direct3DCreate9(plat::D3D_SDK_VERSION), nullptr);
  // Software GL is permitted here, so the failure comes from the missing EGL and not from the
  // hardware check.
  CDirect3D9 r(test::kSoftwareGlToo);
  EXPECT_EQ(r.Init(), DM_E_FAIL);
  EXPECT_TRUE(r.Adapters().empty());
}

TEST_F(D3D9, ALostDeviceDrawsNothingUntilItIsResetThenDrawsAgain) {
  test::TestWindow win(16, 8);
  std::vector<uint8_t> bytes = test::NoisePicture(kFourCCYuy2, 16, 8, 9);
  CDirect3D9 r(test::kSoftwareGlToo);
  ASSERT_EQ(Show(r, win, test::Describe(kFourCCYuy2, 16, 8, bytes)), DM_OK);
  plat::LoseD3D9DevicesForTest();
  // Taken before the failing renders, so the equal present counts at s1 cover both of them and the
  // reset as well.
  const plat::D3D9Stats s0 = plat::D3D9StatsForTest();
  EXPECT_EQ(r.Render(0), plat::D3DERR_DEVICELOST);
  EXPECT_EQ(r.Render(0), plat::D3DERR_DEVICELOST);
  // With the mark gone, the picture counts as not yet copied, and the first draw after the reset
  // uploads it again.
  EXPECT_EQ(r.Adapters().front().bSurfaceFilled, 0u);
  plat::EndD3D9DeviceLossForTest();
  EXPECT_EQ(r.Render(0), DM_OK) << "the reset itself draws nothing";
  const plat::D3D9Stats s1 = plat::D3D9StatsForTest();
  EXPECT_EQ(s1.resets - s0.resets, 1u);
  EXPECT_EQ(s1.presents, s0.presents);
  // Direct3D 9 refuses a Reset while default-pool surfaces or additional swap chains are still
  // held, so they are released first and made again by the next Render.
  EXPECT_EQ(r.Adapters().front().pSurface, nullptr) << "surface and chain go before the reset";
  EXPECT_EQ(r.Render(0), DM_OK);
  const plat::D3D9Stats s2 = plat::D3D9StatsForTest();
  EXPECT_EQ(s2.uploads - s1.uploads, 1u) << "made and filled again";
  EXPECT_EQ(s2.presents - s1.presents, 1u);
}

TEST_F(D3D9, AnotherDeviceStateRebuildsTheRenderer) {
  test::TestWindow win(16, 8);
  std::vector<uint8_t> bytes = test::NoisePicture(kFourCCYuy2, 16, 8, 4);
  CDirect3D9 r(test::kSoftwareGlToo);
  ASSERT_EQ(Show(r, win, test::Describe(kFourCCYuy2, 16, 8, bytes)), DM_OK);
  // Counted before the state is injected, so the difference of 1 covers both renders: the first
  // leaves pDevice null, and the second creates the device.
  const uint64_t created = plat::D3D9StatsForTest().devicesCreated;
  plat::InjectD3D9DeviceStateForTest(plat::D3DERR_DRIVERINTERNALERROR);
  // DM_OK does not mean here that a picture was drawn; the caller gets its picture with the next
  // Render.
  EXPECT_EQ(r.Render(0), DM_OK) << "Init's result; nothing drawn";
  ASSERT_EQ(r.Adapters().size(), 1u) << "the adapters are checked with the display's format, not the picture's";
  EXPECT_EQ(r.Adapters().front().pDevice, nullptr);
  EXPECT_EQ(r.Render(0), DM_OK);
  EXPECT_EQ(plat::D3D9StatsForTest().devicesCreated - created, 1u) << "a new device draws";
  EXPECT_EQ(test::CompareScaled(test::WindowPixels(win), 16, {0, 0, 16, 8},
                                test::Bt601Pixels(kFourCCYuy2, 16, 8, bytes), 16, {0, 0, 16, 8}),
            "");
}

}  // namespace
}  // namespace kq
