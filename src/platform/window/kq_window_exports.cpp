// The host-facing window functions: thin wrappers over the layer.
#include <algorithm>
#include <cstring>
#include <string>

#include "kqwindow.h"
#include "platform/window/gdi.h"
#include "platform/window/window.h"

namespace plat = kq::plat;

// KQ_WINDOW_GetDCPixels fills one struct from the other member by member, so both must keep the
// same members in the same order; this stops the build when their sizes drift apart.
static_assert(sizeof(KQ_WINDOW_PIXELS) == sizeof(plat::DcPixels));

KQ_API HWND KQ_STDCALL KQ_WINDOW_CreateMemory(int32_t width, int32_t height, int32_t visible) {
  // A size of 0 is let through: a memory window may be empty, unlike the X11 windows below.
  if (width < 0 || height < 0) return nullptr;
  return plat::CreateMemoryWindow(width, height, visible != 0);
}

KQ_API HWND KQ_STDCALL KQ_WINDOW_CreateX11(const char* display, const char* title, int32_t width, int32_t height,
                                           int32_t visible) {
  if (width <= 0 || height <= 0) return nullptr;
  return plat::CreateX11Window(display, title, width, height, visible != 0);
}

KQ_API HWND KQ_STDCALL KQ_WINDOW_CreateX11Beside(const char* display, const char* title, int32_t width, int32_t height,
                                                 int32_t visible, HWND beside) {
  if (width <= 0 || height <= 0 || !beside) return nullptr;
  return plat::CreateX11Window(display, title, width, height, visible != 0, beside);
}

KQ_API HWND KQ_STDCALL KQ_WINDOW_WrapX11(const char* display, unsigned long xid) {
  return xid ? plat::WrapX11Window(display, xid) : nullptr;
}

KQ_API int32_t KQ_STDCALL KQ_WINDOW_Destroy(HWND hwnd) { return plat::DestroyWindow(hwnd) ? 1 : 0; }

KQ_API int32_t KQ_STDCALL KQ_WINDOW_Show(HWND hwnd, int32_t visible) {
  if (!plat::IsWindow(hwnd)) return 0;
  plat::ShowWindow(hwnd, visible != 0);
  return 1;
}

KQ_API int32_t KQ_STDCALL KQ_WINDOW_SetClientSize(HWND hwnd, int32_t width, int32_t height) {
  // Only negative sides are refused here. The layer cuts sides that are too large down to its
  // limit and still succeeds, so KQ_WINDOW_GetClientSize tells the size really in force.
  return width >= 0 && height >= 0 && plat::SetClientSize(hwnd, width, height) ? 1 : 0;
}

KQ_API int32_t KQ_STDCALL KQ_WINDOW_GetClientSize(HWND hwnd, int32_t* width, int32_t* height) {
  plat::RECT r;
  if (!plat::GetClientRect(hwnd, &r)) return 0;
  // The client rectangle starts at 0, 0, so its right and bottom edges are the width and height.
  if (width) *width = r.right;
  if (height) *height = r.bottom;
  return 1;
}

KQ_API int32_t KQ_STDCALL KQ_WINDOW_Invalidate(HWND hwnd) { return plat::InvalidateRect(hwnd, nullptr, false) ? 1 : 0; }

KQ_API unsigned long KQ_STDCALL KQ_WINDOW_GetX11Id(HWND hwnd) { return plat::GetX11WindowId(hwnd); }

// KQ_WINDOW_PeekMessage hands message numbers and key codes on untranslated, so the host's
// constants have to equal the layer's.
static_assert(KQ_WINDOW_KEY_MESSAGE == plat::kWmKey && KQ_WINDOW_KEY_LEFT == plat::kKeyLeft &&
              KQ_WINDOW_KEY_RIGHT == plat::kKeyRight && KQ_WINDOW_KEY_UP == plat::kKeyUp &&
              KQ_WINDOW_KEY_DOWN == plat::kKeyDown);

KQ_API int32_t KQ_STDCALL KQ_WINDOW_SetFullscreen(HWND hwnd, int32_t on) {
  return plat::SetFullscreen(hwnd, on != 0) ? 1 : 0;
}

KQ_API int32_t KQ_STDCALL KQ_WINDOW_PumpEvents(HWND hwnd) { return plat::PumpWindowEvents(hwnd); }

KQ_API int32_t KQ_STDCALL KQ_WINDOW_PeekMessage(HWND hwnd, KQ_WINDOW_MSG* msg, int32_t remove) {
  if (!hwnd) return 0;  // a window's queue only: the host's thread queue is not ours to drain
  plat::Msg m;
  if (!plat::PeekWindowMessage(hwnd, &m, remove != 0)) return 0;
  // With remove set the message has already left the queue, so a null msg discards it.
  if (msg) *msg = KQ_WINDOW_MSG{m.hwnd, m.message, m.wParam, m.lParam, m.time};
  return 1;
}

// Returns the byte count the picture needs whether or not it was copied, so a caller can ask with
// a null out first and has to compare the result with its size. 0 means no window, a pitch shorter
// than a row, or an empty picture.
KQ_API size_t KQ_STDCALL KQ_WINDOW_ReadPixels(HWND hwnd, void* out, size_t size, int32_t pitch) {
  std::vector<uint32_t> px;
  int32_t w = 0, h = 0;
  if (!plat::ReadWindowPixels(hwnd, &px, &w, &h)) return 0;
  const size_t row = static_cast<size_t>(w) * 4;
  const size_t step = pitch > 0 ? static_cast<size_t>(pitch) : row;
  if (step < row) return 0;
  // The last row needs no padding after it: 3 by 2 pixels at a pitch of 16 take 16 + 12 = 28
  // bytes, not 32.
  const size_t need = h > 0 ? step * static_cast<size_t>(h - 1) + row : 0;
  if (!out || size < need) return need;
  for (int32_t y = 0; y < h; ++y)
    std::memcpy(static_cast<uint8_t*>(out) + step * static_cast<size_t>(y), px.data() + static_cast<size_t>(y) * w,
                row);
  return need;
}

KQ_API int32_t KQ_STDCALL KQ_WINDOW_GetDCPixels(HDC hdc, KQ_WINDOW_PIXELS* pixels) {
  plat::DcPixels p;
  if (!pixels || !plat::GetDCPixels(hdc, &p)) return 0;
  *pixels = KQ_WINDOW_PIXELS{p.bits, p.pitch, p.width, p.height};
  return 1;
}

namespace {
// Copies text into a caller's buffer of `size` bytes, cut to fit with its final 0.
void CopyOut(const std::string& text, char* out, size_t size) {
  if (!out || !size) return;
  // One byte is kept for the final 0: "Direct3D 9" into a size of 8 gives the 7 characters
  // "Direct3".
  const size_t n = std::min(text.size(), size - 1);
  std::memcpy(out, text.data(), n);
  out[n] = '\0';
}
}  // namespace

KQ_API int32_t KQ_STDCALL KQ_WINDOW_GetRenderer(HWND hwnd, char* name, size_t size) {
  std::string text;
  const uint32_t id = plat::GetWindowRenderer(hwnd, &text);
  CopyOut(text, name, size);
  return static_cast<int32_t>(id);
}

KQ_API int32_t KQ_STDCALL KQ_WINDOW_GetRendererPassedOver(HWND hwnd, char* why, size_t size) {
  std::string text;
  const uint32_t id = plat::GetWindowRendererPassedOver(hwnd, &text);
  CopyOut(text, why, size);
  return static_cast<int32_t>(id);
}
