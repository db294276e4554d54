/*
 * Checks the format table, the test of a picture descriptor and the byte count of a picture, with
 * no window or renderer involved. Each descriptor case changes a fresh copy of one good 352x288
 * YUY2 descriptor, so a failure belongs to that case's change alone. The byte count is width x
 * height x bits per pixel / 8, cut to whole bytes.
 */
#include "display/fourcc.h"

#include <gtest/gtest.h>

#include "display/display_test_util.h"

namespace kq {
namespace {

TEST(FourCC, TableGivesBitsPerPixel) {
  const struct {
    uint32_t fourcc;
    uint32_t bpp;
  } cases[] = {{kFourCCAyuv, 32}, {kFourCCUyvy, 16}, {kFourCCYvyu, 16}, {kFourCCYuy2, 16},       {kFourCCYv12, 12},
               {kFourCCI420, 12}, {kFourCCNv12, 12}, {kFourCCNv21, 12}, {MakeFourCC("RGB3"), 0}, {0, 0}};
  for (const auto& c : cases) {
    EXPECT_EQ(FourCCBitsPerPixel(c.fourcc), c.bpp) << std::hex << c.fourcc;
    // A depth of 0 marks an unknown format, so the one column also gives this answer.
    EXPECT_EQ(IsSupportedFourCC(c.fourcc), c.bpp != 0);
  }
  // 'Y' 0x59, 'U' 0x55, 'Y' 0x59 and '2' 0x32, read from the low byte up.
  EXPECT_EQ(kFourCCYuy2, 0x32595559u) << "first character in the low byte";
}

TEST(ValidatePictureDescriptor, TestsInOrder) {
  // 352 x 288 x 16 / 8 = 202752, exactly what YUY2 needs, so 202751 is refused below; at 12 bits
  // NV21 needs 152064.
  std::vector<uint8_t> bytes(202752);
  const PictureDescriptor good = test::Describe(kFourCCYuy2, 352, 288, bytes);
  EXPECT_EQ(ValidatePictureDescriptor(nullptr), DM_E_NULL_POINTER);
  EXPECT_EQ(ValidatePictureDescriptor(&good), DM_OK);

  struct Case {
    const char* what;
    void (*change)(PictureDescriptor&);
    int32_t expected;
  };
  const Case cases[] = {
      {"type", [](PictureDescriptor& d) { d.dwType = 2; }, DM_E_BAD_PICTURE},
      {"fourcc", [](PictureDescriptor& d) { d.dwFourCC = MakeFourCC("RGBA"); }, DM_E_BAD_FOURCC},
      {"type before fourcc", [](PictureDescriptor& d) { d.dwType = 0, d.dwFourCC = 0; }, DM_E_BAD_PICTURE},
      {"width", [](PictureDescriptor& d) { d.wWidth = 0; }, DM_E_BAD_PICTURE},
      {"height", [](PictureDescriptor& d) { d.wHeight = 0; }, DM_E_BAD_PICTURE},
      {"data", [](PictureDescriptor& d) { d.pData = nullptr; }, DM_E_BAD_PICTURE},
      {"one byte short", [](PictureDescriptor& d) { d.dwDataSize = 202751; }, DM_E_BAD_PICTURE},
      {"NV21 at 12 bits", [](PictureDescriptor& d) { d.dwFourCC = kFourCCNv21, d.dwDataSize = 152064; }, DM_OK},
      {"NV21 short", [](PictureDescriptor& d) { d.dwFourCC = kFourCCNv21, d.dwDataSize = 152063; }, DM_E_BAD_PICTURE},
      // 32 x 65535 x 65535 / 8 wraps to a small number in 32 bits.
      {"no 32-bit wrap",
       [](PictureDescriptor& d) { d.dwFourCC = kFourCCAyuv, d.wWidth = 65535, d.wHeight = 65535, d.dwDataSize = 8; },
       DM_E_BAD_PICTURE},
  };
  for (const Case& c : cases) {
    PictureDescriptor d = good;
    c.change(d);
    EXPECT_EQ(ValidatePictureDescriptor(&d), c.expected) << c.what;
  }
}

TEST(PictureBytesNeeded, IsComputedIn64Bits) {
  EXPECT_EQ(PictureBytesNeeded(kFourCCAyuv, 65535, 65535), uint64_t{65535} * 65535 * 4);
  // 9 pixels x 12 bits = 108 bits, or 13.5 bytes.
  EXPECT_EQ(PictureBytesNeeded(kFourCCI420, 3, 3), 13u);  // truncated, as the rule says
}

}  // namespace
}  // namespace kq
