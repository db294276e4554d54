// Device enumeration, DirectDraw objects and clippers, and the test hooks.
#include <algorithm>
#include <cstdio>
#include <map>
#include <mutex>

#include "platform/ddraw/ddraw_impl.h"
#include "platform/lasting.h"

namespace kq::plat {

// Presents monitors as DirectDraw devices, creates the objects for them, and keeps the
// process-wide state behind the test hooks. DirectDrawEnumerateExA gives out GUIDs with a monitor
// number inside, and DirectDrawCreateEx turns such a GUID back into its monitor. Creation copies
// the converter pointer, monitor rectangle and FourCC list into a DeviceCore shared with the
// object's surfaces, so a converter has to be registered beforehand. The calls here that consult
// Injected do so after checking their arguments. One mutex guards the faults, FourCC overrides and
// surface list, while the counters are atomics.
bool operator==(const GUID& a, const GUID& b) {
  return a.Data1 == b.Data1 && a.Data2 == b.Data2 && a.Data3 == b.Data3 &&
         std::equal(std::begin(a.Data4), std::end(a.Data4), std::begin(b.Data4));
}

const GUID IID_IDirectDraw7 = {0x6B713764, 0x0007, 0x4444, {0x8D, 0x44, 0x72, 0x61, 0x77, 0x37, 0x00, 0x01}};

namespace ddraw_detail {

namespace {

// Devices of monitors carry a GUID of this family, with the monitor's number in Data2.
constexpr GUID kDeviceGuidBase = {0x6B716464, 0, 0x4D4F, {0x8E, 0x4E, 0x6D, 0x6F, 0x6E, 0x69, 0x74, 0x72}};

// Monitors count from 1, so monitor 2 gets Data2 = 2, and the base GUID with Data2 = 0 names no
// device.
GUID DeviceGuid(uint16_t monitor) {
  GUID g = kDeviceGuidBase;
  g.Data2 = monitor;
  return g;
}

// Read once for each DirectDraw object, at creation. Registering another converter does not affect
// objects that already exist.
std::atomic<const DDrawConverter*> g_converter{nullptr};

struct Fault {
  DDrawCall call;
  HRESULT code;
  // Null matches calls on any monitor.
  HMONITOR monitor;
  int remaining;  // -1: for good
};

// The layer's display hardware: what tests changed, and what happened.
struct Hardware {
  std::mutex mu;
  std::vector<Fault> faults;
  // Overrides set by tests. A monitor without an entry uses the converter's list, while an entry
  // with an empty list means no codes at all.
  std::map<HMONITOR, std::vector<uint32_t>> fourccs;
  // Weak, so that this list never keeps a freed surface's state alive.
  std::vector<std::weak_ptr<SurfaceState>> surfaces;
  std::atomic<uint64_t> devices{0}, liveDevices{0}, locks{0}, conversions{0}, primaryBlts{0}, restores{0},
      liveSurfaces{0};
};
Hardware& Hw() {
  static Lasting<Hardware> h;
  return *h;
}

class Clipper final : public RefCounted<IDirectDrawClipper> {
 public:
  explicit Clipper(HMONITOR monitor) : monitor_(monitor) {}
  // A null window is accepted and unbinds the clipper. A call that fails leaves the earlier
  // binding in place.
  HRESULT SetHWnd(uint32_t flags, HWND hwnd) override {
    if (flags != 0 || (hwnd && !IsWindow(hwnd))) return DDERR_INVALIDPARAMS;
    if (HRESULT f = Injected(DDrawCall::kSetHWnd, monitor_)) return f;
    hwnd_ = hwnd;
    return DD_OK;
  }
  HRESULT GetHWnd(HWND* out) override {
    if (!out) return DDERR_INVALIDPARAMS;
    *out = hwnd_;
    return DD_OK;
  }

 private:
  HMONITOR monitor_;
  std::atomic<HWND> hwnd_{nullptr};
};

class DirectDraw final : public RefCounted<IDirectDraw7> {
 public:
  explicit DirectDraw(std::shared_ptr<DeviceCore> core) : core_(std::move(core)) {
    ++Hw().devices;
    ++Hw().liveDevices;
  }
  ~DirectDraw() override {
    // Surfaces may still hold the core after this object is gone, and this flag is how they find
    // out.
    core_->alive = false;  // its surfaces are lost for good
    --Hw().liveDevices;
  }

  HRESULT GetFourCCCodes(uint32_t* count, uint32_t* codes) override {
    if (!count) return DDERR_INVALIDPARAMS;
    if (HRESULT f = Injected(DDrawCall::kGetFourCCCodes, core_->monitor)) return f;
    const auto& list = core_->fourccs;
    // The caller's capacity has to be read before *count is overwritten. With room for 2 and a
    // list of 3, two codes are written and *count becomes 3, which shows the caller that some are
    // missing.
    if (codes) std::copy_n(list.begin(), std::min<size_t>(*count, list.size()), codes);
    *count = static_cast<uint32_t>(list.size());
    return DD_OK;
  }

