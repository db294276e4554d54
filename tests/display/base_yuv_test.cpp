#include "display/base_yuv.h"

#include <gtest/gtest.h>

#include "display/display_test_util.h"
#include "platform/debug_output.h"

namespace kq {
namespace {

// The base alone, as every renderer starts.
class PlainRenderer final : public CBaseYuv {
 public:
  PlainRenderer() : CBaseYuv(9) {}
  int32_t Init() override { return 0; }
  void Release() override {}
  void ClearMarks() {
    // Clearing both kinds of mark for the whole region table lets the next check see just what the
    // call under test sets.
    for (uint32_t i = 0; i < kRegionCount; ++i) bFormatChanged[i] = bGeometryChanged[i] = 0;
  }
};

class BaseYuv : public testing::Test {
 protected:
  std::vector<uint8_t> bytes = std::vector<uint8_t>(352 * 288 * 2);
  PictureDescriptor cif = test::Describe(kFourCCYuy2, 352, 288, bytes);
  PlainRenderer r;
};

TEST_F(BaseYuv, SetPictureMarksOnlyAFormatChange) {
  ASSERT_EQ(r.SetPicture(&cif), DM_OK);
  r.ClearMarks();
  PictureDescriptor same = cif;
  // Same size and FourCC at another address. Data() must return this very pointer: the picture is
  // referred to, not copied, so its bytes have to outlive their use by the renderer.
  same.pData = bytes.data() + 2;
  ASSERT_EQ(r.SetPicture(&same), DM_OK);
  for (uint32_t i = 0; i < 4; ++i) EXPECT_FALSE(r.FormatChanged(i));
  EXPECT_EQ(r.Data(), bytes.data() + 2);

  PictureDescriptor smaller = cif;
  smaller.wWidth = 176;
  ASSERT_EQ(r.SetPicture(&smaller), DM_OK);
  for (uint32_t i = 0; i < 4; ++i) EXPECT_TRUE(r.FormatChanged(i));

  r.ClearMarks();
  // The renderer still holds the 176 wide picture, while this one is 352 wide, so a width stored
  // before the FourCC check would show.
  PictureDescriptor bad = cif;
  bad.dwFourCC = 0;
  EXPECT_EQ(r.SetPicture(&bad), DM_E_BAD_FOURCC);
  EXPECT_EQ(r.Width(), 176) << "a refused picture changes nothing";
  EXPECT_FALSE(r.FormatChanged(0));
}

TEST_F(BaseYuv, SourceRectangleIsUsedOnlyWhenBothCornersLieInside) {
  test::TestWindow win(64, 48);
  ASSERT_EQ(r.SetPicture(&cif), DM_OK);
  // Right and bottom edges are exclusive, as usual for a RECT: in a picture 352 wide, x = 352 is
  // outside and x = 351 inside. A rectangle that fails is replaced by the whole picture, not
  // clipped to it, and an all-zero one also selects the whole picture.
  const struct {
    RECT given, used;
  } cases[] = {
      {{0, 0, 176, 144}, {0, 0, 176, 144}},
      {{176, 144, 352, 288}, {0, 0, 352, 288}},  // right and bottom edges lie outside
      {{0, 0, 351, 287}, {0, 0, 351, 287}},
      {{0, 0, 0, 0}, {0, 0, 352, 288}},
      {{-1, 0, 10, 10}, {0, 0, 352, 288}},
  };
  for (const auto& c : cases) {
    DisplayBlock b = test::Region(win);
    b.rcSource = c.given;
    ASSERT_EQ(r.SetRegion(1, &b), DM_OK);
    const RECT got = r.GetSourceRect(1);
    EXPECT_TRUE(plat::EqualRect(&got, &c.used))
        << c.given.left << "," << c.given.top << "," << c.given.right << "," << c.given.bottom;
  }
}

TEST_F(BaseYuv, SetRegionRefusesBadBlocksAndMarksGeometry) {
  test::TestWindow a(64, 48), b(32, 32);
  DisplayBlock block = test::Region(a);
  block.dwType = 2;
  EXPECT_EQ(r.SetRegion(0, &block), DM_E_BAD_BLOCK);
  // No window was created for this handle. The refused block must leave region 0 as it was, still
  // empty.
  block = test::Region(reinterpret_cast<HWND>(0x1234));
  EXPECT_EQ(r.SetRegion(0, &block), DM_E_NO_WINDOW);
  EXPECT_EQ(r.Region(0).hWnd, nullptr);

  // With no destination set in the block, the region takes the window's client area, 64 wide here,
  // and notes that in bClientArea.
  block = test::Region(a);
  ASSERT_EQ(r.SetRegion(0, &block), DM_OK);
  EXPECT_EQ(r.Region(0).bClientArea, 1u);
  EXPECT_EQ(r.Region(0).rcDest.right, 64);
  r.ClearMarks();
  block.rcSource = RECT{0, 0, 8, 8};
  ASSERT_EQ(r.SetRegion(0, &block), DM_OK);
  EXPECT_FALSE(r.GeometryChanged(0)) << "a source change sets no mark";
  block.rcDest = RECT{4, 4, 20, 20};
  ASSERT_EQ(r.SetRegion(0, &block), DM_OK);
  EXPECT_TRUE(r.GeometryChanged(0));
  r.ClearMarks();
  ASSERT_EQ(r.SetRegion(0, &block), DM_OK);
  EXPECT_FALSE(r.GeometryChanged(0)) << "the same destination again";
  // The destination stays the same, so this mark is due to the new window alone.
  block.hWnd = b;
  ASSERT_EQ(r.SetRegion(0, &block), DM_OK);
  EXPECT_TRUE(r.GeometryChanged(0));
  r.ClearMarks();
  ASSERT_EQ(r.SetRegion(0, nullptr), DM_OK);
  EXPECT_TRUE(r.GeometryChanged(0));
  EXPECT_EQ(r.Region(0).hWnd, nullptr);
}

TEST_F(BaseYuv, RenderPreamble) {
  // Neither picture nor region is set yet; the FourCC error shows that the picture is checked
  // first.
  EXPECT_EQ(r.Render(0), DM_E_BAD_FOURCC) << "before the first picture";
  ASSERT_EQ(r.SetPicture(&cif), DM_OK);
  EXPECT_EQ(r.Render(0), DM_S_WINDOW_GONE) << "region not set";

  HWND parent = plat::CreateMemoryWindow(100, 100, true);
  HWND child = plat::CreateMemoryWindow(64, 48, true, parent);
  DisplayBlock block = test::Region(child);
  ASSERT_EQ(r.SetRegion(2, &block), DM_OK);
  EXPECT_EQ(r.Render(2), DM_OK);
  plat::ShowWindow(parent, false);
  EXPECT_EQ(r.Render(2), DM_S_WINDOW_HIDDEN) << "a hidden parent hides the child";
  plat::ShowWindow(parent, true);

  r.ClearMarks();
  // The region follows the client area, so Render itself has to notice the new size, update rcDest
  // and set the geometry mark. No SetRegion call comes in between.
  plat::SetClientSize(child, 80, 60);
  EXPECT_EQ(r.Render(2), DM_OK);
  EXPECT_TRUE(r.GeometryChanged(2));
  EXPECT_EQ(r.Region(2).rcDest.right, 80);
  EXPECT_EQ(r.Region(2).rcDest.bottom, 60);

  plat::DestroyWindow(child);
  EXPECT_EQ(r.Render(2), DM_S_WINDOW_GONE);
  plat::DestroyWindow(parent);
}

TEST_F(BaseYuv, CopyI420PlanesFollowThePitch) {
  // 4 x 2: luma 8 bytes, U 2 bytes, V 2 bytes.
  const uint8_t src[] = {1, 2, 3, 4, 5, 6, 7, 8, 10, 11, 20, 21};
  uint8_t surface[32];
  std::fill(std::begin(surface), std::end(surface), 0xEE);
  // Chroma rows take half the pitch. With pitch 8 and height 2, luma rows land at 0 and 8, U at 2
  // x 8 = 16 and V at 16 + 4 = 20. The 0xEE bytes show that the padding is left alone.
  ASSERT_EQ(r.CopyYuv2Surface(kFourCCI420, surface, 8, src, 4, 2), 1u);
  const uint8_t expected[32] = {1,    2,    3,    4,    0xEE, 0xEE, 0xEE, 0xEE, 5,    6,   7,
                                8,    0xEE, 0xEE, 0xEE, 0xEE, 10,   11,   0xEE, 0xEE, 20,  21,
                                0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
  EXPECT_TRUE(std::equal(std::begin(surface), std::end(surface), std::begin(expected)));

  uint8_t nv[16] = {};
  const uint8_t nvSrc[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  // NV12 chroma keeps the full pitch. With pitch 5 the luma rows start at 0 and 5 and the chroma
  // row at 2 x 5 = 10, so the twelfth source byte lands at 13.
  ASSERT_EQ(r.CopyYuv2Surface(kFourCCNv12, nv, 5, nvSrc, 4, 2), 1u);
  EXPECT_EQ(nv[5], 5);
  EXPECT_EQ(nv[10], 9) << "chroma rows start at height x pitch";
  EXPECT_EQ(nv[13], 12);
  EXPECT_EQ(r.CopyYuv2Surface(MakeFourCC("RGB3"), nv, 5, nvSrc, 4, 2), 0u);
}

TEST_F(BaseYuv, CopyToAnInvalidSurfaceReportsAndCopiesNothing) {
  plat::DebugCapture cap;
  // A null surface must end in a return of 0 and a debug report instead of bringing the process
  // down.
  EXPECT_EQ(r.CopyYuv2Surface(kFourCCYuy2, nullptr, 704, bytes.data(), 352, 288), 0u);
  const std::wstring text = cap.Text();
  // Position 0 means the report opens with this line. Pointers are matched only up to their 0x, as
  // their values differ between runs; 0x32595559 is YUY2 with its first letter in the lowest byte.
  EXPECT_EQ(text.find(L"EXCEPTION_ACCESS_VIOLATION occurs in CBaseYuv::CopyYuv2Surface!\n"), 0u);
  EXPECT_NE(text.find(L"dwYuvFormat=0x32595559, lpSurface=0x"), std::wstring::npos);
  EXPECT_NE(text.find(L"lPitch=704, pYuvBuffer=0x"), std::wstring::npos);
  EXPECT_NE(text.find(L"wWidth=352, wHeight=288\n"), std::wstring::npos);
}

}  // namespace
}  // namespace kq
