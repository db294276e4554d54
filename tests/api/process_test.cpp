#include "api/process.h"

#include <gtest/gtest.h>

#include <atomic>

#include "api/cpu_load_fake.h"
#include "api/port_table.h"
#include "platform/cpu_load.h"
#include "platform/sync.h"
#include "platform/thread.h"

namespace kq {
namespace {

using testing::AdvanceUntilFlag;
using testing::FakeLoad;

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
  // The largest 32-bit number must be refused by the range check before it is used as an index.
  EXPECT_EQ(PortPlayer(0xFFFFFFFFu), nullptr);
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
  // The load has to be above the threshold, not equal to it: 30 exceeds 0 and sets the flag to 1,
  // while 30 against 50 below brings it back to 0.
  g_nCpuLoadThreshold = 0;
  EXPECT_TRUE(AdvanceUntilFlag(clock, load, 1));
  g_dwCpuOverload = 2;  // a consumer used the sample
  EXPECT_TRUE(AdvanceUntilFlag(clock, load, 1)) << "the next sample overwrites 2";
  g_nCpuLoadThreshold = 50;
  EXPECT_TRUE(AdvanceUntilFlag(clock, load, 0));
}

// The monitor waits for its next sample on its stop event: a stop returns with the clock
// standing still, neither the sample's 100 ms nor the stop's limit of 500 ms gone by.
TEST(CpuMonitor, StopsWithoutWaitingOutItsSample) {
  plat::TestClock clock;
  std::atomic<bool> restarted{false};
  plat::Thread host;
  ASSERT_TRUE(host.Start([&] {
    RestartCpuMonitorForTest();
    restarted = true;
    return 0u;
  }));
  ASSERT_TRUE(testing::Settled(clock));
  EXPECT_TRUE(restarted) << "the stop waits for the clock";
  clock.Advance(600);  // lets a stop that waited end
  ASSERT_TRUE(host.Join());
  EXPECT_TRUE(CpuMonitorRunning());
}

TEST(CpuMonitor, EndsAtOnceWithoutACounter) {
  plat::SetProcStatReaderForTest([]() -> std::optional<std::string> { return std::nullopt; });
  std::atomic<uint32_t> run{1};
  // The run flag stays 1, so only the missing counter can end the loop. The call runs on the
  // test's own thread and would not return otherwise.
  EXPECT_EQ(CpuLoadThread(&run), 0u);
  plat::SetProcStatReaderForTest({});
  EXPECT_EQ(CpuLoadThread(nullptr), 1u);
}

}  // namespace
}  // namespace kq
