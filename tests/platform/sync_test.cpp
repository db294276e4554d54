#include "platform/sync.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/thread.h"

namespace kq::plat {
namespace {

TEST(Event, ManualResetReleasesEveryWaiterUntilReset) {
  Event e(true);
  std::atomic<int> released{0};
  std::vector<std::unique_ptr<Thread>> waiters;
  for (int i = 0; i < 4; ++i) {
    waiters.push_back(std::make_unique<Thread>());
    waiters.back()->Start([&] {
      e.Wait();
      ++released;
      return 0u;
    });
  }
  e.Set();
  for (auto& t : waiters) ASSERT_TRUE(t->Join());
  EXPECT_EQ(released.load(), 4);
  EXPECT_TRUE(e.Wait(0)) << "still signalled for later waiters";
  e.Reset();
  EXPECT_EQ(WaitOne(e, 0), kWaitTimeout);
}

TEST(Event, AutoResetReleasesOneWaiterPerSet) {
  Event e(false);
  Thread a, b;
  a.Start([&] { return e.Wait(kInfinite) ? 1u : 0u; });
  b.Start([&] { return e.Wait(kInfinite) ? 1u : 0u; });
  e.Set();
  const uint32_t first = WaitAny({a.Handle(), b.Handle()}, kInfinite);
  ASSERT_LT(first, 2u);
  Thread& other = first == 0 ? b : a;
  EXPECT_FALSE(other.Wait(0)) << "one Set released both waiters";
  EXPECT_FALSE(e.IsSet()) << "the released waiter consumed the signal";
  e.Set();
  ASSERT_TRUE(other.Join());
  a.Join();
  b.Join();
}

TEST(Event, TimedWaitTimesOut) {
  Event e(true);
  EXPECT_EQ(WaitOne(e, 0), kWaitTimeout);
  EXPECT_EQ(WaitOne(e, 20), kWaitTimeout);
  e.Set();
  EXPECT_EQ(WaitOne(e, 20), kWaitObject0);
}

TEST(Event, TimedWaitEndsExactlyAtItsDeadlineOnTheTestClock) {
  TestClock clock;
  Event never(true);
  const int64_t deadline = clock.Now() + detail::MsToTicks(100);
  Thread t;
  t.Start([&] {
    Waitable* w = &never;
    return WaitAnyUntil(std::span<Waitable* const>(&w, 1), deadline);
  });
  clock.Advance(99);
  EXPECT_FALSE(t.Wait(0));
  clock.Advance(1);
  ASSERT_TRUE(t.Join());
  EXPECT_EQ(t.ExitCode(), kWaitTimeout);
}

TEST(WaitAny, ReturnsTheSignalledIndexAndPrefersTheLowest) {
  Event e0(true), e1(true), e2(true);
  e2.Set();
  EXPECT_EQ(WaitAny({&e0, &e1, &e2}, 0), 2u);
  e1.Set();
  // The manual-reset e2 is still set after the wait before, so both 1 and 2 are ready and the
  // lower index wins.
  EXPECT_EQ(WaitAny({&e0, &e1, &e2}, 0), 1u);
  e1.Reset();
  e2.Reset();
  EXPECT_EQ(WaitAny({&e0, &e1, &e2}, 0), kWaitTimeout);
}

TEST(WaitAny, WakesWhenAnotherThreadSignals) {
  Event e0(false), e1(false);
  Thread t;
  t.Start([&] { return WaitAny({&e0, &e1}, kInfinite); });
  e1.Set();
  ASSERT_TRUE(t.Join());
  EXPECT_EQ(t.ExitCode(), 1u);
  EXPECT_FALSE(e1.IsSet()) << "an auto-reset event is consumed by the wait it satisfied";
}

// Each object keeps its own lock: a signal raised while a waiter goes from looking at its
// objects to sleeping must still wake it. Threads hand a token round a ring through
// auto-reset events, each waiting on its own event and a shared stop event, so a single lost
// wake-up stalls the ring for good. The test clock's settling tells when the ring has come
// to rest, whether it ran all its laps or stalled, however long that takes.
TEST(WaitAny, NoWakeUpIsLostBetweenLookingAndSleeping) {
  constexpr int kThreads = 4, kLaps = 5000;
  TestClock clock;
  Event stop(true);
  std::vector<std::unique_ptr<Event>> turn;
  for (int i = 0; i < kThreads; ++i) turn.push_back(std::make_unique<Event>(false));
  std::atomic<int> passes{0};
  std::vector<std::unique_ptr<Thread>> ring;
  for (int i = 0; i < kThreads; ++i) {
    ring.push_back(std::make_unique<Thread>());
    ring.back()->Start([&, i] {
      for (int lap = 0; lap < kLaps; ++lap) {
        if (WaitAny({&stop, turn[i].get()}, kInfinite) != 1) return 1u;
        ++passes;
        turn[(i + 1) % kThreads]->Set();
      }
      return 0u;
    });
  }
  turn[0]->Set();
  while (!clock.Settle(1000)) {
  }
  EXPECT_EQ(passes.load(), kThreads * kLaps) << "the ring stalled: a wake-up was lost";
  stop.Set();  // lets a stalled ring end
  for (auto& t : ring) {
    ASSERT_TRUE(t->Join());
    EXPECT_EQ(t->ExitCode(), passes.load() == kThreads * kLaps ? 0u : 1u);
  }
}

// An object destroyed while a thread waits on it ends that wait as failed, and the thread's
// other objects are left as they were.
TEST(WaitAny, AnObjectDestroyedDuringTheWaitFailsIt) {
  TestClock clock;
  Event other(true);
  auto doomed = std::make_unique<Event>(true);
  Thread waiter;
  waiter.Start([&] { return WaitAny({&other, doomed.get()}, kInfinite); });
  ASSERT_TRUE(clock.Settle()) << "the waiter is asleep in its wait";
  doomed.reset();
  ASSERT_TRUE(waiter.Join());
  EXPECT_EQ(waiter.ExitCode(), kWaitFailed);
  other.Set();
  EXPECT_EQ(WaitOne(other, 0), kWaitObject0);
}

TEST(WaitableTimer, SignalsAtItsDueTimeAndThenEveryPeriod) {
  TestClock clock;
  WaitableTimer timer(false);
  // A negative due time counts from now: first signal after 10 ms, then one every 4 ms.
  timer.Set(-detail::MsToTicks(10), 4);
  EXPECT_EQ(WaitOne(timer, 0), kWaitTimeout);
  clock.Advance(9);
  EXPECT_EQ(WaitOne(timer, 0), kWaitTimeout);
  clock.Advance(1);
  EXPECT_EQ(WaitOne(timer, 0), kWaitObject0);
  EXPECT_EQ(WaitOne(timer, 0), kWaitTimeout) << "a synchronisation timer resets when a wait takes it";
  clock.Advance(4);
  EXPECT_EQ(WaitOne(timer, 0), kWaitObject0);
  timer.Cancel();
  // 25 periods would fit in here, had the timer not been cancelled.
  clock.Advance(100);
  EXPECT_EQ(WaitOne(timer, 0), kWaitTimeout);
}

TEST(WaitableTimer, OneShotTimerWakesAWaitingThread) {
  WaitableTimer timer(false);
  timer.Set(-detail::MsToTicks(5), 0);
  EXPECT_EQ(WaitOne(timer, kInfinite), kWaitObject0);
  EXPECT_EQ(WaitOne(timer, 0), kWaitTimeout);
}

TEST(MessageQueue, ThreadMessagesNeedTheThreadsQueue) {
  Event ready(true), go(true);
  Thread t;
  std::vector<uint32_t> got;
  t.Start([&] {
    CurrentThreadQueue();  // creates the queue, as the first message call does
    ready.Set();
    go.Wait();
    for (;;) {
      Msg m;
      if (MsgWaitAny({}, kInfinite) != 0) return 1u;
      while (PeekMessage(&m, kThreadMessagesOnly, true)) {
        if (m.message == kWmQuit) return 0u;
        got.push_back(m.message);
      }
    }
  });
  ready.Wait();
  EXPECT_FALSE(PostThreadMessage(0xFFFFFFF0u, kWmUser, 0, 0)) << "no such thread";
  EXPECT_TRUE(PostThreadMessage(t.Id(), kWmUser + 1, 0, 0));
  EXPECT_TRUE(PostThreadMessage(t.Id(), kWmUser + 2, 0, 0));
  go.Set();
  EXPECT_TRUE(PostThreadMessage(t.Id(), kWmQuit, 0, 0));
  ASSERT_TRUE(t.Join());
  EXPECT_EQ(t.ExitCode(), 0u);
  EXPECT_EQ(got, (std::vector<uint32_t>{kWmUser + 1, kWmUser + 2}));
}

TEST(MessageQueue, PeekFiltersByWindow) {
  MessageQueue q;
  HWND w = reinterpret_cast<HWND>(0x1000);
  q.Post(Msg{w, 1, 0, 0, 0});
  q.Post(Msg{nullptr, 2, 0, 0, 0});
  Msg m;
  // Skips the older message because it belongs to a window, and leaves the one it finds in the
  // queue.
  ASSERT_TRUE(q.Peek(&m, kThreadMessagesOnly, false));
  EXPECT_EQ(m.message, 2u);
  ASSERT_TRUE(q.Peek(&m, w, true));
  EXPECT_EQ(m.message, 1u);
  // A null window matches any message, unlike kThreadMessagesOnly.
  ASSERT_TRUE(q.Peek(&m, nullptr, true));
  EXPECT_EQ(m.message, 2u);
  EXPECT_FALSE(q.Peek(&m, nullptr, true));
}

TEST(Thread, ReportsItsExitCodeAndCanBeStartedAgainAfterAJoin) {
  Thread t;
  ASSERT_TRUE(t.Start([] { return 20u; }));
  // Refused until the join, even if the first function has already returned; the exit code 20
  // below shows that the refused one did not replace it.
  EXPECT_FALSE(t.Start([] { return 1u; })) << "not joined yet";
  ASSERT_TRUE(t.Join());
  EXPECT_EQ(t.ExitCode(), 20u);
  ASSERT_TRUE(t.Start([] { return 21u; }));
  ASSERT_TRUE(t.Join());
  EXPECT_EQ(t.ExitCode(), 21u);
}

TEST(Thread, JoinTimesOutWhileTheThreadRuns) {
  Event release(true);
  Thread t;
  t.Start([&] {
    release.Wait();
    return 0u;
  });
  // A join that times out leaves the thread joinable, so the later one can still succeed.
  EXPECT_FALSE(t.Join(10));
  release.Set();
  EXPECT_TRUE(t.Join());
}

// Settle returns once every thread of the layer waits again with nothing to wake it: what a
// signal or a step of the clock let them do is done by then, however long it takes. A thread
// held outside the layer's waits keeps it from settling.
TEST(TestClock, SettleWaitsUntilWokenThreadsWaitAgain) {
  TestClock clock;
  Event go(false);
  std::atomic<bool> stop{false};
  std::atomic<int> signalled{0}, ticked{0};
  // A pass that takes real time outside the layer's waits, which the clock cannot see.
  auto slowPass = [] { std::this_thread::sleep_for(std::chrono::milliseconds(20)); };
  Thread onSignal, onClock;
  onSignal.Start([&] {
    while (go.Wait() && !stop) {
      slowPass();
      ++signalled;
    }
    return 0u;
  });
  onClock.Start([&] {
    while (!stop) {
      Sleep(10);
      slowPass();
      ++ticked;
    }
    return 0u;
  });
  for (int i = 1; i <= 3; ++i) {
    go.Set();
    ASSERT_TRUE(clock.Settle());
    EXPECT_EQ(signalled.load(), i);
    clock.Advance(10);
    ASSERT_TRUE(clock.Settle());
    EXPECT_EQ(ticked.load(), i);
  }
  std::mutex held;
  std::unique_lock lock(held);
  go.Set();
  Thread blocked;
  blocked.Start([&] {
    std::lock_guard l(held);
    return 0u;
  });
  EXPECT_FALSE(clock.Settle(50)) << "a thread waits on a lock outside the layer";
  lock.unlock();
  EXPECT_TRUE(clock.Settle());
  stop = true;
  go.Set();
  clock.Advance(10);
  EXPECT_TRUE(onSignal.Join());
  EXPECT_TRUE(onClock.Join());
  EXPECT_TRUE(blocked.Join());
}

}  // namespace
}  // namespace kq::plat
