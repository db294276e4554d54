/*
 * Checks the GDI layer by drawing a four-colour 2 x 2 image and reading the pixels back.
 * StretchDIBits puts the image into a bitmap selected into a memory DC; the tests read that
 * through GetDCPixels, or copy it on with BitBlt into a window's DC and read it with
 * KQ_WINDOW_ReadPixels. Pixels are 32 bits wide with blue in the low byte. The last test compares
 * the count of live objects before and after, so an object left behind in between would fail it.
 */
#include "platform/window/gdi.h"

#include <gtest/gtest.h>

#include "kqwindow.h"

namespace kq::plat {
namespace {

// A positive h means rows stored bottom-up, a negative one top-down. 40 is the size of
// BITMAPINFOHEADER.
BITMAPINFO Header(int32_t w, int32_t h, uint16_t bits) {
  BITMAPINFO i{};
  i.bmiHeader = BITMAPINFOHEADER{40, w, h, 1, bits, kBiRgb, 0, 0, 0, 0, 0};
  return i;
}

// A 2 x 2 24-bit image, rows padded to 8 bytes: top row blue, green; bottom row red, white.
const uint8_t kTopDown[] = {255, 0, 0, 0, 255, 0, 0, 0, 0, 0, 255, 255, 255, 255, 0, 0};
constexpr uint32_t kBlue = 0xFF, kGreen = 0xFF00, kRed = 0xFF0000, kWhite = 0xFFFFFF;

struct MemBitmap {
  HDC dc = CreateCompatibleDC(nullptr);
  HBITMAP bm;
  MemBitmap(int32_t w, int32_t h) : bm(CreateCompatibleBitmap(dc, w, h)) { SelectObject(dc, bm); }
  ~MemBitmap() {
    DeleteDC(dc);
    DeleteObject(bm);
  }
  uint32_t At(int32_t x, int32_t y) {
    DcPixels p;
    EXPECT_TRUE(GetDCPixels(dc, &p));
    // pitch is in bytes, so the row step comes before the cast to 32-bit pixels.
    return reinterpret_cast<uint32_t*>(p.bits + y * p.pitch)[x];
  }
};

TEST(StretchDIBits, RowOrderAndScaling) {
  MemBitmap m(4, 4);
  BITMAPINFO down = Header(2, -2, 24);
  // The result counts the 2 source rows, not the 4 drawn. Doubling maps column 3 to source column
  // 3 * 2 / 4 = 1, hence green.
  ASSERT_EQ(StretchDIBits(m.dc, 0, 0, 4, 4, 0, 0, 2, 2, kTopDown, &down, kDibRgbColors, kSrcCopy), 2);
  EXPECT_EQ(m.At(0, 0), kBlue);
  EXPECT_EQ(m.At(1, 1), kBlue);
  EXPECT_EQ(m.At(3, 0), kGreen);
  EXPECT_EQ(m.At(0, 3), kRed);
  EXPECT_EQ(m.At(3, 3), kWhite);
  BITMAPINFO up = Header(2, 2, 24);  // the same bytes read bottom-up
  ASSERT_EQ(StretchDIBits(m.dc, 0, 0, 2, 2, 0, 0, 2, 2, kTopDown, &up, kDibRgbColors, kSrcCopy), 2);
  EXPECT_EQ(m.At(0, 0), kRed);
  EXPECT_EQ(m.At(1, 1), kGreen);
  // A part of the source, clipped at the bitmap's edge.
  ASSERT_EQ(StretchDIBits(m.dc, 3, 3, 2, 2, 1, 1, 1, 1, kTopDown, &down, kDibRgbColors, kSrcCopy), 1);
  // Source pixel (1, 1) would fill (3, 3) to (4, 4); only (3, 3) is inside the bitmap.
  EXPECT_EQ(m.At(3, 3), kWhite);
}

TEST(StretchDIBits, RefusesWhatWouldReadOutsideTheImage) {
  MemBitmap m(4, 4);
  BITMAPINFO down = Header(2, -2, 24);
  // Each source rectangle leaves the 2 x 2 image or has a zero or negative width: in the first, 1
  // + 2 = 3 columns is one too many.
  const struct {
    int32_t xs, ys, ws, hs;
  } cases[] = {{1, 0, 2, 2}, {0, 1, 2, 2}, {-1, 0, 1, 1}, {0, 0, 0, 1}, {0, 0, -2, 2}};
  for (const auto& c : cases)
    EXPECT_EQ(StretchDIBits(m.dc, 0, 0, 4, 4, c.xs, c.ys, c.ws, c.hs, kTopDown, &down, kDibRgbColors, kSrcCopy), 0)
        << c.xs << "," << c.ys << "," << c.ws << "," << c.hs;
  BITMAPINFO sixteen = Header(2, -2, 16);
  EXPECT_EQ(StretchDIBits(m.dc, 0, 0, 4, 4, 0, 0, 2, 2, kTopDown, &sixteen, kDibRgbColors, kSrcCopy), 0);
  EXPECT_EQ(StretchDIBits(nullptr, 0, 0, 4, 4, 0, 0, 2, 2, kTopDown, &down, kDibRgbColors, kSrcCopy), 0);
}

TEST(BitBlt, IntoAWindowClipsAndShows) {
  HWND w = CreateMemoryWindow(3, 3, true);
  MemBitmap m(2, 2);
  BITMAPINFO down = Header(2, -2, 24);
  ASSERT_EQ(StretchDIBits(m.dc, 0, 0, 2, 2, 0, 0, 2, 2, kTopDown, &down, kDibRgbColors, kSrcCopy), 2);
  HDC wdc = GetDC(w);
  ASSERT_NE(wdc, nullptr);
  EXPECT_TRUE(BitBlt(wdc, 2, 2, 2, 2, m.dc, 0, 0, kSrcCopy));
  EXPECT_TRUE(BitBlt(wdc, 0, 0, 1, 1, m.dc, 1, 1, kSrcCopy));
  ReleaseDC(w, wdc);
  uint32_t px[9];
  ASSERT_EQ(KQ_WINDOW_ReadPixels(w, px, sizeof px, 12), 36u);
  EXPECT_EQ(px[8], kBlue) << "only the part inside the client area";
  EXPECT_EQ(px[0], kWhite);
  EXPECT_EQ(px[4], 0u);
  EXPECT_EQ(KQ_WINDOW_ReadPixels(w, px, 10, 12), 36u) << "too small: nothing written, size told";
  // The last row needs no padding: 2 * 16 + 3 * 4 = 44.
  EXPECT_EQ(KQ_WINDOW_ReadPixels(w, nullptr, 0, 16), 44u);
  EXPECT_EQ(GetDC(reinterpret_cast<HWND>(0x3)), nullptr);
  DestroyWindow(w);
}

TEST(Gdi, ObjectsAreFreedAndSizesBounded) {
  const int before = GdiObjectsAlive();
  HDC dc = CreateCompatibleDC(nullptr);
  EXPECT_EQ(CreateCompatibleBitmap(dc, 0, 4), nullptr);
  EXPECT_EQ(CreateCompatibleBitmap(dc, 1 << 20, 1 << 20), nullptr);
  HBITMAP bm = CreateCompatibleBitmap(dc, 4, 4);
  ASSERT_NE(SelectObject(dc, bm), nullptr);
  // Deletion succeeds but is put off while the DC holds the bitmap; DeleteDC then frees both,
  // which the final count confirms.
  EXPECT_TRUE(DeleteObject(bm));
  DcPixels p;
  EXPECT_TRUE(GetDCPixels(dc, &p)) << "a selected bitmap lives while its DC does";
  KQ_WINDOW_PIXELS kp;
  EXPECT_EQ(KQ_WINDOW_GetDCPixels(reinterpret_cast<HDC>(dc), &kp), 1);
  EXPECT_EQ(kp.width, 4);
  EXPECT_TRUE(DeleteDC(dc));
  EXPECT_FALSE(DeleteDC(dc));
  EXPECT_EQ(GdiObjectsAlive(), before);
}

}  // namespace
}  // namespace kq::plat
