#include "platform/sync.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <thread>
#include <unordered_map>

namespace kq::plat {

namespace {

// One lock guards the state of every waitable object, every waiter list and the test
// clock. Waits are short bookkeeping steps under it; nobody calls out while holding it.
std::mutex& SyncMutex() {
  static std::mutex m;
  return m;
}

std::atomic<bool> g_testClock{false};
std::atomic<int64_t> g_testNow{0};

// Every context that is waiting right now, so the test clock can wake them all.
std::vector<detail::WaitContext*>& Waiting() {
  static std::vector<detail::WaitContext*> v;
  return v;
}

std::condition_variable& SettleCv() {
  static std::condition_variable cv;
  return cv;
}

std::vector<detail::TimerSettle*>& Settles() {
  static std::vector<detail::TimerSettle*> v;
  return v;
}

// For TestClock::Settle, under the sync lock: threads of the layer alive, and those of
// them blocked in a wait that nothing has woken since.
int g_layerThreads = 0;
int g_parkedLayerThreads = 0;
thread_local bool t_layerThread = false;

int64_t RealNowTicks() {
  auto ns =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
  return ns / 100;
}

std::chrono::steady_clock::time_point TicksToSteady(int64_t ticks) {
  return std::chrono::steady_clock::time_point(
      std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::nanoseconds(ticks) * 100));
}

template <class T>
void EraseOne(std::vector<T*>& v, T* p) {
  auto it = std::find(v.begin(), v.end(), p);
  if (it != v.end()) {
    *it = v.back();
    v.pop_back();
  }
}

}  // namespace

namespace detail {

struct WaitContext {
  std::condition_variable cv;
  std::vector<Waitable*> regs;  // entries become null when their object is destroyed
  bool registered = false;
  bool parked = false;  // a layer thread blocked in the wait, not woken since

  // Every wake-up goes through here, so a woken thread counts as busy at once, before it
  // has run again. Sync lock held.
  void Wake() {
    if (parked) {
      parked = false;
      --g_parkedLayerThreads;
    }
    cv.notify_one();
  }
  // Before blocking; sync lock held. Only the layer's own threads count: a host's thread
  // that waits (a test's, in Stop or Close) is not one that Settle waits for.
  void Park() {
    if (t_layerThread) {
      parked = true;
      ++g_parkedLayerThreads;
      SettleCv().notify_all();
    }
  }

