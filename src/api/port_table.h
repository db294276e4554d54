// The port table: 4096 numbered entries, each holding an open port's player.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

namespace kq {

class CPlayer;

constexpr uint32_t kMaxPorts = 4096;

struct PortEntry {
  std::atomic<uint32_t> dwKey;    // caller key of a dispatcher open
  std::atomic<CPlayer*> pPlayer;  // null when the port is free
  // Calls in flight that found pPlayer (PortUse); a close waits for them to end.
  std::atomic<uint32_t> nCalls;
  // Written under g_csPortTable: a close has emptied the entry and not yet destroyed its
  // player, so the entry is not free for an open yet.
  std::atomic<bool> bClosing;
};

extern PortEntry PortTable[kMaxPorts];
// Held by every open and close of a port.
extern std::recursive_mutex g_csPortTable;

// Empties every entry (nothing may be open or in use).
void ClearPortTable();
// In a forked child: every entry free, counting no call and no close. The parent's calls
// in flight and closes under way do not go on here; a hold the forking thread itself had
// taken counts for nothing when it ends.
void ForgetPortUsesAfterFork();

// The player of an open port below 4096, else null, without holding it: for the opens and
// closes under g_csPortTable, and for tests. The exports hold the port with PortUse.
CPlayer* PortPlayer(uint32_t nPort);
// The opening rule: true for a free port below 4096 (not being closed either).
bool PortIsFree(uint32_t nPort);
// The lowest-numbered free port, kMaxPorts when all are in use. Hold g_csPortTable to
// open it.
uint32_t LowestFreePort();

// A call's hold on its port's player, from the lookup until the call returns: a close that
// empties the entry meanwhile waits for every hold to end before it closes and destroys the
// player. A lookup after the entry was emptied finds no player. Holds nest (a call that
// calls another export on its port, a callback that calls back in).
class PortUse {
 public:
  // The port rule: no player for a port beyond 4095 or not open.
  explicit PortUse(uint32_t nPort);
  ~PortUse();
  PortUse(const PortUse&) = delete;
  PortUse& operator=(const PortUse&) = delete;
  CPlayer* get() const { return player_; }
  explicit operator bool() const { return player_ != nullptr; }

  // Whether the calling thread holds the port (a close from inside a call on it would wait
  // for itself).
  static bool HeldHere(uint32_t nPort);

 private:
  PortEntry* entry_ = nullptr;
  CPlayer* player_ = nullptr;
  const PortUse* outer_ = nullptr;  // the thread's hold before this one
  uint32_t generation_ = 0;         // the port table's, from one fork to the next
};

// After emptying an entry under g_csPortTable (and with it released): waits until every
// call that found the entry's old player has ended.
void WaitForPortCalls(uint32_t nPort);

// The port rule of the exports: `fail` for a port that breaks it, else op(player), with
// the port held for the call.
template <class T, class Op>
T OnPort(uint32_t nPort, T fail, Op&& op) {
  PortUse use(nPort);
  return use ? static_cast<T>(op(use.get())) : fail;
}

}  // namespace kq
