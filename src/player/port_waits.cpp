#include "player/port_waits.h"

#include <algorithm>
#include <mutex>
#include <utility>

#include "platform/lasting.h"
#include "player/host_callback.h"

namespace kq {

namespace {

struct WaitGraph {
  std::mutex m;
  std::vector<std::pair<const CPlayer*, const CPlayer*>> edges;  // (waiting port, port waited for)
};

// Lasting: a port left playing by an exit from inside one of its callbacks still waits.
WaitGraph& Graph() {
  static plat::Lasting<WaitGraph> g;
  return *g;
}

// Whether `from` reaches one of `to` along the edges. The caller holds the graph's lock.
bool Reaches(const WaitGraph& g, const CPlayer* from, const std::vector<const CPlayer*>& to) {
  std::vector<const CPlayer*> seen{from}, next{from};
  while (!next.empty()) {
    const CPlayer* p = next.back();
    next.pop_back();
    if (std::find(to.begin(), to.end(), p) != to.end()) return true;
    for (const auto& [a, b] : g.edges)
      if (a == p && std::find(seen.begin(), seen.end(), b) == seen.end()) {
        seen.push_back(b);
        next.push_back(b);
      }
  }
  return false;
}

}  // namespace

CrossPortWait::CrossPortWait(const CPlayer* target, bool selfAllowed) : target_(target) {
  for (const HostCallbackScope* s = HostCallbackScope::Innermost(); s; s = s->Outer()) {
    if (s->Player() == target && selfAllowed) continue;
    if (std::find(from_.begin(), from_.end(), s->Player()) == from_.end()) from_.push_back(s->Player());
  }
  if (from_.empty()) return;  // nothing waits for this thread
  WaitGraph& g = Graph();
  std::lock_guard l(g.m);
  if (Reaches(g, target, from_)) {
    allowed_ = false;
    from_.clear();
    return;
  }
  for (const CPlayer* p : from_) g.edges.emplace_back(p, target);
}

CrossPortWait::~CrossPortWait() {
  if (from_.empty()) return;
  WaitGraph& g = Graph();
  std::lock_guard l(g.m);
  for (const CPlayer* p : from_) {
    auto it = std::find(g.edges.begin(), g.edges.end(), std::make_pair(p, target_));
    if (it != g.edges.end()) g.edges.erase(it);
  }
}

namespace detail {
void WarmUpPortWaits() { (void)Graph(); }
}  // namespace detail

size_t CrossPortWait::Registered() {
  WaitGraph& g = Graph();
  std::lock_guard l(g.m);
  return g.edges.size();
}

}  // namespace kq
