/*
 * Keeps one process-wide table of function pointers looked up by name in a loaded library, and
 * routes four picture conversions through it. LoadCompanionFunctions fills the table; each
 * converter then calls what its own slot holds, or the built-in companion:: code while that slot
 * is null, so converting works before any load.
 */
#include "player/companion.h"

#include "companion/convert.h"
#include "platform/lasting.h"
#include "platform/process_info.h"

namespace kq {

CompanionFunctions& Companion() {
  static plat::Lasting<CompanionFunctions> f;
  return *f;
}

namespace {
template <class F>
void Look(std::atomic<F>& slot, HMODULE h, const char* name) {
  // The cast is unchecked: the slot's type must match the function exported under that name. A
  // failed lookup stores null over any earlier pointer.
  slot.store(reinterpret_cast<F>(plat::GetProcAddress(h, name)));
}
}  // namespace

void LoadCompanionFunctions(HMODULE hModule) {
  CompanionFunctions& f = Companion();
  Look(f.pfnYuyvToYv12, hModule, "KQ_PLAY_yuyv_to_yv12");
  Look(f.pfnYv12ToRgb32, hModule, "KQ_PLAY_yv12_to_rgb32");
  Look(f.pfnYv12ToYuyv, hModule, "KQ_PLAY_yv12_to_yuyv");
  Look(f.pfnExpandYuv, hModule, "ExpandYUV");
  Look(f.pfnShowOsdEx, hModule, "ShowOSDEx");
  Look(f.pfnShowOsd8306Ex, hModule, "ShowOSD8306Ex");
  Look(f.pfnShowOsd8306ExEx, hModule, "ShowOSD8306ExEx");
  Look(f.pfnShowOsdIpc32, hModule, "ShowOSDIPC_32");
}

void CompanionYv12ToYuyv(uint8_t* dst, int dstStride, const uint8_t* y, const uint8_t* cb, const uint8_t* cr,
                         int yStride, int cStride, int width, int height) {
  // One load serves both the test and the call, so a reload in between cannot swap the tested
  // pointer for null.
  if (auto fn = Companion().pfnYv12ToYuyv.load())
    fn(dst, dstStride, y, cb, cr, yStride, cStride, width, height);
  else
    companion::Yv12ToYuyv(dst, dstStride, y, cb, cr, yStride, cStride, width, height);
}

void CompanionExpandYuv(uint8_t* picture, int rowBytes, int height, int pitchBytes, int mode) {
  if (auto fn = Companion().pfnExpandYuv.load())
    fn(picture, rowBytes, height, pitchBytes, mode);
  else
    companion::ExpandYuv(picture, rowBytes, height, pitchBytes, mode);
}

void CompanionYuyvToYv12(uint8_t* dstY, uint8_t* dstCr, uint8_t* dstCb, const uint8_t* src, int width, int height,
                         int srcStride) {
  if (auto fn = Companion().pfnYuyvToYv12.load())
    fn(dstY, dstCr, dstCb, src, width, height, srcStride);
  else
    companion::YuyvToYv12(dstY, dstCr, dstCb, src, width, height, srcStride);
}

// Takes cr before cb, the reverse of CompanionYv12ToYuyv; the types are the same, so swapped
// planes still compile.
void CompanionYv12ToRgb32(uint8_t* dst, int dstStride, const uint8_t* y, const uint8_t* cr, const uint8_t* cb,
                          int yStride, int cStride, int width, int height) {
  if (auto fn = Companion().pfnYv12ToRgb32.load())
    fn(dst, dstStride, y, cr, cb, yStride, cStride, width, height);
  else
    companion::Yv12ToRgb32(dst, dstStride, y, cr, cb, yStride, cStride, width, height);
}

}  // namespace kq
