// The records that cross into the display manager and the results of video
// presentation.
#pragma once

#include <cstdint>

#include "kqdefs.h"
#include "platform/fourcc.h"
#include "platform/window/window.h"

namespace kq {

using plat::RECT;

// Display result codes: negative values fail, non-negative ones succeed.
enum : int32_t {
  DM_OK = 0,
  DM_E_FAIL = static_cast<int32_t>(0x92A00001),
  DM_E_BAD_PICTURE = static_cast<int32_t>(0x92A00010),
  DM_E_EMPTY_SOURCE = static_cast<int32_t>(0x92A00011),
  DM_E_EMPTY_DEST = static_cast<int32_t>(0x92A00012),
  DM_E_BAD_FOURCC = static_cast<int32_t>(0x92A00013),
  DM_E_NO_WINDOW = static_cast<int32_t>(0x92A00014),
  DM_E_NULL_POINTER = static_cast<int32_t>(0x92A00015),
  DM_E_BAD_REGION = static_cast<int32_t>(0x92A00016),
  DM_E_BAD_BLOCK = static_cast<int32_t>(0x92A00017),
  DM_E_NO_RENDERER = static_cast<int32_t>(0x92A00020),
  DM_E_TIMER = static_cast<int32_t>(0x92A00021),
  DM_E_QUEUE_FULL = static_cast<int32_t>(0x92A00022),
  DM_E_SYNC_TIMEOUT = static_cast<int32_t>(0x92A00023),
  DM_S_QUEUE_EMPTY = 0x12A00001,
  DM_S_WINDOW_GONE = 0x12A00002,
  DM_S_WINDOW_HIDDEN = 0x12A00003,
};

using plat::MakeFourCC;
constexpr uint32_t kFourCCAyuv = MakeFourCC("AYUV");
constexpr uint32_t kFourCCUyvy = MakeFourCC("UYVY");
constexpr uint32_t kFourCCYvyu = MakeFourCC("YVYU");
constexpr uint32_t kFourCCYuy2 = MakeFourCC("YUY2");
constexpr uint32_t kFourCCYv12 = MakeFourCC("YV12");
constexpr uint32_t kFourCCI420 = MakeFourCC("I420");
constexpr uint32_t kFourCCNv12 = MakeFourCC("NV12");
constexpr uint32_t kFourCCNv21 = MakeFourCC("NV21");

constexpr uint32_t kDisplayRecordType = 3;

using ReleaseProc = void(KQ_STDCALL*)(void* pData, uintptr_t pReleaseUser);
using DrawDCProc = void(KQ_STDCALL*)(uint32_t region, HDC hdc, uintptr_t user);
using FrameDoneProc = void(KQ_STDCALL*)(uint32_t region, uintptr_t user);

// A picture handed to the display manager. Its bytes are not copied: they stay the
// owner's and must remain valid until pfnRelease is called for them.
struct PictureDescriptor {
  uint32_t dwType;         // must be 3
  uint32_t dwFourCC;       // one of the eight of the FourCC table
  uint16_t wWidth;         // pixels, not 0
  uint16_t wHeight;        // lines, not 0
  const uint8_t* pData;    // the picture's bytes
  uint32_t dwDataSize;     // bytes at pData, at least what the format needs
  uint32_t dwDuration;     // display duration, ms
  ReleaseProc pfnRelease;  // called once when the manager no longer needs the picture; may be null
  uintptr_t pReleaseUser;  // handed back to pfnRelease
  uint32_t dwReserved[4];
};

// One window region that the pictures are shown in.
struct DisplayBlock {
  uint32_t dwType;  // must be 3
  HWND hWnd;
  RECT rcSource;         // picture pixels; empty: the whole picture
  RECT rcDest;           // client coordinates; empty: the whole client area
  DrawDCProc pfnDrawDC;  // lets the host draw over the picture before it is shown; may be null
  uintptr_t pDrawDCUser;
  FrameDoneProc pfnFrameDone;  // after the picture is shown; may be null
  uintptr_t pFrameDoneUser;
  uint32_t dwReserved[2];
};

constexpr uint32_t kRegionCount = 4;

}  // namespace kq
