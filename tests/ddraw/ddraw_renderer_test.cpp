// The DirectDraw 7 renderer on memory windows: what reaches the window, what is kept
// from picture to picture, monitors and their devices, and lost surfaces.
#include "display/ddraw_renderer.h"

#include <gtest/gtest.h>

#include <memory>

#include "ddraw/ddraw_test_util.h"
#include "platform/window/gdi.h"

namespace kq {
namespace {

using plat::DDrawCall;
using test::Image;

// Counts the callbacks; the draw callback marks pixel (0, 0) of what it is lent and
// remembers what it found there.
struct Callbacks {
  int draws = 0, done = 0;
  // Read before the mark is written, so it tells a freshly converted surface (the picture's own
  // pixel) from one kept since the last draw (0x00ABCDEF).
  uint32_t found = 0;
  // The user value carries the Callbacks object, which must outlive each Render of its region. A
  // failed ASSERT leaves only this function: draws then stays as it was and found keeps its old
  // value.
  static void KQ_STDCALL Draw(uint32_t, HDC hdc, uintptr_t user) {
    auto* c = reinterpret_cast<Callbacks*>(user);
    plat::DcPixels px{};
    ASSERT_TRUE(plat::GetDCPixels(hdc, &px));
    c->found = reinterpret_cast<uint32_t*>(px.bits)[0];
    reinterpret_cast<uint32_t*>(px.bits)[0] = 0x00ABCDEF;
    ++c->draws;
  }
  static void KQ_STDCALL Done(uint32_t, uintptr_t user) { ++reinterpret_cast<Callbacks*>(user)->done; }
};

// Fixture with one YUY2 picture, its expected conversion and a renderer not yet initialised. bytes
// must stay declared before picture and converted, as members are initialised in that order and
// both are built from it. dd goes away with the fixture, after TearDown, unless a test resets it
// earlier.
class DDrawRender : public test::DDrawTest {
 protected:
  static constexpr uint16_t kW = 24, kH = 10;
  std::vector<uint8_t> bytes = test::NoisePicture(kFourCCYuy2, kW, kH, 1);
  PictureDescriptor picture = test::Describe(kFourCCYuy2, kW, kH, bytes);
  Image converted = test::Converted(kFourCCYuy2, kW, kH, bytes);
  std::unique_ptr<CDirectDraw7> dd = std::make_unique<CDirectDraw7>();

