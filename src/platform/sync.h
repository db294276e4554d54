// Kernel objects of the platform layer: waitable objects, events, thread message
// queues and the waits over them, all measured against one clock that tests can drive.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "kqdefs.h"

namespace kq::plat {

constexpr uint32_t kInfinite = 0xFFFFFFFFu;
constexpr uint32_t kWaitObject0 = 0;
constexpr uint32_t kWaitTimeout = 258;
constexpr uint32_t kWaitFailed = 0xFFFFFFFFu;

// Performance counter: ticks of 100 ns on a monotonic clock (the test clock when installed).
int64_t QueryPerformanceCounter();
int64_t QueryPerformanceFrequency();
// Milliseconds of the same clock, wrapping at 2^32.
uint32_t GetTickCount();

namespace detail {
struct WaitContext;
struct WaitCore;

// The kernel wake-ups that a change to an object owes its waiting threads, made once the
// object's lock has been let go: declared before the lock is taken, so that it goes after
// it. A thread woken while its waker still held the lock would only block on it again.
class Wakes {
 public:
  Wakes() = default;
  Wakes(const Wakes&) = delete;
  Wakes& operator=(const Wakes&) = delete;
  ~Wakes();
  // The signal word of a wait whose thread may be asleep in the kernel.
  void Add(std::atomic<uint32_t>* word);

 private:
  std::array<std::atomic<uint32_t>*, 4> inline_{};
  size_t n_ = 0;
  std::vector<std::atomic<uint32_t>*> more_;
};
}  // namespace detail

// Base of everything a thread can wait on. Each object guards its own state with a lock
// of its own, which a wait takes one object at a time: waits on different objects never
// meet, however many threads wait at once. A waiting thread looks at the objects in turn,
// each under its lock, and registers with each one it finds unsignalled in that same look
// (up to the first signalled one, which it takes); it sleeps on a signal of its own that
// any of them raises, so no wake-up is lost.
class Waitable {
 public:
  Waitable();
  Waitable(const Waitable&) = delete;
  Waitable& operator=(const Waitable&) = delete;
  virtual ~Waitable();

 protected:
  friend uint32_t WaitAnyUntil(std::span<Waitable* const>, int64_t, bool);
  // Called with the object's own lock held.
  virtual bool IsSignalledLocked() const = 0;
  // A satisfied wait consumes the signal of an auto-reset object.
  virtual void ConsumeLocked() {}
  // Performance-counter time at which the object signals by itself (timers).
  virtual int64_t DueLocked() const { return INT64_MAX; }
  // Wakes every thread waiting on this object; the object's lock must be held, and `wakes`
  // outlive it.
  void NotifyLocked(detail::Wakes& wakes);
  // The object's own lock, which guards its state.
  std::unique_lock<std::mutex> LockSync() const;

 private:
  // Shared with the waits registered on the object, so that a wait outlives the object's
  // destruction safely (it then fails).
  std::shared_ptr<detail::WaitCore> core_;
};

// Waits until one of the objects is signalled (returns its index), the deadline passes
// (kWaitTimeout), or, with wakeOnMessage, the calling thread's message queue holds a
// message (returns objects.size()). A deadline of INT64_MAX waits for ever.
uint32_t WaitAnyUntil(std::span<Waitable* const> objects, int64_t deadlineTicks, bool wakeOnMessage = false);
uint32_t WaitAny(std::span<Waitable* const> objects, uint32_t timeoutMs);
uint32_t WaitAny(std::initializer_list<Waitable*> objects, uint32_t timeoutMs);
uint32_t WaitOne(Waitable& object, uint32_t timeoutMs);
// The wait of a thread that also serves its message queue: creates the queue when the
// thread has none yet and returns objects.size() when a message is waiting.
uint32_t MsgWaitAny(std::span<Waitable* const> objects, uint32_t timeoutMs);
// Waits on nothing but the clock.
void Sleep(uint32_t ms);
void SwitchToThread();

// Manual- or auto-reset event.
class Event final : public Waitable {
 public:
  explicit Event(bool manualReset, bool initialState = false);
  void Set();
  // Sets the event and leaves the kernel wake-ups it owes in `wakes`, for a caller that sets
  // several at once under a lock of its own and wakes their threads once it has let go.
  void Set(detail::Wakes& wakes);
  void Reset();
  bool IsSet() const;
  // True when signalled within the time-out.
  bool Wait(uint32_t timeoutMs = kInfinite);

 private:
  bool IsSignalledLocked() const override { return signalled_; }
  void ConsumeLocked() override {
    if (!manual_) signalled_ = false;
  }
  const bool manual_;
  bool signalled_;
};

// A synchronisation or manual-reset timer that signals at a due time and then
// optionally every period.
class WaitableTimer final : public Waitable {
 public:
  explicit WaitableTimer(bool manualReset);
  // dueTime < 0: relative, in 100 ns units; dueTime >= 0: absolute performance-counter
  // ticks. periodMs 0 signals once.
  bool Set(int64_t dueTime, uint32_t periodMs);
  void Cancel();

