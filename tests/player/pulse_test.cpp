/*
 * Acquires and releases the shared pulse of the process and checks the timer behind it: the first
 * holder starts it, later holders share it, and the last release stops it. Tests that build a
 * TestClock move time by hand, so ticks and event signals fall on exact millisecond counts. After
 * each test the fixture clears the timer overrides and requires no holders and no running timers,
 * so a leak is reported by the test that caused it.
 */
#include "player/pulse.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/mm_timer.h"
#include "platform/sync.h"

namespace kq {
namespace {

class PulseTest : public ::testing::Test {
 protected:
  // Holders local to a test body are already destroyed when this runs, so a nonzero count means
  // one outlived its test.
  void TearDown() override {
    plat::SetTimerCapsForTest(std::nullopt);
    plat::SetTimerStartFailsForTest(false);
    EXPECT_EQ(SharedPulseRefCount(), 0) << "a test left a holder open";
    EXPECT_EQ(plat::TimersRunning(), 0);
  }
};

TEST_F(PulseTest, HoldersShareOnePulseAndCountThemselves) {
  auto a = AcquireSharedPulse();
  ASSERT_TRUE(a);
  auto b = AcquireSharedPulse();
  ASSERT_TRUE(b);
  EXPECT_EQ(a->Object(), b->Object());
  EXPECT_EQ(SharedPulseRefCount(), 2);
  EXPECT_EQ(plat::TimersRunning(), 1) << "one timer for the process";
  b.reset();
  EXPECT_EQ(SharedPulseRefCount(), 1);
  EXPECT_EQ(plat::TimersRunning(), 1);
  a.reset();
  EXPECT_EQ(SharedPulseRefCount(), 0);
  EXPECT_EQ(plat::TimersRunning(), 0);
}

TEST_F(PulseTest, MappingNameCarriesTheProcessId) {
  EXPECT_EQ(SharedObjectMappingName(), L"SharedObjectMapping" + std::to_wstring(getpid()));
}

TEST_F(PulseTest, SetsEveryRegisteredEventEveryFiveMilliseconds) {
  // Declared before the holder, so the holder is destroyed first, while the clock still exists.
  plat::TestClock clock;
  auto h = AcquireSharedPulse();
  ASSERT_TRUE(h);
  CPulse* pulse = h->Object();
  plat::Event e1(true), e2(true);
  EXPECT_EQ(pulse->AddEvent(&e1), 1);
  EXPECT_EQ(pulse->AddEvent(&e2), 1);
  clock.Advance(4);
  EXPECT_FALSE(e1.IsSet());
  clock.Advance(1);
  EXPECT_TRUE(e1.IsSet());
  EXPECT_TRUE(e2.IsSet());
  EXPECT_EQ(pulse->TickCount(), 1);
  // Cleared so that the next check sees a new signal and not the first one.
  e1.Reset();
  e2.Reset();
  clock.Advance(5);
  EXPECT_TRUE(e1.IsSet());
  // 4 + 1 + 5 + 990 = 1000 ms in all, which is 200 ticks of 5 ms.
  clock.Advance(990);
  EXPECT_EQ(pulse->TickCount(), 200);
  // The events die before h does, so they must be taken out while the pulse still holds their
  // addresses.
  EXPECT_EQ(pulse->RemoveEvent(&e1), 1);
  EXPECT_EQ(pulse->RemoveEvent(&e2), 1);
}

TEST_F(PulseTest, ANewPulseAfterTheLastHolderStartsFromZero) {
  plat::TestClock clock;
  {
    auto h = AcquireSharedPulse();
    ASSERT_TRUE(h);
    clock.Advance(50);
    EXPECT_EQ(h->Object()->TickCount(), 10);
  }
  auto h = AcquireSharedPulse();
  ASSERT_TRUE(h);
  EXPECT_EQ(h->Object()->TickCount(), 0);
  EXPECT_EQ(SharedPulseRefCount(), 1);
}

TEST_F(PulseTest, RegistrationsAreCountedOneByOne) {
  auto h = AcquireSharedPulse();
  ASSERT_TRUE(h);
  CPulse* pulse = h->Object();
  plat::Event e(true);
  EXPECT_EQ(pulse->AddEvent(nullptr), 0);
  EXPECT_EQ(pulse->EventCount(), 0u);
  EXPECT_EQ(pulse->AddEvent(&e), 1);
  EXPECT_EQ(pulse->AddEvent(&e), 1);
  EXPECT_EQ(pulse->RemoveEvent(&e), 1);
  EXPECT_EQ(pulse->RemoveEvent(&e), 1);
  // Two additions of one event need two removals; the third finds nothing left and returns 0.
  EXPECT_EQ(pulse->RemoveEvent(&e), 0);
}

TEST_F(PulseTest, RefusesToRunOnACoarseTimerOrAFailedStart) {
  // The period is one more than the reported minimum: 4 gives 5 ms and runs, 5 gives 6 ms and is
  // refused.
  struct Case {
    std::optional<plat::TimeCaps> caps;
    bool failQuery;
    bool startFails;
    bool runs;
  } cases[] = {
      {plat::TimeCaps{4, 1000}, false, false, true},   // period 5: fine
      {plat::TimeCaps{5, 1000}, false, false, false},  // period 6: too coarse
      {std::nullopt, true, false, true},               // failed query counts as 0
      {std::nullopt, false, true, false},              // the timer cannot start
  };
  for (const Case& c : cases) {
    plat::SetTimerCapsForTest(c.caps, c.failQuery);
    plat::SetTimerStartFailsForTest(c.startFails);
    auto h = AcquireSharedPulse();
    EXPECT_EQ(static_cast<bool>(h), c.runs);
    if (!c.runs) {
      EXPECT_EQ(SharedPulseRefCount(), 0) << "a refused holder gives its reference back";
    }
    // Released by hand, since h would otherwise live past the two checks below.
    h.reset();
    EXPECT_EQ(plat::TimersRunning(), 0);
    EXPECT_EQ(plat::TimerPeriodsRequested(), 0) << "the resolution is given back with the pulse";
  }
}

// The count can fall to zero and rise again at any moment here, so starting and stopping the timer
// overlap between threads.
TEST_F(PulseTest, SixteenThreadsAcquiringAndReleasingLeaveNothingBehind) {
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < 16; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        auto h = AcquireSharedPulse();
        if (!h || !h->Object() || h->Object()->TimerId() == 0) ++failures;
        plat::Event e(true);
        if (h) {
          h->Object()->AddEvent(&e);
          h->Object()->RemoveEvent(&e);
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(SharedPulseRefCount(), 0);
  EXPECT_EQ(plat::TimersRunning(), 0);
}

}  // namespace
}  // namespace kq