  // Kept apart from construction so that a test can arrange the monitors before Init lists them.
  // An ASSERT in this and the other helpers ends the helper, not the test that called it.
  void Start() { ASSERT_EQ(dd->Init(), DM_OK); }
  // An empty source stands for the whole picture. Without cb the block keeps the callback fields
  // that test::Region gave it.
  void Region(uint32_t r, HWND hwnd, RECT source = {}, Callbacks* cb = nullptr) {
    DisplayBlock b = test::Region(hwnd);
    b.rcSource = source;
    if (cb) {
      b.pfnDrawDC = &Callbacks::Draw;
      b.pDrawDCUser = b.pFrameDoneUser = reinterpret_cast<uintptr_t>(cb);
      b.pfnFrameDone = &Callbacks::Done;
    }
    ASSERT_EQ(dd->SetRegion(r, &b), DM_OK);
  }
  // Sets the picture and draws the regions; each draw must succeed.
  void Draw(std::initializer_list<uint32_t> regions) {
    // Setting the picture counts as a new one even when the descriptor is the same, so the
    // surfaces are filled again. A test that wants a plain repaint calls Render directly instead.
    ASSERT_EQ(dd->SetPicture(&picture), DM_OK);
    for (uint32_t r : regions) ASSERT_EQ(dd->Render(r), DM_OK) << "region " << r;
  }
  // The picture as the window of w x h must show it.
  Image Expected(int32_t w, int32_t h, RECT source = RECT{0, 0, kW, kH}) const {
    return test::Scaled(converted, source, w, h);
  }
};

TEST_F(DDrawRender, PictureReachesTheWindowAsTheModuleConvertsIt) {
  // The window has the size of the picture, so the comparison below is pixel for pixel, with no
  // scaling in it.
  test::TestWindow win(kW, kH);
  Callbacks cb;
  Start();
  Region(0, win, {}, &cb);
  EXPECT_EQ(dd->Render(0), DM_E_BAD_FOURCC) << "nothing before the first picture";
  Draw({0});
  Image shown = test::WindowImage(win);
  EXPECT_EQ(shown.At(0, 0), 0x00ABCDEFu) << "what the host drew reaches the window";
  EXPECT_EQ(cb.found, converted.At(0, 0)) << "the host draws on the converted picture";
  // The host's mark is the one pixel meant to differ; with it put back, the other 239 of the 24 x
  // 10 pixels must match by themselves.
  shown.px[0] = converted.px[0];
  EXPECT_EQ(test::Mismatches(shown, converted), 0u);
  EXPECT_EQ(cb.draws, 1);
  EXPECT_EQ(cb.done, 1);
}

TEST_F(DDrawRender, ScalesByNearestNeighbourAndUsesTheSourceRectangleAsGiven) {
  const struct {
    int32_t w, h;
    RECT source;
  } cases[] = {
      {2 * kW, 2 * kH, {}},
      {kW / 2, kH / 2, {}},
      {37, 7, {}},
      // Odd corners stay odd; the right and bottom edge may be the last column and row.
      {19, 13, RECT{3, 1, 17, 9}},
      {kW, kH, RECT{1, 1, kW - 1, kH - 1}},
  };
  Start();
  ASSERT_EQ(dd->SetPicture(&picture), DM_OK);
  for (const auto& c : cases) {
    test::TestWindow win(c.w, c.h);
    Region(0, win, c.source);
    ASSERT_EQ(dd->Render(0), DM_OK);
    // Mirrors the renderer's rule for an empty source, so that Expected scales from the whole
    // picture in the first three cases.
    const RECT used = plat::IsRectEmpty(&c.source) ? RECT{0, 0, kW, kH} : c.source;
    // For the 14 x 8 source at (3, 1) shown as 19 x 13, the last column takes 3 + 18 * 14 / 19 =
    // 16 and the last row 1 + 12 * 8 / 13 = 8, both just inside the exclusive edges 17 and 9.
    EXPECT_EQ(test::Mismatches(test::WindowImage(win), Expected(c.w, c.h, used)), 0u) << c.w << "x" << c.h;
  }
}

TEST_F(DDrawRender, ExplicitDestinationIsDrawnAtItsPlaceOnly) {
  test::TestWindow win(40, 30);
  // Away from the desktop's origin, client and screen coordinates differ, so a destination not
  // offset by the window's position would miss the crop below.
  plat::SetWindowPos(win, 700, 300);
  Start();
  DisplayBlock b = test::Region(win);
  // 24 x 10, the size of the picture, so the part drawn can be compared with converted unscaled.
  b.rcDest = RECT{5, 4, 29, 14};
  ASSERT_EQ(dd->SetRegion(0, &b), DM_OK);
  Draw({0});
  const Image shown = test::WindowImage(win);
  EXPECT_EQ(test::Mismatches(test::Crop(shown, 5, 4, kW, kH), converted), 0u);
  // One column left of the destination; (29, 14) is the first pixel past its exclusive right and
  // bottom edges. Both must keep the window's blank value.
  EXPECT_EQ(shown.At(4, 4), 0u);
  EXPECT_EQ(shown.At(29, 14), 0u);
  // The window growing does not change an explicit destination.
  plat::SetClientSize(win, 80, 60);
  ASSERT_EQ(dd->Render(0), DM_OK);
  EXPECT_EQ(test::Mismatches(test::Crop(test::WindowImage(win), 5, 4, kW, kH), converted), 0u);
  // Had the destination doubled along with the window, it would span 10 to 58 by 8 to 28 and cover
  // this pixel.
  EXPECT_EQ(test::WindowImage(win).At(40, 20), 0u);
}

TEST_F(DDrawRender, RepaintOfTheSamePictureCopiesAndStretchesNothing) {
  test::TestWindow win(kW, kH);
  Callbacks cb;
  Start();
  Region(0, win, {}, &cb);
  Draw({0});
  // The counters run on from the reset in SetUp, so later checks compare totals, not the work of a
  // single call.
  const plat::DDrawCounters first = plat::DDrawCountersForTest();
  EXPECT_EQ(first.locks, 1u);
  EXPECT_EQ(first.conversions, 1u);
  ASSERT_EQ(dd->Render(0), DM_OK);
  const plat::DDrawCounters repaint = plat::DDrawCountersForTest();
  EXPECT_EQ(repaint.locks, 1u);
  EXPECT_EQ(repaint.conversions, 1u);
  EXPECT_EQ(repaint.primaryBlts, first.primaryBlts + 1) << "shown again";
  EXPECT_EQ(cb.found, 0x00ABCDEFu) << "the host draws again on what it drew before";
  EXPECT_EQ(cb.draws, 2);

  // A new picture of the same format keeps the surfaces and fills them again.
  std::vector<uint8_t> next = test::NoisePicture(kFourCCYuy2, kW, kH, 7);
  PictureDescriptor p = test::Describe(kFourCCYuy2, kW, kH, next);
  ASSERT_EQ(dd->SetPicture(&p), DM_OK);
  ASSERT_EQ(dd->Render(0), DM_OK);
  EXPECT_EQ(plat::DDrawCountersForTest().locks, 2u);
  EXPECT_EQ(plat::DDrawCountersForTest().conversions, 2u);
  // The converted pixel rather than the mark shows that the kept surface was overwritten before
  // the host drew on it.
  EXPECT_EQ(cb.found, test::Converted(kFourCCYuy2, kW, kH, next).At(0, 0));
  // A refused descriptor changes nothing, so the repaint after it copies nothing.
  PictureDescriptor bad = p;
  bad.dwType = 1;
  EXPECT_EQ(dd->SetPicture(&bad), DM_E_BAD_PICTURE);
  ASSERT_EQ(dd->Render(0), DM_OK);
  EXPECT_EQ(plat::DDrawCountersForTest().locks, 2u);
}

TEST_F(DDrawRender, TwoWindowsOnOneMonitorEachGetTheirBlit) {
  test::TestWindow a(kW, kH), b(2 * kW, 2 * kH);
  plat::SetWindowPos(b, 300, 200);
  Start();
  Region(0, a);
  Region(1, b);
  Draw({0, 1});
  EXPECT_EQ(test::Mismatches(test::WindowImage(a), Expected(kW, kH)), 0u);
  EXPECT_EQ(test::Mismatches(test::WindowImage(b), Expected(2 * kW, 2 * kH)), 0u)
      << "the clipper is bound to the second window before its blit";
  ASSERT_EQ(dd->Devices().size(), 1u);

  // The next picture of the format is copied once for both regions, stretched once each.
  const plat::DDrawCounters before = plat::DDrawCountersForTest();
  // One lock fills the picture surface that both regions share; each region then stretches from it
  // into its own surface, hence two conversions.
  Draw({0, 1});
  EXPECT_EQ(plat::DDrawCountersForTest().locks, before.locks + 1);
  EXPECT_EQ(plat::DDrawCountersForTest().conversions, before.conversions + 2);
}

TEST_F(DDrawRender, EachMonitorHasItsOwnDeviceAndAWindowLandsWhereItIs) {
  // Must come before Start, since Init makes the devices from the monitors present at that time.
  plat::SetMonitorsForTest({RECT{0, 0, 1920, 1080}, RECT{1920, 0, 3200, 1024}});
  Start();
  const auto& devices = dd->Devices();
  ASSERT_EQ(devices.size(), 2u) << "the primary monitor's second report is dropped";
  // These refer to the renderer's own entries, so the checks after later draws see surfaces made
  // since then.
  const DDrawDevice& first = devices.front();
  const DDrawDevice& second = devices.back();
  EXPECT_EQ(first.pGuid, nullptr) << "the primary display driver, reported first, serves the primary monitor";
  EXPECT_EQ(first.hMonitor, Monitor(1));
  EXPECT_NE(second.pGuid, nullptr);
  EXPECT_EQ(second.hMonitor, Monitor(2));
  EXPECT_EQ(second.rcMonitor.left, 1920);
  EXPECT_NE(first.pDirectDraw.Get(), second.pDirectDraw.Get());
  EXPECT_NE(first.pPrimary.Get(), second.pPrimary.Get());
  EXPECT_NE(first.pClipper.Get(), second.pClipper.Get());
  EXPECT_EQ(first.dwFourCCCount, 8u);
  EXPECT_EQ(plat::DDrawCountersForTest().devices, 2u);

  test::TestWindow left(kW, kH), right(kW, kH);
  plat::SetWindowPos(left, 100, 100);
  plat::SetWindowPos(right, 2000, 100);
  Region(0, left);
  Region(1, right);
  Draw({0, 1});
  EXPECT_EQ(test::Mismatches(test::WindowImage(left), Expected(kW, kH)), 0u);
  EXPECT_EQ(test::Mismatches(test::WindowImage(right), Expected(kW, kH)), 0u);
  // Region surfaces are indexed by region number and made on the device that draws the region, so
  // region 1 has none on the first device until its window moves there.
  EXPECT_TRUE(second.pSurface && second.pRegionSurface[1]);
  EXPECT_FALSE(first.pRegionSurface[1]);

  // Moved to the first monitor: served by its device, whose surfaces are made for it.
  plat::SetWindowPos(right, 500, 500);
  ASSERT_EQ(dd->Render(1), DM_OK);
  EXPECT_TRUE(first.pRegionSurface[1]);
  EXPECT_TRUE(second.pRegionSurface[1]) << "the old device's surface stays until Release";
  EXPECT_EQ(test::Mismatches(test::WindowImage(right), Expected(kW, kH)), 0u);
}

TEST_F(DDrawRender, ResizedWindowGetsASurfaceOfItsNewSize) {
  test::TestWindow win(kW, kH);
  Start();
  Region(0, win);
  Draw({0});
  plat::SetClientSize(win, 3 * kW, 2 * kH);
  ASSERT_EQ(dd->Render(0), DM_OK);
  EXPECT_EQ(test::Mismatches(test::WindowImage(win), Expected(3 * kW, 2 * kH)), 0u);
  EXPECT_EQ(plat::DDrawCountersForTest().locks, 1u) << "the picture itself is not copied again";
}

TEST_F(DDrawRender, LostSurfacesAreRestoredAndFilledAgain) {
  test::TestWindow win(kW, kH);
  Start();
  Region(0, win);
  Draw({0});
  // With one window there is one surface of each kind, which gives the three restores expected
  // below.
  plat::DDrawLoseSurfacesForTest(plat::kDDrawPrimary | plat::kDDrawFourCC | plat::kDDrawRgb);
  plat::SetClientSize(win, kW, kH);  // clears the window, so the repaint must bring the picture back
  ASSERT_EQ(dd->Render(0), DM_OK);
  const plat::DDrawCounters c = plat::DDrawCountersForTest();
  EXPECT_EQ(c.restores, 3u);
  EXPECT_EQ(c.locks, 2u) << "copied again";
  EXPECT_EQ(c.conversions, 2u) << "stretched again";
  EXPECT_EQ(test::Mismatches(test::WindowImage(win), converted), 0u);
}

TEST_F(DDrawRender, PrimaryThatCannotBeRestoredSetsTheDeviceUpAgain) {
  test::TestWindow win(kW, kH);
  Start();
  Region(0, win);
  Draw({0});
  plat::DDrawLoseSurfacesForTest(plat::kDDrawPrimary);
  // The fault strikes once. The failed restore makes the renderer create the device anew: devices
  // counts both creations, while liveDevices shows that the old one was released.
  plat::DDrawFailForTest(DDrawCall::kRestorePrimary, plat::DDERR_WRONGMODE, nullptr, 1);
  plat::SetClientSize(win, kW, kH);
  ASSERT_EQ(dd->Render(0), DM_OK);
  EXPECT_EQ(plat::DDrawCountersForTest().devices, 2u);
  EXPECT_EQ(plat::DDrawCountersForTest().liveDevices, 1u);
  EXPECT_EQ(test::Mismatches(test::WindowImage(win), converted), 0u)
      << "the old device's surfaces were made again on the new one and filled";

  // When the set-up fails too, the device is left without its objects: the region fails
  // (so GDI can show it) from then on, without touching the missing objects.
  plat::DDrawLoseSurfacesForTest(plat::kDDrawPrimary);
  plat::DDrawFailForTest(DDrawCall::kRestorePrimary, plat::DDERR_WRONGMODE, nullptr, 1);
  plat::DDrawFailForTest(DDrawCall::kCreate, plat::DDERR_NODIRECTDRAWHW, nullptr, 1);
  // The first Render passes on the error of the failed creation; the next finds no DirectDraw
  // object and gives the general failure, although no fault is pending any more.
  EXPECT_EQ(dd->Render(0), plat::DDERR_NODIRECTDRAWHW);
  EXPECT_EQ(dd->Render(0), DM_E_FAIL);
  EXPECT_EQ(dd->Devices().front().pDirectDraw.Get(), nullptr);
}

TEST_F(DDrawRender, RegionsTheRendererCannotShow) {
  test::TestWindow win(kW, kH), late(kW, kH);
  Start();
  ASSERT_EQ(dd->SetPicture(&picture), DM_OK);

  Region(0, win);
  // A monitor attached after Init has no device.
  plat::SetMonitorsForTest({RECT{0, 0, 1920, 1080}, RECT{1920, 0, 3200, 1024}});
  // x = 2000 lies beyond the first monitor's right edge at 1920, so the window is on the new
  // monitor alone.
  plat::SetWindowPos(late, 2000, 0);
  Region(1, late);
  EXPECT_EQ(dd->Render(1), DM_E_FAIL);

  // Hidden is checked before gone because a destroyed window cannot be shown or hidden again; each
  // has its own result, distinct from the failure above.
  plat::ShowWindow(win, false);
  EXPECT_EQ(dd->Render(0), DM_S_WINDOW_HIDDEN);
  plat::DestroyWindow(win);
  EXPECT_EQ(dd->Render(0), DM_S_WINDOW_GONE);
}

TEST_F(DDrawRender, InitFailsWhenADeviceCannotBeSetUpAndReleaseGivesAllBack) {
  const struct {
    const char* what;
    DDrawCall call;
    int32_t rc;
  } cases[] = {
      {"device enumeration", DDrawCall::kEnumerate, plat::DDERR_GENERIC},
      {"the second monitor's DirectDraw object", DDrawCall::kCreate, plat::DDERR_NODIRECTDRAWHW},
      {"its FourCC codes", DDrawCall::kGetFourCCCodes, plat::DDERR_GENERIC},
      {"its cooperative level", DDrawCall::kSetCooperativeLevel, plat::DDERR_INVALIDPARAMS},
      {"its primary surface", DDrawCall::kCreatePrimary, plat::DDERR_OUTOFVIDEOMEMORY},
      {"its clipper", DDrawCall::kCreateClipper, plat::DDERR_OUTOFMEMORY},
      {"attaching the clipper", DDrawCall::kSetClipper, plat::DDERR_GENERIC},
  };
  plat::SetMonitorsForTest({RECT{0, 0, 1920, 1080}, RECT{1920, 0, 3200, 1024}});
  for (const auto& c : cases) {
    plat::DDrawResetForTest();
    // Enumeration belongs to no monitor. The other faults hit the second one, so the first device
    // is already complete when Init fails and must be given back as well.
    plat::DDrawFailForTest(c.call, c.rc, c.call == DDrawCall::kEnumerate ? nullptr : Monitor(2));
    auto renderer = std::make_unique<CDirectDraw7>();
    EXPECT_EQ(renderer->Init(), c.rc) << c.what;
    renderer.reset();
    EXPECT_EQ(plat::DDrawCountersForTest().liveSurfaces, 0u) << c.what;
    EXPECT_EQ(plat::DDrawCountersForTest().liveDevices, 0u) << c.what;
  }
  // Clears the last fault of the loop, so that only the monitor enumeration can make this Init
  // fail.
  plat::DDrawResetForTest();
  plat::FailMonitorEnumerationForTest(true);
  EXPECT_EQ(CDirectDraw7().Init(), DM_E_FAIL) << "monitor enumeration";
}

TEST_F(DDrawRender, ReleaseGivesBackEverySurfaceAndDevice) {
  // Taken before the windows exist and compared while both are still open, so the renderer has to
  // give its objects back without help from their destruction.
  const int gdiBefore = plat::GdiObjectsAlive();
  test::TestWindow a(kW, kH), b(kW, kH);
  Start();
  Region(0, a);
  Region(1, b);
  Draw({0, 1});
  EXPECT_EQ(plat::DDrawCountersForTest().liveSurfaces, 4u) << "primary, FourCC surface, two region surfaces";
  dd.reset();
  EXPECT_EQ(plat::DDrawCountersForTest().liveSurfaces, 0u);
  EXPECT_EQ(plat::DDrawCountersForTest().liveDevices, 0u);
  EXPECT_EQ(plat::GdiObjectsAlive(), gdiBefore);
}

}  // namespace
}  // namespace kq