  HRESULT SetCooperativeLevel(HWND hwnd, uint32_t flags) override {
    if (flags != DDSCL_NORMAL || (hwnd && !IsWindow(hwnd))) return DDERR_INVALIDPARAMS;
    if (HRESULT f = Injected(DDrawCall::kSetCooperativeLevel, core_->monitor)) return f;
    // Never cleared again, and CreateSurface refuses to work until it is set. The window is only
    // checked, not kept.
    core_->cooperative = true;
    return DD_OK;
  }

  HRESULT CreateSurface(DDSURFACEDESC2* desc, IDirectDrawSurface7** out, void* outer) override {
    if (!out) return DDERR_INVALIDPARAMS;
    *out = nullptr;
    if (!desc || desc->dwSize != sizeof(DDSURFACEDESC2) || outer) return DDERR_INVALIDPARAMS;
    if (!core_->cooperative) return DDERR_NOCOOPERATIVELEVELSET;
    // The qualified name is needed, as a plain CreateSurface would find this member function
    // instead.
    return ddraw_detail::CreateSurface(core_, *desc, out);
  }

  HRESULT CreateClipper(uint32_t flags, IDirectDrawClipper** out, void* outer) override {
    if (!out) return DDERR_INVALIDPARAMS;
    *out = nullptr;
    if (flags != 0 || outer) return DDERR_INVALIDPARAMS;
    if (HRESULT f = Injected(DDrawCall::kCreateClipper, core_->monitor)) return f;
    *out = new Clipper(core_->monitor);
    return DD_OK;
  }

