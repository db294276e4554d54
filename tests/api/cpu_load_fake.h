// A CPU-load source for the monitor's tests, driven by the test clock.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

#include "api/process.h"
#include "clock_drive.h"
#include "platform/cpu_load.h"
#include "platform/sync.h"
#include "platform/thread.h"

namespace kq::testing {

// The monitor reads a counter source that climbs by a fixed busy share per sample.
class FakeLoad {
 public:
  explicit FakeLoad(uint64_t busyPerSample) : step_(busyPerSample) {
    plat::SetProcStatReaderForTest([this]() -> std::optional<std::string> {
      const uint64_t n = ++samples_;
      return "cpu " + std::to_string(n * step_) + " 0 0 " + std::to_string(n * (100 - step_));
    });
    RestartCpuMonitorForTest();
  }
  ~FakeLoad() {
    plat::SetProcStatReaderForTest({});
    g_nCpuLoadThreshold = 100;
    RestartCpuMonitorForTest();
    g_dwCpuOverload = 0;
  }
  uint64_t Samples() const { return samples_.load(); }

 private:
  const uint64_t step_;
  std::atomic<uint64_t> samples_{0};
};

// Advances the test clock one sampling period at a time until the flag reads the wanted
// value (or a generous number of periods has gone by). After each period the monitor has
// taken its sample and written the flag (the clock settles), however slowly it runs.
inline bool AdvanceUntilFlag(plat::TestClock& clock, const FakeLoad&, uint32_t want) {
  for (int period = 0; period < 50; ++period) {
    clock.Advance(100);
    if (!Settled(clock)) {
      ADD_FAILURE() << "the threads did not settle";
      return false;
    }
    if (g_dwCpuOverload.load() == want) return true;
  }
  return false;
}

}  // namespace kq::testing
