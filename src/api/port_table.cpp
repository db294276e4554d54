#include "api/port_table.h"

#include "player/test_hooks.h"

namespace kq {

PortEntry PortTable[kMaxPorts];

namespace {
// The innermost hold of the calling thread.
thread_local const PortUse* t_innermostUse = nullptr;
// Changed in a forked child when the counts start again: a hold taken before is not counted.
std::atomic<uint32_t> g_generation{0};
}  // namespace

void ClearPortTable() {
  for (PortEntry& e : PortTable) {
    e.dwKey.store(0);
    e.pPlayer.store(nullptr);
    e.nCalls.store(0);
    e.bClosing.store(false);
  }
}

void ForgetPortUsesAfterFork() {
  g_generation.fetch_add(1);
  ClearPortTable();
}

CPlayer* PortPlayer(uint32_t nPort) { return nPort < kMaxPorts ? PortTable[nPort].pPlayer.load() : nullptr; }

bool PortIsFree(uint32_t nPort) {
  return nPort < kMaxPorts && PortTable[nPort].pPlayer.load() == nullptr && !PortTable[nPort].bClosing.load();
}

uint32_t LowestFreePort() {
  uint32_t port = 0;
  while (port < kMaxPorts && !PortIsFree(port)) ++port;
  return port;
}

// The count goes up before the player is read and the close empties the entry before it
// reads the count (both sequentially consistent): a call that found the player is always
// seen by the close, and one that the close did not see finds no player.
PortUse::PortUse(uint32_t nPort) {
  if (nPort >= kMaxPorts) return;
  PortEntry& e = PortTable[nPort];
  e.nCalls.fetch_add(1);
  CPlayer* player = e.pPlayer.load();
  if (!player) {
    if (e.nCalls.fetch_sub(1) == 1) e.nCalls.notify_all();
    return;
  }
  entry_ = &e;
  player_ = player;
  generation_ = g_generation.load();
  outer_ = t_innermostUse;
  t_innermostUse = this;
  AtTestPoint(TestPoint::kPortFound, player);
}

PortUse::~PortUse() {
  if (!entry_) return;
  t_innermostUse = outer_;
  if (generation_ != g_generation.load()) return;  // taken before a fork, counted no more
  if (entry_->nCalls.fetch_sub(1) == 1) entry_->nCalls.notify_all();
}

bool PortUse::HeldHere(uint32_t nPort) {
  if (nPort >= kMaxPorts) return false;
  for (const PortUse* u = t_innermostUse; u; u = u->outer_)
    if (u->entry_ == &PortTable[nPort] && u->generation_ == g_generation.load()) return true;
  return false;
}

void WaitForPortCalls(uint32_t nPort) {
  PortEntry& e = PortTable[nPort];
  for (uint32_t n = e.nCalls.load(); n != 0; n = e.nCalls.load()) e.nCalls.wait(n);
}

}  // namespace kq