 private:
  std::shared_ptr<DeviceCore> core_;
};

// A monitor handle is simply the monitor's number cast to a pointer, and the primary is number 1.
// Enumeration builds its handles the same way.
HMONITOR PrimaryMonitor() { return reinterpret_cast<HMONITOR>(uintptr_t{1}); }

}  // namespace

// The first matching fault in the order they were added wins. One added with times 2 fails two
// calls: remaining goes 2, 1, 0, the entry is erased, and a third call passes. A fault tied to a
// monitor never matches a call made with a null monitor, as enumeration does.
HRESULT Injected(DDrawCall call, HMONITOR monitor) {
  Hardware& h = Hw();
  std::lock_guard lk(h.mu);
  for (auto it = h.faults.begin(); it != h.faults.end(); ++it) {
    if (it->call != call || (it->monitor && it->monitor != monitor)) continue;
    // Copied first, because erasing the entry invalidates the iterator.
    const HRESULT code = it->code;
    if (it->remaining > 0 && --it->remaining == 0) h.faults.erase(it);
    return code;
  }
  return DD_OK;
}

void RegisterSurface(const std::shared_ptr<SurfaceState>& state) {
  Hardware& h = Hw();
  std::lock_guard lk(h.mu);
  // Dropping dead entries at each registration keeps the list from growing with every surface ever
  // made.
  std::erase_if(h.surfaces, [](const auto& w) { return w.expired(); });
  h.surfaces.push_back(state);
}

// A negative delta works through unsigned wraparound: -1 becomes 2^64 - 1, and adding that to 5
// gives 4.
void Count(Counter c, int64_t delta) {
  Hardware& h = Hw();
  std::atomic<uint64_t>* target = c == Counter::kLocks         ? &h.locks
                                  : c == Counter::kConversions ? &h.conversions
                                  : c == Counter::kPrimaryBlts ? &h.primaryBlts
                                  : c == Counter::kRestores    ? &h.restores
                                                               : &h.liveSurfaces;
  *target += static_cast<uint64_t>(delta);
}

}  // namespace ddraw_detail

namespace detail {
// Surfaces freed while the module unloads still count themselves out.
void WarmUpDDraw() { (void)ddraw_detail::Hw(); }
}  // namespace detail

using ddraw_detail::Hw;

HRESULT DirectDrawEnumerateExA(LPDDENUMCALLBACKEXA callback, void* context, uint32_t flags) {
  if (!callback || (flags & ~0x7u)) return DDERR_INVALIDPARAMS;
  if (HRESULT f = ddraw_detail::Injected(DDrawCall::kEnumerate, nullptr)) return f;
  char description[] = "Primary Display Driver";
  char name[] = "display";
  // A zero return from the callback ends the enumeration, which still reports DD_OK.
  if (!callback(nullptr, description, name, context, nullptr)) return DD_OK;
  if (!(flags & DDENUM_ATTACHEDSECONDARYDEVICES)) return DD_OK;
  // The layer has no detached devices and no devices without a display.
  const int monitors = std::min(MonitorCount(), 0xFFFF);
  for (int i = 1; i <= monitors; ++i) {
    // The count is capped at 0xFFFF because the number must fit the 16-bit Data2. The GUID and
    // both strings live on the stack, so a callback that wants them later has to copy them.
    GUID guid = ddraw_detail::DeviceGuid(static_cast<uint16_t>(i));
    char deviceDescription[48], deviceName[32];
    std::snprintf(deviceDescription, sizeof deviceDescription, "Display device %d", i);
    std::snprintf(deviceName, sizeof deviceName, "\\\\.\\DISPLAY%d", i);
    if (!callback(&guid, deviceDescription, deviceName, context, reinterpret_cast<HMONITOR>(uintptr_t(i)))) break;
  }
  return DD_OK;
}

HRESULT DirectDrawCreateEx(const GUID* guid, void** out, const GUID& iid, void* outer) {
  if (!out) return DDERR_INVALIDPARAMS;
  *out = nullptr;
  if (outer || !(iid == IID_IDirectDraw7)) return DDERR_INVALIDPARAMS;
  HMONITOR monitor = ddraw_detail::PrimaryMonitor();
  if (guid) {
    // With the number blanked out, the rest must equal the base GUID. The number itself must lie
    // between 1 and the monitor count, so Data2 = 3 is refused when there are two monitors.
    GUID base = *guid;
    base.Data2 = 0;
    if (!(base == ddraw_detail::kDeviceGuidBase) || guid->Data2 == 0 || guid->Data2 > MonitorCount())
      return DDERR_INVALIDDIRECTDRAWGUID;
    monitor = reinterpret_cast<HMONITOR>(uintptr_t{guid->Data2});
  }
  // Asked after the monitor is resolved, so a fault set for monitor 1 also hits creation with a
  // null GUID.
  if (HRESULT f = ddraw_detail::Injected(DDrawCall::kCreate, monitor)) return f;
  MONITORINFO info;
  if (!GetMonitorInfo(monitor, &info)) return DDERR_INVALIDDIRECTDRAWGUID;
  auto core = std::make_shared<ddraw_detail::DeviceCore>();
  core->converter = ddraw_detail::g_converter.load();
  core->monitor = monitor;
  core->rcMonitor = info.rcMonitor;
  // Without a converter the list stays empty, even if a test has set codes for this monitor.
  if (core->converter) {
    auto& h = Hw();
    std::lock_guard lk(h.mu);
    auto it = h.fourccs.find(monitor);
    const DDrawConverter& c = *core->converter;
    // The list is copied, so DDrawSetFourCCsForTest affects only objects created after it.
    core->fourccs = it != h.fourccs.end() ? it->second : std::vector<uint32_t>(c.fourccs, c.fourccs + c.fourccCount);
  }
  *out = static_cast<IDirectDraw7*>(new ddraw_detail::DirectDraw(std::move(core)));
  return DD_OK;
}

void SetDDrawConverter(const DDrawConverter* converter) { ddraw_detail::g_converter = converter; }

// Zero times adds nothing, and any negative count means for good.
void DDrawFailForTest(DDrawCall call, HRESULT code, HMONITOR monitor, int times) {
  if (times == 0) return;
  auto& h = Hw();
  std::lock_guard lk(h.mu);
  h.faults.push_back(ddraw_detail::Fault{call, code, monitor, times < 0 ? -1 : times});
}

// The kinds are bits that may be combined: 6 marks FourCC and RGB surfaces but leaves primaries
// alone. Surfaces already freed are skipped.
void DDrawLoseSurfacesForTest(uint32_t kinds, HMONITOR monitor) {
  auto& h = Hw();
  std::lock_guard lk(h.mu);
  for (const auto& weak : h.surfaces)
    if (auto s = weak.lock(); s && (s->kind & kinds) && (!monitor || s->monitor == monitor)) s->lost = true;
}

void DDrawSetFourCCsForTest(HMONITOR monitor, const std::vector<uint32_t>& codes) {
  auto& h = Hw();
  std::lock_guard lk(h.mu);
  h.fourccs[monitor] = codes;
}

void DDrawResetForTest() {
  auto& h = Hw();
  std::lock_guard lk(h.mu);
  h.faults.clear();
  h.fourccs.clear();
  // The two live counts are left out. Objects that still exist will subtract themselves later, and
  // from zero that would wrap to a huge number.
  h.devices = h.locks = h.conversions = h.primaryBlts = h.restores = 0;
}

DDrawCounters DDrawCountersForTest() {
  // Each counter is loaded on its own without the mutex, so the values need not belong to one
  // instant while other threads are working.
  auto& h = Hw();
  return DDrawCounters{h.devices, h.locks, h.conversions, h.primaryBlts, h.restores, h.liveSurfaces, h.liveDevices};
}

}  // namespace kq::plat
