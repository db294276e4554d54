// The display manager asked for every renderer, as the player asks: which of the three
// finally draws a region when Direct3D 9, DirectDraw 7 or both fail, and, where Direct3D 9
// cannot draw, when DirectDraw 7 fails in each of the ways it can.
#include <gtest/gtest.h>

#include <functional>

#include "ddraw/ddraw_test_util.h"
#include "display/display_manager.h"
#include "platform/sync.h"

namespace kq {
namespace {

using plat::DDrawCall;
using test::kDrawnByDDraw;
using test::kDrawnByGdi;

// As the player asks, with Direct3D 9 taken on a software GL too, so that its failures
// are the ones tested wherever the machine's GL runs.
constexpr uint32_t kEveryRenderer = DMF_D3D9 | DMF_D3D9_SOFTWARE_GL | DMF_DDRAW7 | DMF_GDI | 0x8;

// The callback leaves the picture alone, so the expected pixels are the same with and without it.
// The table sets it for the GetDC and ReleaseDC failures, which need a device context to be asked
// for.
void KQ_STDCALL DrawNothing(uint32_t, HDC, uintptr_t) {}

// Direct3D 9 fails as `fault` says.
void d3d9(void (*fault)(plat::D3D9Faults&)) {
  // Starting from a default set of faults lets each case name only the field it changes. The
  // parameter is a plain function pointer, so the lambdas passed in cannot capture anything.
  plat::D3D9Faults f;
  fault(f);
  plat::SetD3D9FaultsForTest(f);
}

class DDrawFallback : public test::DDrawTest {};

// Each case shows one picture, brings on its fault, then shows a second. The second must have the
// right pixels whoever draws it, and DrawnBy tells which renderer that was. So a failure has to be
// made good within the same picture, without a blank or stale one in between.
TEST_F(DDrawFallback, EveryFailureOfDirectDrawLeavesTheRegionToGdi) {
  // The helpers return closures instead of acting at once, because the table is built before the
  // loop and Clean() runs at the start of each case. Passing 1 for `times` makes a passing fault,
  // from which DirectDraw is expected to recover; the default of -1 is used where the renderer has
  // to be given up.
  auto fail = [](DDrawCall call, plat::HRESULT rc, int times = -1) {
    return [=] { plat::DDrawFailForTest(call, rc, nullptr, times); };
  };
  auto lose = [](uint32_t kinds) { return [=] { plat::DDrawLoseSurfacesForTest(kinds); }; };
  // Takes both steps by value, so the result can be nested and still be run after the temporaries
  // in the table are gone.
  auto both = [](std::function<void()> a, std::function<void()> b) {
    return [=] {
      a();
      b();
    };
  };
  const std::function<void()> none = [] {};
  // `beforeCreate` faults are met while the manager is being made, `afterFirst` faults by a
  // renderer that has already drawn and holds its surfaces.
  const struct {
    const char* what;
    std::function<void()> beforeCreate;  // the machine as the manager finds it
    std::function<void()> afterFirst;    // what happens once the first picture is shown
    bool drawCallback;
    uint32_t drawer;  // of the second picture
  } cases[] = {
      {"nothing fails", none, none, false, kDrawnByDDraw},
      {"the host's draw callback", none, none, true, kDrawnByDDraw},
      {"no DirectDraw on the machine", test::WithoutDirectDraw, none, false, kDrawnByGdi},
      {"the device does not list YUY2",
       [] {
         // The list leaves out YUY2, the format of the pictures below, so the device exists but
         // cannot take them.
         plat::DDrawSetFourCCsForTest(reinterpret_cast<plat::HMONITOR>(1), {kFourCCYv12, kFourCCUyvy});
       },
       none, false, kDrawnByGdi},
      {"device enumeration fails", fail(DDrawCall::kEnumerate, plat::DDERR_GENERIC), none, false, kDrawnByGdi},
      {"monitor enumeration fails", [] { plat::FailMonitorEnumerationForTest(true); }, none, false, kDrawnByGdi},
      {"the device cannot be set up", fail(DDrawCall::kCreatePrimary, plat::DDERR_OUTOFVIDEOMEMORY), none, false,
       kDrawnByGdi},
      {"the FourCC surface cannot be made", none,
       both(lose(plat::kDDrawFourCC), both(fail(DDrawCall::kRestoreFourCC, plat::DDERR_WRONGMODE),
                                           fail(DDrawCall::kCreateFourCCSurface, plat::DDERR_OUTOFVIDEOMEMORY))),
       false, kDrawnByGdi},
      {"the region surface cannot be made", fail(DDrawCall::kCreateRgbSurface, plat::DDERR_OUTOFVIDEOMEMORY), none,
       false, kDrawnByGdi},
      {"Lock fails", none, fail(DDrawCall::kLock, plat::DDERR_SURFACEBUSY), false, kDrawnByGdi},
      {"the converting blit fails", none, fail(DDrawCall::kBlt, plat::DDERR_GENERIC), false, kDrawnByGdi},
      {"the blit to the screen fails", none, fail(DDrawCall::kBltToPrimary, plat::DDERR_GENERIC), false, kDrawnByGdi},
      {"binding the clipper fails", none, fail(DDrawCall::kSetHWnd, plat::DDERR_INVALIDPARAMS), false, kDrawnByGdi},
      {"GetDC fails", none, fail(DDrawCall::kGetDC, plat::DDERR_CANTCREATEDC), true, kDrawnByGdi},
      {"ReleaseDC fails", none, fail(DDrawCall::kReleaseDC, plat::DDERR_GENERIC), true, kDrawnByGdi},
      {"the primary is lost", none, lose(plat::kDDrawPrimary), false, kDrawnByDDraw},
      {"every surface is lost", none, lose(plat::kDDrawPrimary | plat::kDDrawFourCC | plat::kDDrawRgb), false,
       kDrawnByDDraw},
      {"the primary cannot be restored: the device is set up again", none,
       both(lose(plat::kDDrawPrimary), fail(DDrawCall::kRestorePrimary, plat::DDERR_WRONGMODE, 1)), false,
       kDrawnByDDraw},
      {"... and that set-up fails", none,
       both(both(lose(plat::kDDrawPrimary), fail(DDrawCall::kRestorePrimary, plat::DDERR_WRONGMODE)),
            fail(DDrawCall::kCreate, plat::DDERR_NODIRECTDRAWHW)),
       false, kDrawnByGdi},
      {"lost surfaces that cannot be restored are made again", none,
       both(lose(plat::kDDrawFourCC | plat::kDDrawRgb), both(fail(DDrawCall::kRestoreFourCC, plat::DDERR_WRONGMODE, 1),
                                                             fail(DDrawCall::kRestoreRgb, plat::DDERR_WRONGMODE, 1))),
       false, kDrawnByDDraw},
      {"the window is on a monitor attached after the renderer was made", none,
       [] {
         // The new list puts a monitor at -1920 ahead of the one that starts at 0, after the
         // renderer has been made for the earlier arrangement.
         plat::SetMonitorsForTest({RECT{-1920, 0, 0, 1080}, RECT{0, 0, 1920, 1080}});
       },
       false, kDrawnByGdi},
  };

  // The two pictures differ in the last argument, so a window still showing the first one fails
  // the pixel comparison.
  std::vector<uint8_t> first = test::NoisePicture(kFourCCYuy2, 32, 16, 1);
  std::vector<uint8_t> second = test::NoisePicture(kFourCCYuy2, 32, 16, 2);
  // Both renderers show pictures of this size in BT.601, so either shows the same pixels.
  const test::Image secondShown = test::Converted(kFourCCYuy2, 32, 16, second);
  for (const auto& c : cases) {
    Clean();
    // A machine without Direct3D 9 (or where it fails): DirectDraw 7 is first in line.
    test::WithoutDirect3D9();
    // The clock and the window are declared before the manager's owner, so on leaving the loop
    // body the manager is destroyed first, while both still exist.
    plat::TestClock clock;
    test::TestWindow win(32, 16);
    c.beforeCreate();
    DisplayBlock block = test::Region(win);
    if (c.drawCallback) block.pfnDrawDC = &DrawNothing;
    CDisplayManager* m = nullptr;
    ASSERT_EQ(CDisplayManager::Create(kEveryRenderer | DMF_NO_PAINT_HOOK, &block, &m), DM_OK) << c.what;
    // Ownership is taken straight after creation, so an ASSERT that leaves the test further down
    // still deletes the manager.
    std::unique_ptr<CDisplayManager> owner(m);
    PictureDescriptor p = test::Describe(kFourCCYuy2, 32, 16, first, 40);
    ASSERT_EQ(m->QueuePicture(&p), DM_OK);
    ASSERT_TRUE(m->Flush());
    // The Flush above makes sure the first picture has been dealt with before the fault is set;
    // otherwise the fault could strike the wrong picture.
    c.afterFirst();
    p = test::Describe(kFourCCYuy2, 32, 16, second, 40);
    ASSERT_EQ(m->QueuePicture(&p), DM_OK);
    clock.Advance(40);  // the first picture's time is over: the second is shown
    ASSERT_TRUE(m->Flush());
    EXPECT_EQ(test::Mismatches(test::WindowImage(win), secondShown), 0u) << c.what;
    EXPECT_EQ(test::DrawnBy(win), c.drawer) << c.what;
  }
}

// Here the faults are in place before the manager is made and a single picture is shown. The cases
// go from Direct3D 9 down to GDI, with failures at the start, at the format and at the final step
// to the screen.
TEST_F(DDrawFallback, EachRendererThatFailsLeavesTheRegionToTheNextOfTheThree) {
  using F = plat::D3D9Faults;
  const struct {
    const char* what;
    void (*machine)();  // the faults, set before the manager is made
    // Without a usable Direct3D 9 on the test machine, the case without faults expects DirectDraw,
    // so the table holds on both kinds of machine.
    uint32_t drawer;
  } cases[] = {
      {"nothing fails", [] {}, test::HaveD3D9() ? test::kDrawnByD3D9 : kDrawnByDDraw},
      {"Direct3D 9 cannot start", test::WithoutDirect3D9, kDrawnByDDraw},
      {"Direct3D 9 makes no device", [] { d3d9([](F& f) { f.createDevice = plat::D3DERR_NOTAVAILABLE; }); },
       kDrawnByDDraw},
      {"Direct3D 9 cannot present", [] { d3d9([](F& f) { f.present = plat::D3DERR_INVALIDCALL; }); }, kDrawnByDDraw},
      {"Direct3D 9 refuses the FourCC", [] { d3d9([](F& f) { f.refuseFormat = kFourCCYuy2; }); }, kDrawnByDDraw},
      {"Direct3D 9 cannot start and there is no DirectDraw",
       [] {
         test::WithoutDirect3D9();
         test::WithoutDirectDraw();
       },
       kDrawnByGdi},
      {"neither can put the picture on the screen",
       [] {
         // Both renderers can be set up here and fail only when they present, so the region has to
         // pass down twice for the same picture.
         d3d9([](F& f) { f.present = plat::D3DERR_INVALIDCALL; });
         plat::DDrawFailForTest(DDrawCall::kBltToPrimary, plat::DDERR_GENERIC);
       },
       kDrawnByGdi},
      {"the DirectDraw device does not list the FourCC, Direct3D 9 cannot start",
       [] {
         test::WithoutDirect3D9();
         plat::DDrawSetFourCCsForTest(reinterpret_cast<plat::HMONITOR>(1), {kFourCCYv12, kFourCCNv12});
       },
       kDrawnByGdi},
      {"neither takes the FourCC",
       [] {
         d3d9([](F& f) { f.refuseFormat = kFourCCYuy2; });
         plat::DDrawSetFourCCsForTest(reinterpret_cast<plat::HMONITOR>(1), {kFourCCYv12, kFourCCNv12});
       },
       kDrawnByGdi},
  };
  constexpr uint16_t w = 32, h = 16;
  const std::vector<uint8_t> bytes = test::NoisePicture(kFourCCYuy2, w, h, 5);
  const std::vector<uint32_t> shown = test::Bt601Pixels(kFourCCYuy2, w, h, bytes);
  for (const auto& c : cases) {
    Clean();
    c.machine();
    test::TestWindow win(w, h);
    const DisplayBlock block = test::Region(win);
    CDisplayManager* m = nullptr;
    ASSERT_EQ(CDisplayManager::Create(kEveryRenderer | DMF_NO_PAINT_HOOK, &block, &m), DM_OK) << c.what;
    std::unique_ptr<CDisplayManager> owner(m);
    // No test clock runs in this test. The time of 100000, against 40 in the test above, leaves
    // the picture standing while it is compared.
    const PictureDescriptor p = test::Describe(kFourCCYuy2, w, h, bytes, 100000);
    ASSERT_EQ(m->QueuePicture(&p), DM_OK);
    ASSERT_TRUE(m->Flush());
    EXPECT_EQ(test::DrawnBy(win), c.drawer) << c.what;
    // Direct3D 9 converts in a shader: within 2 of the module's converter per channel.
    EXPECT_EQ(test::CompareScaled(test::WindowPixels(win), w, {0, 0, w, h}, shown, w, {0, 0, w, h}), "") << c.what;
  }
}

// Asking for DirectDraw alone has no fallback: creation must fail when it is missing. With every
// renderer allowed, the same machine still gets a manager, only without renderer 2.
TEST_F(DDrawFallback, CreationWithDirectDrawAloneNeedsDirectDraw) {
  test::TestWindow win(8, 8);
  const DisplayBlock block = test::Region(win);
  CDisplayManager* m = nullptr;
  ASSERT_EQ(CDisplayManager::Create(DMF_DDRAW7 | DMF_NO_PAINT_HOOK, &block, &m), DM_OK);
  EXPECT_NE(m->RendererForTest(2), nullptr);
  EXPECT_EQ(m->RendererForTest(2)->RendererId(), 2u);
  // Slot 3 stays empty because DMF_GDI was not among the flags.
  EXPECT_EQ(m->RendererForTest(3), nullptr);
  delete m;
  test::WithoutDirectDraw();
  // The pointer still holds the deleted manager's address. Clearing it keeps the null check below
  // from reading that old value.
  m = nullptr;
  EXPECT_EQ(CDisplayManager::Create(DMF_DDRAW7 | DMF_NO_PAINT_HOOK, &block, &m), DM_E_NO_RENDERER);
  EXPECT_EQ(m, nullptr);
  ASSERT_EQ(CDisplayManager::Create(kEveryRenderer | DMF_NO_PAINT_HOOK, &block, &m), DM_OK);
  EXPECT_EQ(m->RendererForTest(2), nullptr) << "the renderer whose Init failed is deleted";
  EXPECT_NE(m->RendererForTest(3), nullptr);
  delete m;
}

}  // namespace
}  // namespace kq
