// The companion library's functions as the module found them (KQ_PLAY_InitDDraw).
#pragma once

#include <atomic>
#include <cstdint>

#include "kqcompanion.h"
#include "kqdefs.h"
#include "kqframe.h"

namespace kq {

using PFN_YV12_TO_YUYV = void (*)(uint8_t* dst, int dstStride, const uint8_t* y, const uint8_t* cb, const uint8_t* cr,
                                  int yStride, int cStride, int width, int height);
using PFN_EXPAND_YUV = void (*)(uint8_t* picture, int rowBytes, int height, int pitchBytes, int mode);
using PFN_YUYV_TO_YV12 = void (*)(uint8_t* dstY, uint8_t* dstCr, uint8_t* dstCb, const uint8_t* src, int width,
                                  int height, int srcStride);
using PFN_YV12_TO_RGB32 = void (*)(uint8_t* dst, int dstStride, const uint8_t* y, const uint8_t* cr, const uint8_t* cb,
                                   int yStride, int cStride, int width, int height);
// Text drawn into a packed picture in place: picture, text, x, y, size, attribute, W, H, W.
using PFN_SHOW_OSD = void (*)(uint8_t* picture, const char* text, int x, int y, int size, int colour, int width,
                              int height, int stride);
// Text records drawn into the picture that an OsdPicture describes: records, picture, count,
// size code, then the calendar time as nine integers (struct tm order, seconds first).
using PFN_SHOW_OSD_EX = void (*)(const OsdRecord* records, const OsdPicture* picture, int count, int sizeCode,
                                 int tmSec, int tmMin, int tmHour, int tmMday, int tmMon, int tmYear, int tmWday,
                                 int tmYday, int tmIsdst);

// One pointer per name; null when the name was not found. Readers load each pointer
// once per use, so a later KQ_PLAY_InitDDraw may replace them while players run.
struct CompanionFunctions {
  std::atomic<PFN_YUYV_TO_YV12> pfnYuyvToYv12{nullptr};
  std::atomic<PFN_YV12_TO_RGB32> pfnYv12ToRgb32{nullptr};
  std::atomic<PFN_YV12_TO_YUYV> pfnYv12ToYuyv{nullptr};
  std::atomic<PFN_EXPAND_YUV> pfnExpandYuv{nullptr};
  std::atomic<PFN_SHOW_OSD_EX> pfnShowOsdEx{nullptr};
  std::atomic<PFN_SHOW_OSD> pfnShowOsd8306Ex{nullptr};
  std::atomic<PFN_SHOW_OSD> pfnShowOsd8306ExEx{nullptr};
  std::atomic<PFN_SHOW_OSD> pfnShowOsdIpc32{nullptr};
};

CompanionFunctions& Companion();

// Looks the eight names up in a dlopen handle, replacing earlier pointers.
void LoadCompanionFunctions(HMODULE hModule);

// The converters with the module's own code standing in for a missing function.
void CompanionYv12ToYuyv(uint8_t* dst, int dstStride, const uint8_t* y, const uint8_t* cb, const uint8_t* cr,
                         int yStride, int cStride, int width, int height);
void CompanionExpandYuv(uint8_t* picture, int rowBytes, int height, int pitchBytes, int mode);
void CompanionYuyvToYv12(uint8_t* dstY, uint8_t* dstCr, uint8_t* dstCb, const uint8_t* src, int width, int height,
                         int srcStride);
void CompanionYv12ToRgb32(uint8_t* dst, int dstStride, const uint8_t* y, const uint8_t* cr, const uint8_t* cb,
                          int yStride, int cStride, int width, int height);

}  // namespace kq
