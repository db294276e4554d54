// Holding the module's threads at its test points (player/test_hooks.h), so that a test
// meets the race it is about every time: a PointLatch holds each thread that reaches its
// point for its subject until the test lets them go.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <vector>

#include "platform/sync.h"
#include "player/test_hooks.h"

namespace kq::testing {

class PointLatch {
 public:
  // Holds the threads that reach `point` about `subject` (any subject when null), at most
  // `holds` of them (the others pass), from now until Release().
  explicit PointLatch(TestPoint point, const void* subject = nullptr, size_t holds = SIZE_MAX)
      : point_(point), subject_(subject), holds_(holds) {
    std::lock_guard l(InstallLock());
    EXPECT_EQ(active_, nullptr) << "one latch at a time";
    active_ = this;
    g_testHook.store(&Hook, std::memory_order_release);
  }
  ~PointLatch() {
    Release();
    std::unique_lock l(InstallLock());
    g_testHook.store(nullptr, std::memory_order_release);
    active_ = nullptr;
    // A thread may have read the hook just before it went: it finds no latch and passes.
    std::unique_lock m(mu_);
    cv_.wait(m, [&] { return inside_ == 0; });
  }
  PointLatch(const PointLatch&) = delete;
  PointLatch& operator=(const PointLatch&) = delete;

  // Points the latch at another subject (held threads stay held).
  void Retarget(const void* subject, size_t holds = SIZE_MAX) {
    std::lock_guard l(mu_);
    subject_ = subject;
    holds_ = holds;
    held_ = 0;
    released_ = false;
    hits_.clear();
  }
  // Waits until `n` threads are held; false after a minute (a test failure).
  bool WaitHeld(size_t n) {
    std::unique_lock l(mu_);
    const bool ok = cv_.wait_for(l, std::chrono::minutes(1), [&] { return waiting_ >= n; });
    EXPECT_TRUE(ok) << waiting_ << " of " << n << " threads reached the point";
    return ok;
  }
  size_t Waiting() {
    std::lock_guard l(mu_);
    return waiting_;
  }
  // The threads (plat::CurrentThreadId) that reached the point for the subject since the
  // latch was made or retargeted, held or not, in order.
  std::vector<uint32_t> Hits() {
    std::lock_guard l(mu_);
    return hits_;
  }
  // Lets every held thread go on, and the ones that come later pass.
  void Release() {
    std::lock_guard l(mu_);
    released_ = true;
    cv_.notify_all();
  }

 private:
  static std::mutex& InstallLock() {
    static std::mutex m;
    return m;
  }
  static void Hook(TestPoint point, const void* subject) {
    PointLatch* latch;
    {
      std::lock_guard l(InstallLock());
      latch = active_;
      if (!latch) return;
      std::lock_guard m(latch->mu_);
      ++latch->inside_;
    }
    latch->Hold(point, subject);
  }
  void Hold(TestPoint point, const void* subject) {
    const uint32_t thread = plat::CurrentThreadId();
    std::unique_lock l(mu_);
    const bool ours = point == point_ && (!subject_ || subject == subject_);
    if (ours) hits_.push_back(thread);
    if (ours && !released_ && held_ < holds_) {
      ++held_;
      ++waiting_;
      cv_.notify_all();
      cv_.wait(l, [&] { return released_; });
      --waiting_;
    }
    --inside_;
    cv_.notify_all();
  }

  static inline PointLatch* active_ = nullptr;
  const TestPoint point_;
  std::mutex mu_;
  std::condition_variable cv_;
  const void* subject_;
  size_t holds_;
  size_t held_ = 0;     // threads held so far
  size_t waiting_ = 0;  // threads held right now
  size_t inside_ = 0;   // threads in the hook
  bool released_ = false;
  std::vector<uint32_t> hits_;
};

}  // namespace kq::testing
