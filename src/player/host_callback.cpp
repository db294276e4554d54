/*
 * Keeps a per-thread stack of scopes linked through outer_: construction pushes, destruction pops
 * and Inside walks outwards, so scopes must end in reverse order on the thread that made them.
 */
#include "player/host_callback.h"

namespace kq {

namespace {
thread_local const HostCallbackScope* t_innermostCallback = nullptr;
}

HostCallbackScope::HostCallbackScope(const CPlayer* player) : player_(player), outer_(t_innermostCallback) {
  t_innermostCallback = this;
}

HostCallbackScope::~HostCallbackScope() { t_innermostCallback = outer_; }

const HostCallbackScope* HostCallbackScope::Innermost() { return t_innermostCallback; }

bool HostCallbackScope::Inside(const CPlayer* player) {
  for (const HostCallbackScope* s = t_innermostCallback; s; s = s->outer_)
    if (s->player_ == player) return true;
  return false;
}

}  // namespace kq
