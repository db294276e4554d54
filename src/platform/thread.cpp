#include "platform/thread.h"

#include <pthread.h>
#include <unistd.h>

#include <cstring>

#include <atomic>

#include "platform/lasting.h"
#include "platform/live_registry.h"

namespace kq::plat {

struct Thread::State final : Waitable {
  uint32_t id = 0;
  std::atomic<uint32_t> exitCode{0};
  bool ended = false;

  void Finish(uint32_t code) {
    exitCode = code;
    detail::Wakes wakes;
    auto lk = LockSync();
    ended = true;
    NotifyLocked(wakes);
  }

 private:
  bool IsSignalledLocked() const override { return ended; }
};

namespace {
// Every Thread object that has started a thread, for DetachEndedThreads.
LiveRegistry<Thread>& Threads() {
  static Lasting<LiveRegistry<Thread>> threads;
  return *threads;
}
}  // namespace

Thread::~Thread() {
  Threads().Remove(this);
  if (thread_.joinable()) {
    if (Wait(0))
      thread_.join();
    else
      thread_.detach();
  }
}

bool Thread::Start(std::function<uint32_t()> body) {
  {
    std::lock_guard l(threadLock_);
    if (thread_.joinable()) return false;  // the previous thread must be joined first
    auto state = std::make_shared<State>();
    // The id is given from here: a thread started while the library loads cannot run
    // before the load ends, so nothing here may wait for it.
    state->id = detail::NewThreadId();
    detail::LayerThreadStarting();
    try {
      thread_ = std::thread([state, body = std::move(body)] {
        detail::AdoptThreadId(state->id);
        detail::BecomeLayerThread();
        const uint32_t code = body();
        detail::ReleaseThreadQueue();
        // Its joiners are woken (and count as busy) before the thread stops counting: else
        // TestClock::Settle could find everyone waiting in between and let time pass while a
        // joiner is about to run.
        state->Finish(code);
        detail::LayerThreadEnded();
      });
    } catch (...) {
      detail::LayerThreadEnded();
      return false;
    }
    state_ = std::move(state);
  }
  // Outside the thread's own lock: DetachEndedThreads takes the registry's first.
  Threads().Add(this);
  return true;
}

uint32_t Thread::Id() const { return state_ ? state_->id : 0; }

Waitable* Thread::Handle() const { return state_.get(); }

bool Thread::Wait(uint32_t timeoutMs) const {
  if (!state_) return true;
  return WaitOne(*state_, timeoutMs) == kWaitObject0;
}

bool Thread::Join(uint32_t timeoutMs) {
  if (!state_) return true;
  if (std::this_thread::get_id() == thread_.get_id()) return false;
  if (!Wait(timeoutMs)) return false;
  std::lock_guard l(threadLock_);
  if (thread_.joinable()) thread_.join();
  return true;
}

void Thread::Detach() {
  std::lock_guard l(threadLock_);
  if (thread_.joinable()) thread_.detach();
}

void DetachEndedThreads() {
  Threads().ForEach([](Thread& t) {
    std::lock_guard l(t.threadLock_);
    if (t.thread_.joinable() && t.Wait(0)) t.thread_.detach();
  });
}

uint32_t Thread::ExitCode() const { return state_ ? state_->exitCode.load() : 0; }

namespace detail {
void ThreadForkPrepare() { Threads().LockForFork(); }
// The parent's threads do not exist in the child: their objects are never joined there.
void ThreadForkRelease(bool child) {
  if (child) Threads().ClearInChild();
  Threads().UnlockAfterFork();
}
void WarmUpThread() { (void)Threads(); }
}  // namespace detail

void NameCurrentThread(const char* name) {
  if (!name) return;
  char cut[16];
  std::strncpy(cut, name, sizeof cut - 1);
  cut[sizeof cut - 1] = '\0';
  pthread_setname_np(pthread_self(), cut);
}

uint32_t ProcessorCount() {
  long n = sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? static_cast<uint32_t>(n) : 1;
}

}  // namespace kq::plat
