#include "api/process.h"

#include <gtest/gtest.h>

#include <atomic>

#include "api/port_table.h"
#include "platform/cpu_load.h"
#include "platform/sync.h"

namespace kq {
namespace {

TEST(ProcessState, LoadingLeavesEveryPortFreeAndTheDefaultsSet) {
  for (uint32_t p = 0; p < kMaxPorts; ++p) {
    ASSERT_EQ(PortTable[p].pPlayer.load(), nullptr) << p;
    ASSERT_EQ(PortTable[p].dwKey.load(), 0u) << p;
  }
  EXPECT_EQ(g_nCpuLoadThreshold.load(), 100);
  EXPECT_GE(g_dwProcessorCount.load(), 1u);
  EXPECT_TRUE(CpuMonitorRunning());
}

TEST(ProcessState, PortRuleStopsAt4096) {
  EXPECT_TRUE(PortIsFree(0));
  EXPECT_TRUE(PortIsFree(4095));
  EXPECT_FALSE(PortIsFree(4096));
  EXPECT_EQ(PortPlayer(4095), nullptr);
  EXPECT_EQ(PortPlayer(0xFFFFFFFFu), nullptr);
}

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

// Advances the test clock one sampling period at a time until the flag reads the
// wanted value (or a generous number of periods has gone by).
bool AdvanceUntilFlag(plat::TestClock& clock, const FakeLoad& load, uint32_t want) {
  for (int period = 0; period < 50; ++period) {
    const uint64_t before = load.Samples();
    clock.Advance(100);
    for (int spin = 0; spin < 100000 && load.Samples() == before; ++spin) plat::SwitchToThread();
    for (int spin = 0; spin < 1000 && g_dwCpuOverload.load() != want; ++spin) plat::SwitchToThread();
    if (g_dwCpuOverload.load() == want) return true;
  }
  return false;
}

TEST(CpuMonitor, DefaultThresholdNeverReportsOverload) {
  plat::TestClock clock;
  FakeLoad load(100);  // fully busy
  for (int i = 0; i < 5; ++i) clock.Advance(100);
  EXPECT_FALSE(AdvanceUntilFlag(clock, load, 1)) << "load never exceeds 100 percent";
}

TEST(CpuMonitor, ThresholdZeroReportsAnyLoad) {
  plat::TestClock clock;
  FakeLoad load(30);
  g_nCpuLoadThreshold = 0;
  EXPECT_TRUE(AdvanceUntilFlag(clock, load, 1));
  g_dwCpuOverload = 2;  // a consumer used the sample
  EXPECT_TRUE(AdvanceUntilFlag(clock, load, 1)) << "the next sample overwrites 2";
  g_nCpuLoadThreshold = 50;
  EXPECT_TRUE(AdvanceUntilFlag(clock, load, 0));
}

TEST(CpuMonitor, EndsAtOnceWithoutACounter) {
  plat::SetProcStatReaderForTest([]() -> std::optional<std::string> { return std::nullopt; });
  std::atomic<uint32_t> run{1};
  EXPECT_EQ(CpuLoadThread(&run), 0u);
  plat::SetProcStatReaderForTest({});
  EXPECT_EQ(CpuLoadThread(nullptr), 1u);
}

}  // namespace
}  // namespace kq
