// The display manager with Direct3D 9 first and GDI last: for each failure the
// Direct3D 9 renderer meets, which renderer finally draws the region.
#include <gtest/gtest.h>

#include "display/d3d9_renderer.h"
#include "display/display_manager.h"
#include "display/display_test_util.h"
#include "platform/d3d9/d3d9.h"
#include "platform/d3d9/d3d9_impl.h"

namespace kq {
namespace {

constexpr uint16_t kW = 32, kH = 16;
// Renderer ids as GetWindowRenderer reports them. The pass-over report uses the same ids, with 0
// when nobody was passed over.
constexpr uint32_t kDirect3D9 = 1, kGdi = 3;

struct Calls {
  int draws = 0;
  static void KQ_STDCALL Draw(uint32_t, HDC, uintptr_t user) { ++reinterpret_cast<Calls*>(user)->draws; }
};

// Each test holds at most one manager at a time, in m, over one window. Faults and monitors are
// set through free functions and not through the manager, so they would carry over into the next
// test if TearDown did not clear them.
class Fallback : public testing::Test {
 protected:
  test::TestWindow win{kW, kH};
  std::vector<uint8_t> bytes = test::NoisePicture(kFourCCYuy2, kW, kH, 21);
  Calls calls;
  CDisplayManager* m = nullptr;

