/*
 * Runs the timer layer on a TestClock, so ticks fall due only when a test advances the clock and
 * callback counts can be checked exactly. Most callbacks reach their test's state through the user
 * word, a pointer cast to an integer, so that state must outlive the timer. The kill tests cover a
 * kill from another thread, which must wait for a running callback, and a kill from inside the
 * callback, which must not. The last test uses no clock: it forces capability and start results
 * through hooks and puts them back for later tests in the process.
 */
#include "platform/mm_timer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/sync.h"
#include "platform/thread.h"

namespace kq::plat {
namespace {

struct Record {
  std::mutex m;
  std::vector<int64_t> times;
  std::atomic<int> count{0};
};

void RecordTime(uint32_t, uint32_t, uintptr_t user, uintptr_t, uintptr_t) {
  auto* r = reinterpret_cast<Record*>(user);
  std::lock_guard lk(r->m);
  r->times.push_back(QueryPerformanceCounter());
  ++r->count;
}

TEST(MultimediaTimer, FiresAtItsPeriodWithoutDrift) {
  TestClock clock;
  Record r;
  const int64_t start = clock.Now();
  uint32_t id = TimeSetEvent(5, 1, &RecordTime, reinterpret_cast<uintptr_t>(&r), kTimePeriodic);
  ASSERT_NE(id, 0u);
  // 1000 ms holds 200 periods of 5 ms. The next tick is due at 1005 ms, so 4 ms more adds nothing
  // and the fifth millisecond brings the 201st.
  clock.Advance(1000);
  EXPECT_EQ(r.count.load(), 200);
  clock.Advance(4);
  EXPECT_EQ(r.count.load(), 200);
  clock.Advance(1);
  EXPECT_EQ(r.count.load(), 201);
  EXPECT_EQ(TimeKillEvent(id), kTimerNoError);
  clock.Advance(100);
  EXPECT_EQ(r.count.load(), 201) << "no callback after the kill";
  std::lock_guard lk(r.m);
  // Each expected time is counted from the start, not from the tick before, so small errors cannot
  // hide by adding up: tick 0 is due at 5 ms, tick 199 at 1000 ms.
  for (size_t n = 0; n < r.times.size(); ++n)
    ASSERT_EQ(r.times[n], start + static_cast<int64_t>(n + 1) * detail::MsToTicks(5)) << "tick " << n;
}

TEST(MultimediaTimer, OneShotFiresOnce) {
  TestClock clock;
  Record r;
  const uint32_t id = TimeSetEvent(10, 1, &RecordTime, reinterpret_cast<uintptr_t>(&r), kTimeOneShot);
  ASSERT_NE(id, 0u);
  clock.Advance(100);
  EXPECT_EQ(r.count.load(), 1);
  // Fired, its id is still the caller's to kill; killed, it leaves nothing running for the
  // tests that follow in this process.
  TimeKillEvent(id);
}

// Both events are manual-reset, so a Set that comes before the matching Wait is not lost. Only the
// first call blocks; later ones just count.
struct Blocking {
  Event entered{true};
  Event release{true};
  std::atomic<int> calls{0};
};

void BlockOnce(uint32_t, uint32_t, uintptr_t user, uintptr_t, uintptr_t) {
  auto* b = reinterpret_cast<Blocking*>(user);
  if (b->calls++ == 0) {
    b->entered.Set();
    b->release.Wait();
  }
}

// On the test clock: the advance that lets the timer fall due runs on a thread of its own,
// since it returns only once the callback has; the clock's settling tells when the kill has
// got as far as it can while the callback runs.
TEST(MultimediaTimer, KillWaitsForARunningCallback) {
  TestClock clock;
  Blocking b;
  uint32_t id = TimeSetEvent(1, 1, &BlockOnce, reinterpret_cast<uintptr_t>(&b), kTimePeriodic);
  ASSERT_NE(id, 0u);
  std::thread advance([&] { clock.Advance(1); });
  ASSERT_TRUE(b.entered.Wait());
  std::atomic<bool> killed{false};
  Thread killer;
  killer.Start([&] {
    TimeKillEvent(id);
    killed = true;
    return 0u;
  });
  ASSERT_TRUE(clock.Settle()) << "the kill waits in the layer's own wait";
  EXPECT_FALSE(killed.load()) << "the kill returned while the callback still ran";
  b.release.Set();
  ASSERT_TRUE(killer.Join());
  advance.join();
  EXPECT_TRUE(killed.load());
  const int calls = b.calls.load();
  clock.Advance(20);
  EXPECT_EQ(b.calls.load(), calls) << "a callback after the kill";
  EXPECT_EQ(TimersRunning(), 0);
}

std::atomic<uint32_t> g_selfId{0};
std::atomic<int> g_selfCalls{0};
// Kills by the id handed to the callback; g_selfId serves the test's second kill, after the timer
// has gone.
void KillSelf(uint32_t id, uint32_t, uintptr_t, uintptr_t, uintptr_t) {
  ++g_selfCalls;
  TimeKillEvent(id);
}

TEST(MultimediaTimer, KillFromItsOwnCallbackDoesNotDeadlock) {
  TestClock clock;
  g_selfId = TimeSetEvent(5, 1, &KillSelf, 0, kTimePeriodic);
  ASSERT_NE(g_selfId.load(), 0u);
  clock.Advance(50);
  EXPECT_EQ(g_selfCalls.load(), 1);
  EXPECT_EQ(TimeKillEvent(g_selfId), kTimerNoCanDo) << "already gone";
}

TEST(MultimediaTimer, CapsCanBeInjectedAndStartCanFail) {
  TimeCaps caps{};
  EXPECT_EQ(TimeGetDevCaps(&caps, sizeof caps), kTimerNoError);
  EXPECT_EQ(caps.wPeriodMin, 1u);
  SetTimerCapsForTest(TimeCaps{16, 1000});
  EXPECT_EQ(TimeGetDevCaps(&caps, sizeof caps), kTimerNoError);
  EXPECT_EQ(caps.wPeriodMin, 16u);
  SetTimerCapsForTest(std::nullopt, true);
  EXPECT_NE(TimeGetDevCaps(&caps, sizeof caps), kTimerNoError);
  SetTimerCapsForTest(std::nullopt);
  SetTimerStartFailsForTest(true);
  // The user word is 0, which RecordTime would follow as a null pointer; a failed start returns id
  // 0 and must never call it.
  EXPECT_EQ(TimeSetEvent(5, 1, &RecordTime, 0, kTimePeriodic), 0u);
  SetTimerStartFailsForTest(false);
}

}  // namespace
}  // namespace kq::plat