  void Register(std::span<Waitable* const> objects) {
    regs.assign(objects.begin(), objects.end());
    for (Waitable* w : regs) w->waiters_.push_back(this);
    Waiting().push_back(this);
    registered = true;
  }
  void Unregister() {
    if (!registered) return;
    for (Waitable* w : regs)
      if (w) EraseOne(w->waiters_, this);
    EraseOne(Waiting(), this);
    registered = false;
  }
};

std::unique_lock<std::mutex> SyncLock() { return std::unique_lock(SyncMutex()); }

int64_t NowTicks() { return g_testClock.load(std::memory_order_acquire) ? g_testNow.load() : RealNowTicks(); }
bool TestClockActive() { return g_testClock.load(std::memory_order_acquire); }
int64_t MsToTicks(uint32_t ms) { return static_cast<int64_t>(ms) * 10'000; }
int64_t DeadlineAfterMs(uint32_t ms) { return ms == kInfinite ? INT64_MAX : NowTicks() + MsToTicks(ms); }

void RegisterSettle(TimerSettle* s) {
  std::lock_guard lk(SyncMutex());
  Settles().push_back(s);
}
void UnregisterSettle(TimerSettle* s) {
  std::lock_guard lk(SyncMutex());
  EraseOne(Settles(), s);
  SettleCv().notify_all();
}
void NotifySettledLocked() { SettleCv().notify_all(); }

void LayerThreadStarting() {
  std::lock_guard lk(SyncMutex());
  ++g_layerThreads;
}
void LayerThreadEnded() {
  std::lock_guard lk(SyncMutex());
  --g_layerThreads;
  SettleCv().notify_all();
}
void BecomeLayerThread() { t_layerThread = true; }

}  // namespace detail

int64_t QueryPerformanceCounter() { return detail::NowTicks(); }
int64_t QueryPerformanceFrequency() { return 10'000'000; }
uint32_t GetTickCount() { return static_cast<uint32_t>(detail::NowTicks() / 10'000); }

Waitable::~Waitable() {
  auto lk = LockSync();
  for (detail::WaitContext* ctx : waiters_) {
    std::replace(ctx->regs.begin(), ctx->regs.end(), static_cast<Waitable*>(this), static_cast<Waitable*>(nullptr));
    ctx->Wake();
  }
  waiters_.clear();
}

void Waitable::NotifyLocked() {
  for (detail::WaitContext* ctx : waiters_) ctx->Wake();
}

std::unique_lock<std::mutex> Waitable::LockSync() { return std::unique_lock(SyncMutex()); }

namespace {
std::shared_ptr<MessageQueue> CurrentThreadQueueLocked();
}

uint32_t WaitAnyUntil(std::span<Waitable* const> objects, int64_t deadline, bool wakeOnMessage) {
  std::unique_lock lk(SyncMutex());
  std::shared_ptr<MessageQueue> queue = wakeOnMessage ? CurrentThreadQueueLocked() : nullptr;
  std::vector<Waitable*> all(objects.begin(), objects.end());
  if (queue) all.push_back(queue.get());
  const size_t n = objects.size();
  detail::WaitContext ctx;
  uint32_t result = kWaitFailed;
  for (;;) {
    bool failed = false;
    for (size_t i = 0; i < n; ++i) {
      Waitable* w = ctx.registered ? ctx.regs[i] : all[i];
      if (!w) {
        failed = true;
        break;
      }
      if (w->IsSignalledLocked()) {
        w->ConsumeLocked();
        result = static_cast<uint32_t>(i);
        goto done;
      }
    }
    if (failed) {
      result = kWaitFailed;
      goto done;
    }
    if (queue && static_cast<const Waitable*>(queue.get())->IsSignalledLocked()) {
      result = static_cast<uint32_t>(n);
      goto done;
    }
    {
      const int64_t now = detail::NowTicks();
      if (now >= deadline) {
        result = kWaitTimeout;
        goto done;
      }
      if (!ctx.registered) ctx.Register(all);
      int64_t wake = deadline;
      for (size_t i = 0; i < n; ++i)
        if (ctx.regs[i]) wake = std::min(wake, ctx.regs[i]->DueLocked());
      ctx.Park();
      if (detail::TestClockActive() || wake == INT64_MAX)
        ctx.cv.wait(lk);
      else
        ctx.cv.wait_until(lk, TicksToSteady(wake));
      if (ctx.parked) {  // a spurious wake-up, or the real clock's deadline
        ctx.parked = false;
        --g_parkedLayerThreads;
      }
    }
  }
done:
  ctx.Unregister();
  return result;
}

uint32_t WaitAny(std::span<Waitable* const> objects, uint32_t timeoutMs) {
  return WaitAnyUntil(objects, detail::DeadlineAfterMs(timeoutMs), false);
}

uint32_t WaitAny(std::initializer_list<Waitable*> objects, uint32_t timeoutMs) {
  return WaitAny(std::span<Waitable* const>(objects.begin(), objects.size()), timeoutMs);
}

uint32_t WaitOne(Waitable& object, uint32_t timeoutMs) {
  Waitable* p = &object;
  return WaitAny(std::span<Waitable* const>(&p, 1), timeoutMs);
}

uint32_t MsgWaitAny(std::span<Waitable* const> objects, uint32_t timeoutMs) {
  return WaitAnyUntil(objects, detail::DeadlineAfterMs(timeoutMs), true);
}

void Sleep(uint32_t ms) { WaitAnyUntil({}, detail::DeadlineAfterMs(ms), false); }

void SwitchToThread() { std::this_thread::yield(); }

// --- events ---

Event::Event(bool manualReset, bool initialState) : manual_(manualReset), signalled_(initialState) {}

void Event::Set() {
  auto lk = LockSync();
  signalled_ = true;
  NotifyLocked();
}

void Event::Reset() {
  auto lk = LockSync();
  signalled_ = false;
}

bool Event::IsSet() const {
  auto lk = LockSync();
  return signalled_;
}

bool Event::Wait(uint32_t timeoutMs) { return WaitOne(*this, timeoutMs) == kWaitObject0; }

// --- waitable timers ---

WaitableTimer::WaitableTimer(bool manualReset) : manual_(manualReset) {}

bool WaitableTimer::Set(int64_t dueTime, uint32_t periodMs) {
  auto lk = LockSync();
  const int64_t now = detail::NowTicks();
  due_ = dueTime < 0 ? now - dueTime : dueTime;
  period_ = detail::MsToTicks(periodMs);
  armed_ = true;
  NotifyLocked();  // waiters recompute their wake-up time
  return true;
}

void WaitableTimer::Cancel() {
  auto lk = LockSync();
  armed_ = false;
}

bool WaitableTimer::IsSignalledLocked() const { return armed_ && detail::NowTicks() >= due_; }

void WaitableTimer::ConsumeLocked() {
  if (manual_) return;
  if (period_ > 0) {
    due_ += period_;
  } else {
    armed_ = false;
  }
}

// --- message queues and thread ids ---

namespace {

std::atomic<uint32_t> g_nextThreadId{1};

std::unordered_map<uint32_t, std::shared_ptr<MessageQueue>>& Queues() {
  static std::unordered_map<uint32_t, std::shared_ptr<MessageQueue>> m;
  return m;
}

// Plain data only: a thread_local with a destructor would pin the library in memory
// for as long as any thread that touched it lives, so dlclose could never unload it.
// Threads of the layer drop their queue when they end (ReleaseThreadQueue); a host
// thread's queue stays until the process ends.
struct ThreadIdentity {
  uint32_t id = 0;
};
thread_local ThreadIdentity t_identity;

uint32_t CurrentIdNoLock() {
  if (t_identity.id == 0) t_identity.id = g_nextThreadId.fetch_add(1);
  return t_identity.id;
}

std::shared_ptr<MessageQueue> CurrentThreadQueueLocked() {
  const uint32_t id = CurrentIdNoLock();
  auto& q = Queues()[id];
  if (!q) q = std::make_shared<MessageQueue>();
  return q;
}

}  // namespace

void MessageQueue::Post(const Msg& msg) {
  auto lk = LockSync();
  messages_.push_back(msg);
  messages_.back().time = GetTickCount();
  NotifyLocked();
}

bool MessageQueue::Peek(Msg* out, HWND filter, bool remove) {
  auto lk = LockSync();
  for (auto it = messages_.begin(); it != messages_.end(); ++it) {
    const bool match = filter == nullptr || (filter == kThreadMessagesOnly ? it->hwnd == nullptr : it->hwnd == filter);
    if (!match) continue;
    if (out) *out = *it;
    if (remove) messages_.erase(it);
    return true;
  }
  return false;
}

size_t MessageQueue::Size() const {
  auto lk = LockSync();
  return messages_.size();
}

uint32_t CurrentThreadId() { return CurrentIdNoLock(); }

uint32_t detail::NewThreadId() { return g_nextThreadId.fetch_add(1); }
void detail::AdoptThreadId(uint32_t id) { t_identity.id = id; }

void detail::ReleaseThreadQueue() {
  std::shared_ptr<MessageQueue> q;
  {
    std::lock_guard lk(SyncMutex());
    auto it = Queues().find(t_identity.id);
    if (it == Queues().end()) return;
    q = std::move(it->second);
    Queues().erase(it);
  }
  // q goes here, outside the lock its destructor takes.
}

std::shared_ptr<MessageQueue> CurrentThreadQueue() {
  std::lock_guard lk(SyncMutex());
  return CurrentThreadQueueLocked();
}

std::shared_ptr<MessageQueue> ThreadQueue(uint32_t threadId) {
  std::lock_guard lk(SyncMutex());
  auto it = Queues().find(threadId);
  return it == Queues().end() ? nullptr : it->second;
}

bool PostThreadMessage(uint32_t threadId, uint32_t message, uintptr_t wParam, intptr_t lParam) {
  std::shared_ptr<MessageQueue> q = ThreadQueue(threadId);
  if (!q) return false;
  q->Post(Msg{nullptr, message, wParam, lParam, 0});
  return true;
}

bool PeekMessage(Msg* out, HWND filter, bool remove) { return CurrentThreadQueue()->Peek(out, filter, remove); }

// --- test clock ---

TestClock::TestClock(int64_t startTicks) {
  std::lock_guard lk(SyncMutex());
  g_testNow.store(startTicks);
  g_testClock.store(true, std::memory_order_release);
  for (detail::WaitContext* ctx : Waiting()) ctx->Wake();
}

TestClock::~TestClock() {
  std::lock_guard lk(SyncMutex());
  g_testClock.store(false, std::memory_order_release);
  for (detail::WaitContext* ctx : Waiting()) ctx->Wake();
  SettleCv().notify_all();
}

void TestClock::Advance(uint32_t ms) { AdvanceTicks(detail::MsToTicks(ms)); }

void TestClock::AdvanceTicks(int64_t ticks) {
  std::unique_lock lk(SyncMutex());
  const int64_t target = g_testNow.load() + ticks;
  auto nextDue = [] {
    int64_t due = INT64_MAX;
    for (detail::TimerSettle* s : Settles()) due = std::min(due, s->NextDueLocked());
    return due;
  };
  for (;;) {
    const int64_t due = nextDue();
    const int64_t step = std::min(std::max(due, g_testNow.load()), target);
    g_testNow.store(step);
    for (detail::WaitContext* ctx : Waiting()) ctx->Wake();
    // Let every timer that fell due run its callback before time moves on.
    SettleCv().wait(lk, [&] { return nextDue() > g_testNow.load() || !g_testClock.load(); });
    if (step >= target) break;
  }
}

int64_t TestClock::Now() const { return g_testNow.load(); }

bool TestClock::Settle(uint32_t maxRealMs) {
  std::unique_lock lk(SyncMutex());
  return SettleCv().wait_for(lk, std::chrono::milliseconds(maxRealMs),
                             [] { return g_parkedLayerThreads >= g_layerThreads; });
}

namespace detail {
void WarmUpSync() {
  (void)SyncMutex();
  (void)Waiting();
  (void)SettleCv();
  (void)Settles();
  (void)Queues();
}
}  // namespace detail

}  // namespace kq::plat
