// Internals shared by the DirectDraw objects and their surfaces.
#pragma once

#include <atomic>
#include <memory>
#include <vector>

#include "platform/ddraw/ddraw.h"

namespace kq::plat::ddraw_detail {

// What a DirectDraw object's surfaces share with it.
struct DeviceCore {
  const DDrawConverter* converter = nullptr;  // null: the device lists no FourCC
  HMONITOR monitor = nullptr;
  RECT rcMonitor{};               // at creation; the primary surface covers it
  std::vector<uint32_t> fourccs;  // what GetFourCCCodes reports and CreateSurface accepts
  std::atomic<bool> alive{true};  // false once the DirectDraw object is freed
  std::atomic<bool> cooperative{false};
  std::atomic<bool> hasPrimary{false};
};

// The part of a surface that tests reach from other threads.
struct SurfaceState {
  uint32_t kind = 0;  // kDDrawPrimary, kDDrawFourCC or kDDrawRgb
  HMONITOR monitor = nullptr;
  std::atomic<bool> lost{false};
};

// DD_OK, or the code a test asked for this call on this monitor.
HRESULT Injected(DDrawCall call, HMONITOR monitor);
void RegisterSurface(const std::shared_ptr<SurfaceState>& state);

enum class Counter { kLocks, kConversions, kPrimaryBlts, kRestores, kLiveSurfaces };
void Count(Counter c, int64_t delta = 1);

HRESULT CreateSurface(const std::shared_ptr<DeviceCore>& device, const DDSURFACEDESC2& desc, IDirectDrawSurface7** out);

}  // namespace kq::plat::ddraw_detail