 private:
  bool IsSignalledLocked() const override;
  void ConsumeLocked() override;
  int64_t DueLocked() const override { return armed_ ? due_ : INT64_MAX; }
  const bool manual_;
  bool armed_ = false;
  int64_t due_ = 0;
  int64_t period_ = 0;
};

// A posted message. hwnd is null for thread messages.
struct Msg {
  HWND hwnd = nullptr;
  uint32_t message = 0;
  uintptr_t wParam = 0;
  intptr_t lParam = 0;
  uint32_t time = 0;
};

// A message queue: a thread's own, or a window's.
class MessageQueue final : public Waitable {
 public:
  void Post(const Msg& msg);
  // filter: nullptr takes any message, kThreadMessagesOnly takes those without a window,
  // any other value those of that window.
  bool Peek(Msg* out, HWND filter, bool remove);
  size_t Size() const;

 private:
  bool IsSignalledLocked() const override { return !messages_.empty(); }
  std::deque<Msg> messages_;
};

inline HWND const kThreadMessagesOnly = reinterpret_cast<HWND>(static_cast<intptr_t>(-1));
constexpr uint32_t kWmNull = 0;
constexpr uint32_t kWmQuit = 0x0012;
constexpr uint32_t kWmPaint = 0x000F;
constexpr uint32_t kWmUser = 0x0400;

// For a process that ends with threads of the module still running (a host that exits
// from inside a callback of a port, which then cannot be closed): from now on every thread
// of the layer other than the caller stops for good at its next wait, or at once when it
// is woken from the one it is in, so that none of them runs on into the teardown of the
// libraries it uses. Returns once every such thread is held or waiting, or after maxRealMs
// of real time (a thread may be blocked on a lock that the caller holds, which is as good):
// true in the first case.
bool HoldLayerThreads(uint32_t maxRealMs);
bool LayerThreadsHeld();

// Ids of threads as the layer knows them; a thread not started by the layer gets one
// the first time it asks.
uint32_t CurrentThreadId();
// The message queue of the calling thread, created on first use.
std::shared_ptr<MessageQueue> CurrentThreadQueue();
// The queue of a thread that has one, else null.
std::shared_ptr<MessageQueue> ThreadQueue(uint32_t threadId);
// Fails when the thread has no message queue yet.
bool PostThreadMessage(uint32_t threadId, uint32_t message, uintptr_t wParam, intptr_t lParam);
// Takes a message of the calling thread's queue.
bool PeekMessage(Msg* out, HWND filter, bool remove);

// Test clock: while an instance lives, every clock read and every timed wait of the
// layer uses manual time that only Advance moves. Multimedia timers that fall due
// during an advance have run their callbacks by the time Advance returns.
class TestClock {
 public:
  explicit TestClock(int64_t startTicks = 1'000'000'000);
  ~TestClock();
  TestClock(const TestClock&) = delete;
  TestClock& operator=(const TestClock&) = delete;
  void Advance(uint32_t ms);
  void AdvanceTicks(int64_t ticks);
  int64_t Now() const;
  // Waits until every thread of the layer is waiting with nothing to wake it: all that
  // the present time lets them do is done, however fast or slow they run. False when
  // that takes longer than `maxRealMs` of real time (a thread held outside the layer's
  // waits, such as in a host callback that waits for the test).
  bool Settle(uint32_t maxRealMs = 20000);
};

namespace detail {
// The lock of the clock: the test clock's time and the timers' settling on it.
std::unique_lock<std::mutex> SyncLock();
// Clock internals shared with the timers.
int64_t NowTicks();
bool TestClockActive();
// Multimedia timers report here so that the test clock can wait for their callbacks.
struct TimerSettle {
  // Smallest next due time of the running timers, INT64_MAX when none.
  virtual int64_t NextDueLocked() const = 0;
  virtual ~TimerSettle() = default;
};
void RegisterSettle(TimerSettle* s);
void UnregisterSettle(TimerSettle* s);
// Wakes whoever waits for timers to settle (TestClock::Advance); the clock lock held.
void NotifySettledLocked();
int64_t MsToTicks(uint32_t ms);
// Thread ids handed out by the creator, so it need not wait for the new thread.
uint32_t NewThreadId();
void AdoptThreadId(uint32_t id);
// Threads of the layer that TestClock::Settle waits for: counted from their start until
// their body has returned. LayerThreadStarting runs on the creating thread, so a thread
// that has not run yet counts as busy; a start that fails is taken back with Ended.
void LayerThreadStarting();
void LayerThreadEnded();
// Marks the calling thread as one of the layer's (it runs a plat::Thread body).
void BecomeLayerThread();
// Drops the calling thread's message queue (a thread of the layer, as it ends).
void ReleaseThreadQueue();
int64_t DeadlineAfterMs(uint32_t ms);
}  // namespace detail

}  // namespace kq::plat
