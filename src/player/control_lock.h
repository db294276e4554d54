// The control lock of a player: held by the host's control calls (Play, Stop, the seeks and
// the steps) while they start and stop the play threads. Recursive for the thread that holds
// it, and handed over in the order it was asked for: a Stop asked while other threads keep
// seeking gets it after the seeks already waiting, never after the ones that come later.
// Its waits are the platform layer's, so the test clock sees a thread waiting for it as
// waiting.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>

namespace kq {

class CControlLock {
 public:
  CControlLock() = default;
  CControlLock(const CControlLock&) = delete;
  CControlLock& operator=(const CControlLock&) = delete;
  void lock();
  // Takes it only when it is free (or already the caller's) and nobody waits for it.
  bool try_lock();
  void unlock();
  // Threads waiting for it (for tests).
  size_t Waiting() const;

 private:
  struct Waiter;
  mutable std::mutex m_;
  uint32_t owner_ = 0;  // the holder's thread id, 0 when free
  uint32_t depth_ = 0;
  std::deque<Waiter*> waiters_;  // first come, first served
};

}  // namespace kq
