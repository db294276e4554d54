#include "platform/sync.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <new>
#include <thread>
#include <unordered_map>

#include "platform/lasting.h"

namespace kq::plat {

namespace {

// For TestClock::Settle: threads of the layer alive, those of them blocked in a wait that
// nothing has woken since, and the Settle calls waiting. A thread that parks tells a waiting
// Settle under the clock lock; with nobody settling it takes no lock for it.
std::atomic<int> g_layerThreads{0};
std::atomic<int> g_parkedLayerThreads{0};
std::atomic<int> g_settlers{0};
thread_local bool t_layerThread = false;

// Holding the layer's threads at exit (HoldLayerThreads): the flag, the threads held, and
// the thread that asked, which goes on.
std::atomic<bool> g_hold{false};
std::atomic<int> g_heldLayerThreads{0};
thread_local bool t_holder = false;

uint32_t* Word(std::atomic<uint32_t>* a) {
  static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t) && std::atomic<uint32_t>::is_always_lock_free);
  return reinterpret_cast<uint32_t*>(a);
}

// Wakes a thread asleep on the word. The word may belong to a wait that has ended since:
// a private futex is known by its address alone and the kernel reads nothing there, so the
// worst is a spurious wake-up of whoever sleeps there now, which every sleeper allows for.
void FutexWake(std::atomic<uint32_t>* word) {
  syscall(SYS_futex, Word(word), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

// Sleeps while the word holds `expected`, at most until `deadline` (real ticks, INT64_MAX:
// none). False once the deadline has passed.
bool FutexWait(std::atomic<uint32_t>* word, uint32_t expected, int64_t deadline) {
  if (deadline >= INT64_MAX / 100) {
    syscall(SYS_futex, Word(word), FUTEX_WAIT_PRIVATE, expected, nullptr, nullptr, 0);
    return true;
  }
  // The real clock is CLOCK_MONOTONIC, which an absolute bitset wait measures against.
  const int64_t ns = deadline * 100;
  const timespec at{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
  const long r =
      syscall(SYS_futex, Word(word), FUTEX_WAIT_BITSET_PRIVATE, expected, &at, nullptr, FUTEX_BITSET_MATCH_ANY);
  return !(r == -1 && errno == ETIMEDOUT);
}

}  // namespace

namespace detail {

// A waiting thread's own signal: the objects it waits on raise it, and the test clock does
// when time moves. Only the waiting thread sleeps on it, so its wake-ups meet nobody else's.
// One word holds it all, so that raising it is an atomic operation, and a call into the
// kernel only when the thread may be asleep there.
struct WaitContext {
  static constexpr uint32_t kWoken = 1;     // raised since the thread last looked
  static constexpr uint32_t kParked = 2;    // a layer thread blocked in the wait, not woken since
  static constexpr uint32_t kSleeping = 4;  // the thread may be asleep on the word in the kernel
  std::atomic<uint32_t> state{0};

  // Every wake-up goes through here, so a woken thread counts as busy at once, before it has
  // run again. True when the thread may be asleep: the waker then wakes it in the kernel.
  bool Signal() {
    const uint32_t old = state.fetch_or(kWoken, std::memory_order_acq_rel);
    if (old & kParked) Unpark();
    return (old & kSleeping) != 0;
  }
  // Before blocking; true when a waiting Settle must hear of it. Only the layer's own threads
  // count: a host's thread that waits (a test's, in Stop or Close) is not one that Settle
  // waits for. The mark goes on before the count: a waker that takes it off in between
  // takes the count down first, which only makes a Settle wait longer.
  bool Park() {
    if (!t_layerThread) return false;
    uint32_t s = state.load(std::memory_order_acquire);
    do {
      if (s & kWoken) return false;
    } while (!state.compare_exchange_weak(s, s | kParked, std::memory_order_acq_rel, std::memory_order_acquire));
    g_parkedLayerThreads.fetch_add(1);
    return g_settlers.load() > 0;
  }
  // Counted as busy again, by the waker or by the thread itself, whichever comes first.
  void Unpark() {
    if (state.fetch_and(~kParked, std::memory_order_acq_rel) & kParked) g_parkedLayerThreads.fetch_sub(1);
  }
  // Blocks until raised, or until `deadline` (real ticks; INT64_MAX: none) has passed.
  void Sleep(int64_t deadline);
  // After a wake-up: ready to wait again.
  void Clear() {
    Unpark();
    state.fetch_and(~(kWoken | kSleeping), std::memory_order_acq_rel);
  }
};

// What an object shares with the waits registered on it. Lock order: an object's core,
// then a context; a waiting thread holds no other lock while it takes a core's.
//
// The objects' locks come from a fixed table, picked by address: a lock is held only for a
// few loads and stores, and never together with another object's, so objects that share one
// barely meet, while a process with thousands of ports does not carry thousands of locks
// (which a race checker keeps a clock of every thread for).
std::mutex& ObjectLock(const void* core);
std::array<std::mutex, 256>& ObjectLocks();

struct WaitCore {
  std::mutex& m;
  Waitable* object;                   // null once the object is being destroyed
  std::vector<WaitContext*> waiters;  // registered waits
  explicit WaitCore(Waitable* o) : m(ObjectLock(this)), object(o) {}
};

std::array<std::mutex, 256>& ObjectLocks() {
  static std::array<std::mutex, 256> locks;
  return locks;
}

std::mutex& ObjectLock(const void* core) {
  auto& locks = ObjectLocks();
  return locks[(reinterpret_cast<uintptr_t>(core) >> 6) % locks.size()];
}

}  // namespace detail

namespace {

// The clock's lock: the test clock's time, the timers that settle on it. Nothing else.
std::mutex& ClockMutex() {
  static std::mutex m;
  return m;
}

std::atomic<bool> g_testClock{false};
std::atomic<int64_t> g_testNow{0};

// Every context that waits right now, so that the test clock can wake them all when it
// starts, stops or moves. Spread over shards by address: thousands of threads register
// here on every wait, and one lock would make them queue.
class WaitingContexts {
 public:
  void Add(detail::WaitContext* c) {
    Shard& s = ShardOf(c);
    std::lock_guard l(s.m);
    s.items.push_back(c);
  }
  void Remove(detail::WaitContext* c) {
    Shard& s = ShardOf(c);
    std::lock_guard l(s.m);
    auto it = std::find(s.items.begin(), s.items.end(), c);
    if (it != s.items.end()) {
      *it = s.items.back();
      s.items.pop_back();
    }
  }
  void WakeAll() {
    for (Shard& s : shards_) {
      // Woken in the kernel under the shard's lock: a wait leaves the list under it first.
      std::lock_guard l(s.m);
      for (detail::WaitContext* c : s.items)
        if (c->Signal()) FutexWake(&c->state);
    }
  }
  // In a forked child: fresh locks, and none of the parent's threads' waits. A list is made
  // anew over the old one, whose storage is left as it is: a parent's thread may have been
  // growing it as the process forked (its old block freed, the new one not yet in place),
  // and a clear() would keep that state for the exit to free a second time.
  void ResetInChild() {
    for (Shard& s : shards_) {
      new (&s.m) std::mutex;
      new (&s.items) std::vector<detail::WaitContext*>;
    }
  }

 private:
  struct Shard {
    std::mutex m;
    std::vector<detail::WaitContext*> items;
  };
  Shard& ShardOf(const detail::WaitContext* c) {
    return shards_[(reinterpret_cast<uintptr_t>(c) >> 6) % shards_.size()];
  }
  std::array<Shard, 64> shards_;
};

WaitingContexts& Waiting() {
  static Lasting<WaitingContexts> w;
  return *w;
}

// Never destroyed: a timer thread killed from its own callback ends on its own, and it may
// still be telling a Settle so while the process runs its exit work. The object holds no
// memory or handle of its own, so leaving it is free, after an unload too.
std::condition_variable& SettleCv() {
  alignas(std::condition_variable) static unsigned char storage[sizeof(std::condition_variable)];
  static std::condition_variable* cv = ::new (static_cast<void*>(storage)) std::condition_variable;
  return *cv;
}

// Wakes a waiting Settle; under the clock lock, so that it cannot miss it between its
// look at the counts and its sleep.
void NotifySettle() {
  std::lock_guard lk(ClockMutex());
  SettleCv().notify_all();
}

std::vector<detail::TimerSettle*>& Settles() {
  static Lasting<std::vector<detail::TimerSettle*>> v;
  return *v;
}

int64_t RealNowTicks() {
  auto ns =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
  return ns / 100;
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

std::unique_lock<std::mutex> SyncLock() { return std::unique_lock(ClockMutex()); }

int64_t NowTicks() { return g_testClock.load(std::memory_order_acquire) ? g_testNow.load() : RealNowTicks(); }
bool TestClockActive() { return g_testClock.load(std::memory_order_acquire); }
int64_t MsToTicks(uint32_t ms) { return static_cast<int64_t>(ms) * 10'000; }
int64_t DeadlineAfterMs(uint32_t ms) { return ms == kInfinite ? INT64_MAX : NowTicks() + MsToTicks(ms); }

void RegisterSettle(TimerSettle* s) {
  std::lock_guard lk(ClockMutex());
  Settles().push_back(s);
}
void UnregisterSettle(TimerSettle* s) {
  std::lock_guard lk(ClockMutex());
  EraseOne(Settles(), s);
  SettleCv().notify_all();
}
void NotifySettledLocked() { SettleCv().notify_all(); }

void LayerThreadStarting() { g_layerThreads.fetch_add(1); }
void LayerThreadEnded() {
  g_layerThreads.fetch_sub(1);
  NotifySettle();
}
void BecomeLayerThread() { t_layerThread = true; }

}  // namespace detail

int64_t QueryPerformanceCounter() { return detail::NowTicks(); }
int64_t QueryPerformanceFrequency() { return 10'000'000; }
uint32_t GetTickCount() { return static_cast<uint32_t>(detail::NowTicks() / 10'000); }

Waitable::Waitable() : core_(std::make_shared<detail::WaitCore>(this)) {}

Waitable::~Waitable() {
  // A wait registered now ends as failed; it keeps the core alive until it has left.
  detail::Wakes wakes;
  std::lock_guard lk(core_->m);
  core_->object = nullptr;
  for (detail::WaitContext* ctx : core_->waiters)
    if (ctx->Signal()) wakes.Add(&ctx->state);
  core_->waiters.clear();
}

void Waitable::NotifyLocked(detail::Wakes& wakes) {
  for (detail::WaitContext* ctx : core_->waiters)
    if (ctx->Signal()) wakes.Add(&ctx->state);
}

namespace detail {

Wakes::~Wakes() {
  for (size_t i = 0; i < n_ && i < inline_.size(); ++i) FutexWake(inline_[i]);
  for (std::atomic<uint32_t>* word : more_) FutexWake(word);
}

void Wakes::Add(std::atomic<uint32_t>* word) {
  if (n_ < inline_.size())
    inline_[n_] = word;
  else
    more_.push_back(word);
  ++n_;
}

void WaitContext::Sleep(int64_t deadline) {
  uint32_t s = state.load(std::memory_order_acquire);
  while (!(s & kWoken)) {
    if (!(s & kSleeping)) {
      if (!state.compare_exchange_weak(s, s | kSleeping, std::memory_order_acq_rel, std::memory_order_acquire))
        continue;
      s |= kSleeping;
    }
    if (!FutexWait(&state, s, deadline)) return;
    s = state.load(std::memory_order_acquire);
  }
}

}  // namespace detail

std::unique_lock<std::mutex> Waitable::LockSync() const { return std::unique_lock(core_->m); }

namespace {

std::shared_ptr<MessageQueue> CurrentThreadQueueNoWait();

// The cores a wait holds: on the stack for the few objects waits have, else on the heap.
class CoreList {
 public:
  explicit CoreList(size_t n) : n_(n) {
    if (n_ > inline_.size()) heap_.resize(n_);
  }
  std::shared_ptr<detail::WaitCore>& operator[](size_t i) { return n_ > inline_.size() ? heap_[i] : inline_[i]; }
  size_t size() const { return n_; }

 private:
  size_t n_;
  std::array<std::shared_ptr<detail::WaitCore>, 6> inline_;
  std::vector<std::shared_ptr<detail::WaitCore>> heap_;
};

}  // namespace

namespace {

// Where a thread of the layer stops for good once the layer's threads are held: it has
// nothing in hand that another thread waits for, and stays in its wait, registered as it
// is, until the process ends.
void StopHereIfHeld() {
  if (!g_hold.load(std::memory_order_acquire) || !t_layerThread || t_holder) return;
  g_heldLayerThreads.fetch_add(1);
  NotifySettle();
  for (;;) ::pause();
}

}  // namespace

uint32_t WaitAnyUntil(std::span<Waitable* const> objects, int64_t deadline, bool wakeOnMessage) {
  StopHereIfHeld();
  const std::shared_ptr<MessageQueue> queue = wakeOnMessage ? CurrentThreadQueueNoWait() : nullptr;
  const size_t n = objects.size();
  CoreList cores(n + (queue ? 1 : 0));
  for (size_t i = 0; i < n; ++i) {
    if (!objects[i]) return kWaitFailed;
    cores[i] = objects[i]->core_;
  }
  if (queue) cores[n] = static_cast<Waitable*>(queue.get())->core_;

  detail::WaitContext ctx;
  size_t registered = 0;  // the first so many objects hold the wait
  bool listed = false;    // in the list of waits that the test clock wakes
  uint32_t result = kWaitFailed;
  for (;;) {
    // Each object in turn under its own lock: the first signalled one is consumed. An object
    // that is not is registered with in the same look, so a signal raised after it wakes us.
    int64_t wake = deadline;
    bool decided = false;
    for (size_t i = 0; i < cores.size() && !decided; ++i) {
      std::lock_guard lk(cores[i]->m);
      Waitable* w = cores[i]->object;
      if (!w) {
        result = kWaitFailed;  // destroyed while waited on
        decided = true;
      } else if (w->IsSignalledLocked()) {
        w->ConsumeLocked();
        result = static_cast<uint32_t>(i);
        decided = true;
      } else {
        wake = std::min(wake, w->DueLocked());
        if (i == registered) {
          cores[i]->waiters.push_back(&ctx);
          ++registered;
        }
      }
    }
    if (decided) break;
    if (!listed) {
      // Listed before the clock is read: time moved since is seen, or wakes the wait.
      Waiting().Add(&ctx);
      listed = true;
    }
    if (detail::NowTicks() >= deadline) {
      result = kWaitTimeout;
      break;
    }
    // Told without holding anything: the clock lock comes before the shards' (Advance wakes
    // every listed wait while holding it). A wake-up meanwhile is kept in the word.
    if (ctx.Park()) NotifySettle();
    // Under the test clock only a wake-up ends the sleep: Advance raises every listed wait.
    ctx.Sleep(detail::TestClockActive() ? INT64_MAX : wake);
    ctx.Clear();  // a wake-up, a spurious one, or the real clock's deadline
    StopHereIfHeld();
  }
  for (size_t i = 0; i < registered; ++i) {
    std::lock_guard lk(cores[i]->m);
    EraseOne(cores[i]->waiters, &ctx);
  }
  if (listed) Waiting().Remove(&ctx);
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
  detail::Wakes wakes;
  Set(wakes);
}

void Event::Set(detail::Wakes& wakes) {
  auto lk = LockSync();
  signalled_ = true;
  NotifyLocked(wakes);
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
  detail::Wakes wakes;
  auto lk = LockSync();
  const int64_t now = detail::NowTicks();
  due_ = dueTime < 0 ? now - dueTime : dueTime;
  period_ = detail::MsToTicks(periodMs);
  armed_ = true;
  NotifyLocked(wakes);  // waiters recompute their wake-up time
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

// The threads' message queues by thread id, under a lock of their own.
std::mutex& QueuesMutex() {
  static std::mutex m;
  return m;
}

std::unordered_map<uint32_t, std::shared_ptr<MessageQueue>>& Queues() {
  static Lasting<std::unordered_map<uint32_t, std::shared_ptr<MessageQueue>>> m;
  return *m;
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

// The calling thread's queue, created on first use.
std::shared_ptr<MessageQueue> CurrentThreadQueueNoWait() {
  const uint32_t id = CurrentIdNoLock();
  std::lock_guard lk(QueuesMutex());
  auto& q = Queues()[id];
  if (!q) q = std::make_shared<MessageQueue>();
  return q;
}

}  // namespace

void MessageQueue::Post(const Msg& msg) {
  detail::Wakes wakes;
  auto lk = LockSync();
  messages_.push_back(msg);
  messages_.back().time = GetTickCount();
  NotifyLocked(wakes);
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
    std::lock_guard lk(QueuesMutex());
    auto it = Queues().find(t_identity.id);
    if (it == Queues().end()) return;
    q = std::move(it->second);
    Queues().erase(it);
  }
  // q goes here, outside the lock its destructor takes.
}

std::shared_ptr<MessageQueue> CurrentThreadQueue() { return CurrentThreadQueueNoWait(); }

std::shared_ptr<MessageQueue> ThreadQueue(uint32_t threadId) {
  std::lock_guard lk(QueuesMutex());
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
  std::lock_guard lk(ClockMutex());
  g_testNow.store(startTicks);
  g_testClock.store(true, std::memory_order_release);
  Waiting().WakeAll();
}

TestClock::~TestClock() {
  std::lock_guard lk(ClockMutex());
  g_testClock.store(false, std::memory_order_release);
  Waiting().WakeAll();
  SettleCv().notify_all();
}

void TestClock::Advance(uint32_t ms) { AdvanceTicks(detail::MsToTicks(ms)); }

void TestClock::AdvanceTicks(int64_t ticks) {
  std::unique_lock lk(ClockMutex());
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
    Waiting().WakeAll();
    // Let every timer that fell due run its callback before time moves on.
    SettleCv().wait(lk, [&] { return nextDue() > g_testNow.load() || !g_testClock.load(); });
    if (step >= target) break;
  }
}

int64_t TestClock::Now() const { return g_testNow.load(); }

namespace {
// Waits, for maxRealMs of real time at most, until `done` holds of the layer's threads. The
// waiter is counted before its first look: a thread that parks after it sees the count and
// tells.
template <class Done>
bool WaitForLayerThreads(uint32_t maxRealMs, Done done) {
  g_settlers.fetch_add(1);
  std::unique_lock lk(ClockMutex());
  const bool ok = SettleCv().wait_for(lk, std::chrono::milliseconds(maxRealMs), done);
  g_settlers.fetch_sub(1);
  return ok;
}
}  // namespace

bool HoldLayerThreads(uint32_t maxRealMs) {
  t_holder = true;
  g_hold.store(true, std::memory_order_release);
  const int self = t_layerThread ? 1 : 0;
  return WaitForLayerThreads(maxRealMs, [&] {
    return g_parkedLayerThreads.load() + g_heldLayerThreads.load() >= g_layerThreads.load() - self;
  });
}

bool LayerThreadsHeld() { return g_hold.load(std::memory_order_acquire); }

bool TestClock::Settle(uint32_t maxRealMs) {
  return WaitForLayerThreads(maxRealMs, [] { return g_parkedLayerThreads.load() >= g_layerThreads.load(); });
}

namespace detail {
// Around fork the clock's and the queues' locks are taken and given back on both sides. The
// objects' locks (256) and the shards of the waiting list are too many to hold across it
// (ThreadSanitizer follows at most 64 locks held by one thread): the child, which has none
// of the parent's other threads, gets them fresh and forgets those threads' waits and
// counts. An object a parent's thread was changing under its lock as the process forked is
// left as that thread left it.
void SyncForkPrepare() {
  ClockMutex().lock();
  QueuesMutex().lock();
}

void SyncForkRelease(bool child) {
  QueuesMutex().unlock();
  if (child) {
    for (std::mutex& m : ObjectLocks()) new (&m) std::mutex;
    Waiting().ResetInChild();
    g_layerThreads = t_layerThread ? 1 : 0;
    g_parkedLayerThreads = 0;
    g_settlers = 0;
    Settles().clear();
  }
  ClockMutex().unlock();
}

void WarmUpSync() {
  (void)ClockMutex();
  (void)ObjectLock(nullptr);
  (void)Waiting();
  (void)QueuesMutex();
  (void)SettleCv();
  (void)Settles();
  (void)Queues();
}
}  // namespace detail

}  // namespace kq::plat
