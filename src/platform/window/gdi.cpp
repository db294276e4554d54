/*
 * Implements a small set of GDI calls in software, on surfaces of 32-bit pixels laid out as
 * 0x00RRGGBB. A DC draws either into a window's pixels or into the bitmap selected into it, and
 * its handle is a number looked up in a shared table. Drawing calls find the DC, open its Surface,
 * clip, write the pixels and then present the changed rectangle if the target is a window. The
 * table's lock covers lookups and changes, while a window's own lock covers the drawing.
 */
#include "platform/window/gdi.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>

#include "platform/lasting.h"
#include "platform/window/scaling.h"
#include "platform/window/window_impl.h"

namespace kq::plat {

namespace {

// Bounds a bitmap at 16384 * 16384 pixels of 4 bytes, 1 GiB, and keeps the image sizes given to
// StretchDIBits in range.
constexpr int32_t kMaxBitmapSide = 16384;

struct Bitmap {
  int32_t width = 0, height = 0;
  std::vector<uint32_t> pixels;
};

// With neither window nor bitmap set it is a fresh memory DC, and drawing on it fails until a
// bitmap is selected.
struct Dc {
  std::shared_ptr<detail::WindowObject> window;  // a window DC
  std::shared_ptr<Bitmap> bitmap;                // the bitmap selected into a memory DC
  HGDIOBJ selected = nullptr;
  int stretchMode = kColorOnColor;
};

struct GdiTable {
  std::mutex mu;
  // DCs and bitmaps draw from the same counter, so a handle of one kind is not found in the table
  // of the other, and null is not handed out.
  uintptr_t next = 0x100;
  std::unordered_map<uintptr_t, std::shared_ptr<Dc>> dcs;
  std::unordered_map<uintptr_t, std::shared_ptr<Bitmap>> bitmaps;
};
GdiTable& Gdi() {
  static Lasting<GdiTable> t;
  return *t;
}

// Takes an object out of its table; the caller lets it go outside the table's lock.
template <class T>
std::shared_ptr<T> TakeOut(std::unordered_map<uintptr_t, std::shared_ptr<T>>& table, const void* handle) {
  std::lock_guard lk(Gdi().mu);
  auto it = table.find(reinterpret_cast<uintptr_t>(handle));
  if (it == table.end()) return nullptr;
  std::shared_ptr<T> object = std::move(it->second);
  table.erase(it);
  return object;
}

// Returns a shared reference, so the DC and its surface outlast a DeleteDC made by another thread
// during a drawing call.
std::shared_ptr<Dc> FindDc(HDC hdc) {
  auto& t = Gdi();
  std::lock_guard lk(t.mu);
  auto it = t.dcs.find(reinterpret_cast<uintptr_t>(hdc));
  return it == t.dcs.end() ? nullptr : it->second;
}

HDC AddDc(std::shared_ptr<Dc> dc) {
  auto& t = Gdi();
  std::lock_guard lk(t.mu);
  const uintptr_t id = t.next++;
  t.dcs.emplace(id, std::move(dc));
  return reinterpret_cast<HDC>(id);
}

// The pixel surface of a DC, locked for as long as the view lives.
struct Surface {
  // Recursive because BitBlt may open one window as both source and destination on the same
  // thread.
  std::unique_lock<std::recursive_mutex> lock;
  uint32_t* pixels = nullptr;
  int32_t width = 0, height = 0;
  detail::WindowObject* window = nullptr;

