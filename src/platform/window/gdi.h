// GDI of the platform layer: device contexts over windows and over memory bitmaps,
// and the few drawing calls the renderers make. Bitmaps and window backing stores
// hold 32-bit BGRX pixels, rows top-down. A DC exposes its pixels so that a host's
// draw callback can draw with any library.
#pragma once

#include <cstdint>

#include "kqdefs.h"
#include "platform/window/window.h"

namespace kq::plat {

typedef struct kq_gdiobj_handle* HGDIOBJ;
typedef HGDIOBJ HBITMAP;

constexpr uint32_t kBiRgb = 0;
constexpr uint32_t kDibRgbColors = 0;
constexpr uint32_t kSrcCopy = 0x00CC0020;
constexpr int kHalftone = 4;
constexpr int kColorOnColor = 3;

struct BITMAPINFOHEADER {
  uint32_t biSize;
  int32_t biWidth;
  int32_t biHeight;  // negative: rows run top-down
  uint16_t biPlanes;
  uint16_t biBitCount;
  uint32_t biCompression;
  uint32_t biSizeImage;
  int32_t biXPelsPerMeter;
  int32_t biYPelsPerMeter;
  uint32_t biClrUsed;
  uint32_t biClrImportant;
};
static_assert(sizeof(BITMAPINFOHEADER) == 40);
struct BITMAPINFO {
  BITMAPINFOHEADER bmiHeader;
};

// The DC of a window's client area; nullptr when hwnd is not a window.
HDC GetDC(HWND hwnd);
int ReleaseDC(HWND hwnd, HDC hdc);
HDC CreateCompatibleDC(HDC hdc);
bool DeleteDC(HDC hdc);
// nullptr for a size of 0 or one too large to hold.
HBITMAP CreateCompatibleBitmap(HDC hdc, int32_t width, int32_t height);
bool DeleteObject(HGDIOBJ object);
// Returns the object selected before (nullptr the first time), or nullptr on failure.
HGDIOBJ SelectObject(HDC hdc, HGDIOBJ object);
int SetStretchBltMode(HDC hdc, int mode);
bool SetBrushOrgEx(HDC hdc, int32_t x, int32_t y, POINT* previous);

// Scales a source rectangle of 24- or 32-bit BI_RGB pixels into the DC; returns the
// number of scan lines, 0 on failure. Source rows are 4-byte aligned as in a DIB.
int StretchDIBits(HDC hdc, int32_t xDest, int32_t yDest, int32_t destWidth, int32_t destHeight, int32_t xSrc,
                  int32_t ySrc, int32_t srcWidth, int32_t srcHeight, const void* bits, const BITMAPINFO* info,
                  uint32_t usage, uint32_t rop);
// Copies between DCs without scaling; a copy into a window's DC shows on screen.
bool BitBlt(HDC dest, int32_t xDest, int32_t yDest, int32_t width, int32_t height, HDC src, int32_t xSrc, int32_t ySrc,
            uint32_t rop);

// The pixels behind a DC: the selected bitmap of a memory DC, the backing store of a
// window DC. Valid until the bitmap is deleted or the window resized.
struct DcPixels {
  uint8_t* bits;  // BGRX, top row first
  int32_t pitch;  // bytes per row
  int32_t width;
  int32_t height;
};
bool GetDCPixels(HDC hdc, DcPixels* out);
// Shows what was drawn straight into a window DC's pixels.
bool FlushDC(HDC hdc);

int GdiObjectsAlive();

}  // namespace kq::plat