  void SetUp() override {
    plat::SetD3D9FaultsForTest({});
    if (!test::HaveD3D9()) GTEST_SKIP() << "no EGL with OpenGL ES 3 here";
  }
  void TearDown() override {
    delete m;
    plat::SetD3D9FaultsForTest({});
    plat::SetMonitorsForTest({});
  }
  void Make(bool drawCallback = false) {
    DisplayBlock b = test::Region(win);
    if (drawCallback) {
      b.pfnDrawDC = &Calls::Draw;
      b.pDrawDCUser = reinterpret_cast<uintptr_t>(&calls);
    }
    // DMF_D3D9_SOFTWARE_GL lets Direct3D 9 run on a software rasteriser as well, so these tests do
    // not depend on graphics hardware. With the paint hook off, a repaint of the window adds no
    // draw of its own to the counted ones.
    ASSERT_EQ(CDisplayManager::Create(DMF_D3D9 | DMF_D3D9_SOFTWARE_GL | DMF_GDI | DMF_NO_PAINT_HOOK, &b, &m), DM_OK);
  }
  // One picture, on screen for good.
  void Show() {
    // 100000 ms is the longest time the scheduler grants, so no timer step falls inside a test.
    const PictureDescriptor p = test::Describe(kFourCCYuy2, kW, kH, bytes, 100000);
    ASSERT_EQ(m->QueuePicture(&p), DM_OK);
    ASSERT_TRUE(m->Flush());
  }
  // Region 0 drawn again, as after a repaint.
  void Redraw() {
    ASSERT_TRUE(plat::PostThreadMessage(m->PresentThreadId(), DMM_REDRAW_REGION, 0, 0));
    ASSERT_TRUE(m->Flush());
  }
  uint32_t DrawnBy() { return plat::GetWindowRenderer(win, nullptr); }
  uint32_t PassedOver(std::string* why = nullptr) { return plat::GetWindowRendererPassedOver(win, why); }
  std::string WindowShowsThePicture() {
    return test::CompareScaled(test::WindowPixels(win), kW, {0, 0, kW, kH},
                               test::Bt601Pixels(kFourCCYuy2, kW, kH, bytes), kW, {0, 0, kW, kH});
  }
};

TEST_F(Fallback, EachFailureOfDirect3D9LeavesTheRegionToGdi) {
  using F = plat::D3D9Faults;
  // Each row sets at most one fault, so the renderer expected follows from that fault alone. The
  // picture is YUY2, which is why refusing NV12 changes nothing, and a GetDC failure matters only
  // when there is a draw callback that needs a DC.
  const struct {
    const char* what;
    void (*fault)(F&);
    bool drawCallback;
    uint32_t drawnBy;
  } cases[] = {
      {"nothing fails", [](F&) {}, false, kDirect3D9},
      {"nothing fails, with a draw callback", [](F&) {}, true, kDirect3D9},
      {"no EGL", [](F& f) { f.noEgl = true; }, false, kGdi},
      {"CreateDevice", [](F& f) { f.createDevice = plat::D3DERR_NOTAVAILABLE; }, false, kGdi},
      {"FourCC refused as a surface", [](F& f) { f.refuseFormat = kFourCCYuy2; }, false, kGdi},
      {"FourCC refused for conversion", [](F& f) { f.refuseConversion = kFourCCYuy2; }, false, kGdi},
      {"another FourCC refused", [](F& f) { f.refuseFormat = kFourCCNv12; }, false, kDirect3D9},
      {"BeginScene", [](F& f) { f.beginScene = plat::D3DERR_INVALIDCALL; }, false, kGdi},
      {"LockRect", [](F& f) { f.lockRect = plat::D3DERR_INVALIDCALL; }, false, kGdi},
      {"StretchRect", [](F& f) { f.stretchRect = plat::D3DERR_INVALIDCALL; }, false, kGdi},
      {"GetDC, with a draw callback", [](F& f) { f.getDC = plat::D3DERR_INVALIDCALL; }, true, kGdi},
      {"GetDC, without one", [](F& f) { f.getDC = plat::D3DERR_INVALIDCALL; }, false, kDirect3D9},
      {"Present", [](F& f) { f.present = plat::D3DERR_INVALIDCALL; }, false, kGdi},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    F faults;
    c.fault(faults);
    plat::SetD3D9FaultsForTest(faults);
    Make(c.drawCallback);
    Show();
    EXPECT_EQ(DrawnBy(), c.drawnBy);
    EXPECT_EQ(PassedOver(), c.drawnBy == kDirect3D9 ? 0 : kDirect3D9);
    EXPECT_EQ(WindowShowsThePicture(), "");
    if (c.drawCallback) {
      // When GetDC fails, the callback has to be reached through GDI instead, so that the host's
      // drawing is not lost together with the first renderer.
      EXPECT_GE(calls.draws, 1);
    }
    // The manager goes before the faults are cleared, and m is nulled so that TearDown does not
    // delete it twice. Resetting calls makes the draw count start at 0 for the next row.
    delete m;
    m = nullptr;
    calls = {};
    plat::SetD3D9FaultsForTest({});
  }
}

TEST_F(Fallback, WhileTheDeviceIsLostGdiDrawsThenTheResetAndDirect3D9AgainAfterIt) {
  Make();
  Show();
  ASSERT_EQ(DrawnBy(), kDirect3D9);
  plat::LoseD3D9DevicesForTest();
  Redraw();
  EXPECT_EQ(DrawnBy(), kGdi);
  Redraw();
  EXPECT_EQ(DrawnBy(), kGdi) << "every Render while lost";
  EXPECT_EQ(WindowShowsThePicture(), "");
  plat::EndD3D9DeviceLossForTest();
  const plat::D3D9Stats s0 = plat::D3D9StatsForTest();
  Redraw();
  const plat::D3D9Stats s1 = plat::D3D9StatsForTest();
  EXPECT_EQ(s1.resets - s0.resets, 1u);
  EXPECT_EQ(s1.presents, s0.presents) << "the reset counts as drawn, and draws nothing";
  EXPECT_EQ(DrawnBy(), kDirect3D9);
  Redraw();
  EXPECT_EQ(plat::D3D9StatsForTest().presents - s1.presents, 1u);
  EXPECT_EQ(WindowShowsThePicture(), "");
}

TEST_F(Fallback, AnotherDeviceStateRebuildsDirect3D9WhichDrawsTheNextTime) {
  Make();
  Show();
  // This state is neither a lost device nor one ready for a reset, so the renderer is built anew.
  // The first redraw ends there with a success code, which keeps GDI from stepping in and leaves
  // the present count as it was; the second creates the device and presents.
  plat::InjectD3D9DeviceStateForTest(plat::D3DERR_DRIVERINTERNALERROR);
  const plat::D3D9Stats s0 = plat::D3D9StatsForTest();
  Redraw();
  EXPECT_EQ(DrawnBy(), kDirect3D9);
  EXPECT_EQ(plat::D3D9StatsForTest().presents, s0.presents);
  Redraw();
  const plat::D3D9Stats s1 = plat::D3D9StatsForTest();
  EXPECT_EQ(s1.devicesCreated - s0.devicesCreated, 1u);
  EXPECT_EQ(s1.presents - s0.presents, 1u);
  EXPECT_EQ(DrawnBy(), kDirect3D9);
}

TEST_F(Fallback, AWindowOnAMonitorDirect3D9DoesNotKnowIsDrawnByGdi) {
  Make();
  Show();
  // The second monitor appears after the renderer has listed its adapters, so x = 2000, inside
  // 1920 to 3840, belongs to a monitor it holds no record of.
  plat::SetMonitorsForTest({{0, 0, 1920, 1080}, {1920, 0, 3840, 1080}});
  plat::SetWindowPos(win, 2000, 0);
  Redraw();
  EXPECT_EQ(DrawnBy(), kGdi);
  // Back on the first monitor Direct3D 9 draws again: a failed draw hands that one turn to GDI and
  // does not strike the renderer from the list.
  plat::SetWindowPos(win, 0, 0);
  Redraw();
  EXPECT_EQ(DrawnBy(), kDirect3D9);
}

// Mesa's software rasterisers are no graphics hardware: Direct3D 9 there has no HAL device,
// so the player's renderers fall to DirectDraw 7 by themselves, and the window says why.
// Named by the user, Direct3D 9 takes the software GL all the same.
TEST_F(Fallback, ASoftwareGlOffersNoHardwareDeviceUnlessDirect3D9IsNamed) {
  using Gl = plat::D3D9Faults::Gl;
  constexpr uint32_t kDDraw = 2, kPlayer = DMF_D3D9 | DMF_DDRAW7 | DMF_GDI | 0x8;
  const struct {
    Gl gl;
    uint32_t flags;
    uint32_t drawnBy;
    const char* passedOver;  // null: the first choice draws
  } cases[] = {
      {Gl::kHardware, kPlayer, kDirect3D9, nullptr},
      {Gl::kSoftware, kPlayer, kDDraw, "Direct3D 9: software GL only"},
      {Gl::kSoftware, DMF_D3D9 | DMF_GDI, kGdi, "Direct3D 9: software GL only"},
      {Gl::kSoftware, kPlayer | DMF_D3D9_SOFTWARE_GL, kDirect3D9, nullptr},
      {Gl::kSoftware, RendererFlagsNamed("d3d9"), kDirect3D9, nullptr},
      {Gl::kSoftware, RendererFlagsNamed("d3d9,ddraw"), kDirect3D9, nullptr},
      {Gl::kSoftware, RendererFlagsNamed(nullptr), kDDraw, "Direct3D 9: software GL only"},
      {Gl::kHardware, RendererFlagsNamed("ddraw"), kDDraw, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "software " << (c.gl == Gl::kSoftware) << ", flags 0x" << std::hex << c.flags);
    plat::D3D9Faults f;
    f.gl = c.gl;
    plat::SetD3D9FaultsForTest(f);
    // A fresh window per row keeps the pass-over reason of an earlier row from being read for this
    // one. The fixture's DrawnBy and PassedOver look at win, so the checks below ask about w
    // directly.
    test::TestWindow w(kW, kH);
    const DisplayBlock b = test::Region(w);
    ASSERT_EQ(CDisplayManager::Create(c.flags | DMF_NO_PAINT_HOOK, &b, &m), DM_OK);
    // Software GL is refused when the renderers are made, so the place of Direct3D 9 is already
    // empty before a picture comes.
    EXPECT_EQ(m->RendererForTest(1) != nullptr, c.drawnBy == kDirect3D9);
    Show();
    EXPECT_EQ(plat::GetWindowRenderer(w, nullptr), c.drawnBy);
    std::string why;
    EXPECT_EQ(plat::GetWindowRendererPassedOver(w, &why), c.passedOver ? kDirect3D9 : 0);
    EXPECT_EQ(why, c.passedOver ? c.passedOver : "");
    delete m;
    m = nullptr;
  }
  // The layer itself: no hardware device to check or make, unless asked for.
  plat::D3D9Faults f;
  f.gl = Gl::kSoftware;
  plat::SetD3D9FaultsForTest(f);
  // The second argument makes the layer treat software GL as hardware. With false, the device
  // type, caps and format checks for a HAL device answer D3DERR_NOTAVAILABLE; with true the same
  // GL passes all three.
  for (bool asHardware : {false, true}) {
    plat::IDirect3D9* d3d = plat::Direct3DCreate9(plat::D3D_SDK_VERSION, asHardware);
    ASSERT_NE(d3d, nullptr);
    const plat::HRESULT expected = asHardware ? plat::D3D_OK : plat::D3DERR_NOTAVAILABLE;
    EXPECT_EQ(d3d->CheckDeviceType(0, plat::D3DDEVTYPE_HAL, plat::D3DFMT_X8R8G8B8, plat::D3DFMT_UNKNOWN, 1), expected);
    plat::D3DCAPS9 caps{};
    EXPECT_EQ(d3d->GetDeviceCaps(0, plat::D3DDEVTYPE_HAL, &caps), expected);
    EXPECT_EQ(
        d3d->CheckDeviceFormat(0, plat::D3DDEVTYPE_HAL, plat::D3DFMT_X8R8G8B8, 0, plat::D3DRTYPE_SURFACE, kFourCCYuy2),
        expected);
    d3d->Release();
  }
}

TEST(SoftwareGl, TheRendererStringTellsMesasSoftwareRasterisers) {
  // A hardware driver may name LLVM as well, as the radeonsi row does with LLVM 15.0.6, so that
  // word alone must not count as software. The two llvmpipe rows, one in capitals, show that
  // letter case does not matter.
  const struct {
    const char* renderer;
    bool software;
  } cases[] = {
      {"llvmpipe (LLVM 15.0.6, 256 bits)", true},
      {"softpipe", true},
      {"Mesa swrast", true},
      {"Software Rasterizer", true},
      {"LLVMPIPE (LLVM 19.1.7, 512 bits)", true},
      {"AMD Radeon RX 6600 (radeonsi, navi23, LLVM 15.0.6, DRM 3.49, 6.1.0)", false},
      {"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", false},
      {"NVIDIA GeForce GTX 1060/PCIe/SSE2", false},
      {"virgl (Mesa 22.3.6)", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(plat::d3d9::IsSoftwareRenderer(c.renderer), c.software) << c.renderer;
}

TEST(RendererNames, TheEnvironmentsNamesChooseRenderers) {
  // An unknown name is ignored next to a known one, so "opengl,gdi" gives GDI alone. When no known
  // name is left, as with "opengl", the whole mask comes back rather than no renderer at all.
  // Naming d3d9 also adds the software GL flag.
  const struct {
    const char* names;
    uint32_t flags;
  } cases[] = {
      {nullptr, DMF_RENDERER_MASK},
      {"", DMF_RENDERER_MASK},
      {"gdi", DMF_GDI},
      {"d3d9", DMF_D3D9 | DMF_D3D9_SOFTWARE_GL},
      {"ddraw", DMF_DDRAW7},
      {"d3d9,gdi", DMF_D3D9 | DMF_D3D9_SOFTWARE_GL | DMF_GDI},
      {"opengl", DMF_RENDERER_MASK},
      {"opengl,gdi", DMF_GDI},
  };
  for (const auto& c : cases) EXPECT_EQ(RendererFlagsNamed(c.names), c.flags) << (c.names ? c.names : "null");
}

}  // namespace
}  // namespace kq