  // False for a surface without pixels or without area, so callers need no further check before
  // they write.
  bool Open(Dc& dc) {
    if (dc.window) {
      lock = std::unique_lock(dc.window->mu);
      window = dc.window.get();
      pixels = window->Pixels();
      width = window->width;
      height = window->height;
    } else if (dc.bitmap) {
      pixels = dc.bitmap->pixels.data();
      width = dc.bitmap->width;
      height = dc.bitmap->height;
    }
    return pixels != nullptr && width > 0 && height > 0;
  }
  // The first width is the row length in pixels, as rows are packed without padding. A memory DC
  // has no window, so nothing happens.
  void Show(const RECT& r) {
    if (window && window->backend) window->backend->Present(pixels, width, width, height, r);
  }
};

// Clips a destination rectangle to [0, limit) and moves the source origin with it.
bool Clip(int64_t& dst, int64_t& src, int64_t& len, int64_t dstLimit, int64_t srcLimit) {
  // A destination of -10 with source 5 and length 100 becomes 0, 15 and 90; a limit of 50 then
  // cuts the length to 50.
  if (dst < 0) {
    src -= dst;
    len += dst;
    dst = 0;
  }
  // The same in the other direction: a source of -4 with destination 0 and length 20 becomes
  // source 0, destination 4 and length 16.
  if (src < 0) {
    dst -= src;
    len += src;
    src = 0;
  }
  len = std::min({len, dstLimit - dst, srcLimit - src});
  return len > 0;
}

}  // namespace

// Each call makes a new DC that keeps the window object alive until it is released.
HDC GetDC(HWND hwnd) {
  auto w = detail::FindWindow(hwnd);
  if (!w) return nullptr;
  auto dc = std::make_shared<Dc>();
  dc->window = std::move(w);
  return AddDc(std::move(dc));
}

int ReleaseDC(HWND, HDC hdc) { return DeleteDC(hdc) ? 1 : 0; }

HDC CreateCompatibleDC(HDC) { return AddDc(std::make_shared<Dc>()); }

// The object taken out dies at the end of this expression, after the table's lock is released, so
// the last reference to a window is not dropped under it.
bool DeleteDC(HDC hdc) { return TakeOut(Gdi().dcs, hdc) != nullptr; }

HBITMAP CreateCompatibleBitmap(HDC, int32_t width, int32_t height) {
  if (width <= 0 || height <= 0 || width > kMaxBitmapSide || height > kMaxBitmapSide) return nullptr;
  auto bm = std::make_shared<Bitmap>();
  bm->width = width;
  bm->height = height;
  try {
    // Zeroed pixels make a new bitmap black. The allocation can be large, so it is done before the
    // table is locked and a failure becomes a null handle.
    bm->pixels.assign(static_cast<size_t>(width) * static_cast<size_t>(height), 0);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  auto& t = Gdi();
  std::lock_guard lk(t.mu);
  const uintptr_t id = t.next++;
  t.bitmaps.emplace(id, std::move(bm));
  return reinterpret_cast<HBITMAP>(id);
}

// A DC that still has the bitmap selected keeps its pixels alive until it is deleted.
bool DeleteObject(HGDIOBJ object) { return TakeOut(Gdi().bitmaps, object) != nullptr; }

HGDIOBJ SelectObject(HDC hdc, HGDIOBJ object) {
  // FindDc has released the table's lock by the time it returns; the lock is not recursive, so it
  // could not be taken again below otherwise.
  auto dc = FindDc(hdc);
  if (!dc || dc->window) return nullptr;
  auto& t = Gdi();
  std::lock_guard lk(t.mu);
  auto it = t.bitmaps.find(reinterpret_cast<uintptr_t>(object));
  if (it == t.bitmaps.end()) return nullptr;
  HGDIOBJ previous = dc->selected;
  // The DC shares ownership of the bitmap, while selected remembers the handle to give back next
  // time.
  dc->bitmap = it->second;
  dc->selected = object;
  // The first selection of a fresh DC gives back its stock bitmap, which has no handle
  // of its own here; report the new object so a caller's "failed" test is not fooled.
  return previous ? previous : object;
}

// The mode is kept and reported back, but StretchDIBits picks pixels by NearestSource whatever it
// is. 0 means failure.
int SetStretchBltMode(HDC hdc, int mode) {
  auto dc = FindDc(hdc);
  if (!dc || mode < 1 || mode > 4) return 0;
  const int previous = dc->stretchMode;
  dc->stretchMode = mode;
  return previous;
}

// No origin is stored: the previous one is reported as 0, 0 each time.
bool SetBrushOrgEx(HDC hdc, int32_t, int32_t, POINT* previous) {
  if (!FindDc(hdc)) return false;
  if (previous) *previous = POINT{0, 0};
  return true;
}

// Returns srcHeight on success, however much was clipped away, and 0 for input it refuses. Scaling
// takes the nearest source pixel, and ySrc counts from the top of the picture for both row orders.
int StretchDIBits(HDC hdc, int32_t xDest, int32_t yDest, int32_t destWidth, int32_t destHeight, int32_t xSrc,
                  int32_t ySrc, int32_t srcWidth, int32_t srcHeight, const void* bits, const BITMAPINFO* info,
                  uint32_t usage, uint32_t rop) {
  auto dc = FindDc(hdc);
  if (!dc || !bits || !info || usage != kDibRgbColors || rop != kSrcCopy) return 0;
  const BITMAPINFOHEADER& h = info->bmiHeader;
  if (h.biSize < sizeof(BITMAPINFOHEADER) || h.biCompression != kBiRgb || (h.biBitCount != 24 && h.biBitCount != 32))
    return 0;
  if (h.biWidth <= 0 || h.biHeight == 0 || h.biWidth > kMaxBitmapSide || h.biHeight < -kMaxBitmapSide ||
      h.biHeight > kMaxBitmapSide)
    return 0;
  if (destWidth <= 0 || destHeight <= 0 || srcWidth <= 0 || srcHeight <= 0) return 0;
  const int64_t imgW = h.biWidth;
  const int64_t imgH = h.biHeight < 0 ? -int64_t{h.biHeight} : int64_t{h.biHeight};
  const bool topDown = h.biHeight < 0;
  const int64_t bpp = h.biBitCount / 8;
  // Rows are padded to 4 bytes: 5 pixels of 24 bits make (120 + 31) / 32 * 4 = 16 bytes, 15 of
  // them pixels.
  const int64_t stride = ((imgW * h.biBitCount + 31) / 32) * 4;
  // The source rectangle must lie inside the image: nothing is read past the bits.
  if (xSrc < 0 || ySrc < 0 || xSrc + int64_t{srcWidth} > imgW || ySrc + int64_t{srcHeight} > imgH) return 0;

  Surface s;
  if (!s.Open(*dc)) return 0;
  const auto* src = static_cast<const uint8_t*>(bits);
  // Sums are made in 64 bits, as xDest + destWidth can overflow 32. With xDest -10, width 50 and a
  // surface 30 wide, columns 0 to 29 are drawn.
  const int64_t x0 = std::max<int64_t>(0, xDest), x1 = std::min<int64_t>(s.width, int64_t{xDest} + destWidth);
  const int64_t y0 = std::max<int64_t>(0, yDest), y1 = std::min<int64_t>(s.height, int64_t{yDest} + destHeight);
  if (x0 >= x1 || y0 >= y1) return srcHeight;  // all of it off the surface: nothing to draw
  // At the same width the columns are the source's own, read in a row; otherwise they
  // follow the scaling rule.
  const bool sameWidth = srcWidth == destWidth;
  // Column offsets are worked out once and used for every row.
  std::vector<int64_t> colOffset(sameWidth ? 0 : static_cast<size_t>(x1 - x0));
  for (int64_t x = x0; !sameWidth && x < x1; ++x)
    colOffset[x - x0] = NearestSource(xSrc, x - xDest, srcWidth, destWidth) * bpp;
  for (int64_t y = y0; y < y1; ++y) {
    const int64_t sy = NearestSource(ySrc, y - yDest, srcHeight, destHeight);
    // A positive biHeight stores the bottom row first, so in an image of 100 rows the top one is
    // row 99.
    const int64_t row = topDown ? sy : imgH - 1 - sy;
    const uint8_t* line = src + row * stride;
    uint32_t* out = s.pixels + y * s.width;
    if (sameWidth) {
      // Skips the columns clipped off on the left: xSrc 3 with xDest -10 and x0 0 starts at source
      // column 13.
      const uint8_t* p = line + (xSrc + (x0 - xDest)) * bpp;
      if (bpp == 3)
        for (int64_t x = x0; x < x1; ++x, p += 3) out[x] = uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16;
      else
        for (int64_t x = x0; x < x1; ++x, p += 4) {
          uint32_t v;
          // Copied by memcpy since the caller's bits need not be aligned. The mask drops the
          // fourth byte, so the top byte is 0 as it is for 24-bit images.
          std::memcpy(&v, p, 4);
          out[x] = v & 0x00FFFFFFu;
        }
    } else if (bpp == 3) {
      for (int64_t x = x0; x < x1; ++x) {
        const uint8_t* p = line + colOffset[x - x0];
        out[x] = uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16;
      }
    } else {
      for (int64_t x = x0; x < x1; ++x) {
        uint32_t v;
        std::memcpy(&v, line + colOffset[x - x0], 4);
        out[x] = v & 0x00FFFFFFu;
      }
    }
  }
  s.Show(RECT{int32_t(x0), int32_t(y0), int32_t(x1), int32_t(y1)});
  return srcHeight;
}

bool BitBlt(HDC dest, int32_t xDest, int32_t yDest, int32_t width, int32_t height, HDC src, int32_t xSrc, int32_t ySrc,
            uint32_t rop) {
  if (rop != kSrcCopy) return false;
  auto d = FindDc(dest);
  auto s = FindDc(src);
  if (!d || !s || width < 0 || height < 0) return false;
  Surface ds, ss;
  if (!ds.Open(*d) || !ss.Open(*s)) return false;
  int64_t dx = xDest, sx = xSrc, w = width, dy = yDest, sy = ySrc, hgt = height;
  // A copy with nothing left to draw, zero width or height included, counts as success.
  if (!Clip(dx, sx, w, ds.width, ss.width) || !Clip(dy, sy, hgt, ds.height, ss.height)) return true;
  for (int64_t r = 0; r < hgt; ++r)
    std::memmove(ds.pixels + (dy + r) * ds.width + dx, ss.pixels + (sy + r) * ss.width + sx,
                 static_cast<size_t>(w) * 4);
  ds.Show(RECT{int32_t(dx), int32_t(dy), int32_t(dx + w), int32_t(dy + hgt)});
  return true;
}

// The window's lock ends with this call, so the caller uses the pointer without it. Changes made
// through it are not presented until FlushDC.
bool GetDCPixels(HDC hdc, DcPixels* out) {
  auto dc = FindDc(hdc);
  if (!dc || !out) return false;
  Surface s;
  if (!s.Open(*dc)) return false;
  *out = DcPixels{reinterpret_cast<uint8_t*>(s.pixels), s.width * 4, s.width, s.height};
  return true;
}

bool FlushDC(HDC hdc) {
  auto dc = FindDc(hdc);
  if (!dc) return false;
  Surface s;
  if (!s.Open(*dc)) return false;
  // Presents the whole surface, since writes through GetDCPixels leave no record of what changed.
  // On a memory DC this does nothing and still succeeds.
  s.Show(RECT{0, 0, s.width, s.height});
  return true;
}

// Counts live handles: a deleted bitmap that a DC still holds is not included.
int GdiObjectsAlive() {
  auto& t = Gdi();
  std::lock_guard lk(t.mu);
  return static_cast<int>(t.dcs.size() + t.bitmaps.size());
}

namespace detail {
void WarmUpGdi() { (void)Gdi(); }
// Held across the fork so that the child gets a complete table and a mutex it can unlock; each
// prepare needs its GdiForkRelease.
void GdiForkPrepare() { Gdi().mu.lock(); }
void GdiForkRelease() { Gdi().mu.unlock(); }
}  // namespace detail

}  // namespace kq::plat
