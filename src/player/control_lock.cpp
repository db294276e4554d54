#include "player/control_lock.h"

#include <optional>

#include "platform/sync.h"

namespace kq {

struct CControlLock::Waiter {
  explicit Waiter(uint32_t thread) : id(thread) {}
  const uint32_t id;
  plat::Event turn{false};  // set when the lock has been handed to this waiter
};

void CControlLock::lock() {
  const uint32_t me = plat::CurrentThreadId();
  std::optional<Waiter> w;
  {
    std::lock_guard l(m_);
    if (owner_ == me) {
      ++depth_;
      return;
    }
    if (owner_ == 0 && waiters_.empty()) {
      owner_ = me;
      depth_ = 1;
      return;
    }
    w.emplace(me);
    waiters_.push_back(&*w);
  }
  w->turn.Wait();
  // The unlock that handed it over set the event under m_: taking m_ once makes sure it
  // has let go of the event before it goes with this frame.
  std::lock_guard l(m_);
}

bool CControlLock::try_lock() {
  const uint32_t me = plat::CurrentThreadId();
  std::lock_guard l(m_);
  if (owner_ == me) {
    ++depth_;
    return true;
  }
  if (owner_ != 0 || !waiters_.empty()) return false;
  owner_ = me;
  depth_ = 1;
  return true;
}

void CControlLock::unlock() {
  std::lock_guard l(m_);
  if (--depth_ != 0) return;
  if (waiters_.empty()) {
    owner_ = 0;
    return;
  }
  // Handed straight to the first waiter: nobody who comes later can take it in between.
  Waiter* next = waiters_.front();
  waiters_.pop_front();
  owner_ = next->id;
  depth_ = 1;
  next->turn.Set();
}

size_t CControlLock::Waiting() const {
  std::lock_guard l(m_);
  return waiters_.size();
}

}  // namespace kq
