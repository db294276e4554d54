#include "platform/mm_timer.h"

#include <atomic>
#include <map>
#include <memory>
#include <mutex>

#include "platform/lasting.h"
#include "platform/sync.h"
#include "platform/thread.h"

namespace kq::plat {

namespace {

struct Caps {
  std::mutex m;
  std::optional<TimeCaps> caps;
  bool failQuery = false;
  bool startFails = false;
};
Caps& TestCaps() {
  static Caps c;
  return c;
}
std::atomic<int> g_periods{0};

// One thread per timer; it fires at start + n * period and tells the test clock when
// it has caught up with the time.
class MmTimer final : public detail::TimerSettle {
 public:
  MmTimer(uint32_t id, uint32_t delayMs, TimerProc proc, uintptr_t user, bool periodic)
      : id_(id), delay_(detail::MsToTicks(delayMs == 0 ? 1 : delayMs)), proc_(proc), user_(user), periodic_(periodic) {}

  bool Start() {
    {
      auto lk = LockedSync();
      nextDue_ = detail::NowTicks() + delay_;
    }
    detail::RegisterSettle(this);
    if (!thread_.Start([this] { return Run(); })) {
      detail::UnregisterSettle(this);
      return false;
    }
    return true;
  }

  // Returns once no callback runs (unless called from the callback itself).
  void Kill() {
    stop_.Set();
    if (CurrentThreadId() == thread_.Id()) {
      thread_.Detach();
      return;
    }
    thread_.Join();
  }
  bool OnOwnThread() const { return CurrentThreadId() == thread_.Id(); }
  // Hands the object to its own thread, which deletes it when it ends. Only called
  // from the timer's callback, so the thread has not yet reached its end.
  void Orphan() { orphaned_ = true; }

  int64_t NextDueLocked() const override { return done_ ? INT64_MAX : nextDue_; }

 private:
  static std::unique_lock<std::mutex> LockedSync();

  uint32_t Run() {
    NameCurrentThread("kq-timer");
    Waitable* stop = &stop_;
    for (;;) {
      int64_t due;
      {
        auto lk = LockedSync();
        due = nextDue_;
      }
      if (WaitAnyUntil(std::span<Waitable* const>(&stop, 1), due) == kWaitObject0) break;
      proc_(id_, 0, user_, 0, 0);
      auto lk = LockedSync();
      if (!periodic_) {
        done_ = true;
        detail::NotifySettledLocked();
        break;
      }
      nextDue_ += delay_;
      // A thread held up for long does not fire a burst to catch up.
      const int64_t now = detail::NowTicks();
      if (!detail::TestClockActive() && now - nextDue_ > 10 * delay_) nextDue_ = now + delay_;
      detail::NotifySettledLocked();
    }
    {
      auto lk = LockedSync();
      done_ = true;
      detail::NotifySettledLocked();
    }
    detail::UnregisterSettle(this);
    if (orphaned_) delete this;  // killed from its own callback: nobody else owns it now
    return 0;
  }

  const uint32_t id_;
  const int64_t delay_;
  const TimerProc proc_;
  const uintptr_t user_;
  const bool periodic_;
  int64_t nextDue_ = 0;
  bool done_ = false;
  bool orphaned_ = false;
  Event stop_{true};
  Thread thread_;
};

std::unique_lock<std::mutex> MmTimer::LockedSync() { return detail::SyncLock(); }

struct Registry {
  std::mutex m;
  std::map<uint32_t, std::unique_ptr<MmTimer>> timers;
  uint32_t nextId = 1;
};
Registry& Timers() {
  static Lasting<Registry> r;
  return *r;
}

}  // namespace

uint32_t TimeGetDevCaps(TimeCaps* caps, uint32_t size) {
  if (!caps || size < sizeof(TimeCaps)) return kTimerNoCanDo;
  std::lock_guard lk(TestCaps().m);
  if (TestCaps().failQuery) return kTimerNoCanDo;
  *caps = TestCaps().caps.value_or(TimeCaps{1, 1000000});
  return kTimerNoError;
}

uint32_t TimeBeginPeriod(uint32_t period) {
  if (period == 0) return kTimerNoCanDo;
  ++g_periods;
  return kTimerNoError;
}

uint32_t TimeEndPeriod(uint32_t period) {
  if (period == 0) return kTimerNoCanDo;
  --g_periods;
  return kTimerNoError;
}

uint32_t TimeSetEvent(uint32_t delayMs, uint32_t resolutionMs, TimerProc proc, uintptr_t user, uint32_t flags) {
  if (!proc) return 0;
  {
    std::lock_guard lk(TestCaps().m);
    if (TestCaps().startFails) return 0;
  }
  auto& reg = Timers();
  std::lock_guard lk(reg.m);
  uint32_t id = reg.nextId++;
  if (reg.nextId == 0) reg.nextId = 1;
  auto timer = std::make_unique<MmTimer>(id, delayMs, proc, user, (flags & kTimePeriodic) != 0);
  if (!timer->Start()) return 0;
  reg.timers.emplace(id, std::move(timer));
  return id;
}

uint32_t TimeKillEvent(uint32_t timerId) {
  std::unique_ptr<MmTimer> timer;
  {
    auto& reg = Timers();
    std::lock_guard lk(reg.m);
    auto it = reg.timers.find(timerId);
    if (it == reg.timers.end()) return kTimerNoCanDo;
    timer = std::move(it->second);
    reg.timers.erase(it);
  }
  timer->Kill();
  if (timer->OnOwnThread()) timer.release()->Orphan();  // its thread still runs on it
  return kTimerNoError;
}

void SetTimerCapsForTest(std::optional<TimeCaps> caps, bool failQuery) {
  std::lock_guard lk(TestCaps().m);
  TestCaps().caps = caps;
  TestCaps().failQuery = failQuery;
}

void SetTimerStartFailsForTest(bool fails) {
  std::lock_guard lk(TestCaps().m);
  TestCaps().startFails = fails;
}

int TimerPeriodsRequested() { return g_periods.load(); }

int TimersRunning() {
  std::lock_guard lk(Timers().m);
  return static_cast<int>(Timers().timers.size());
}

namespace detail {
void MmTimerForkPrepare() {
  Timers().m.lock();
  TestCaps().m.lock();
}

// The parent's timers have no thread in the child: the child keeps them, unused, so that
// nothing there runs their teardown, and starts its own timers afresh.
void MmTimerForkRelease(bool child) {
  TestCaps().m.unlock();
  if (child) {
    static std::vector<MmTimer*>* inherited = new std::vector<MmTimer*>;
    for (auto& [id, timer] : Timers().timers) inherited->push_back(timer.release());
    Timers().timers.clear();
  }
  Timers().m.unlock();
}

void WarmUpMmTimer() {
  (void)TestCaps();
  (void)Timers();
}
}  // namespace detail

}  // namespace kq::plat
