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
};

extern PortEntry PortTable[kMaxPorts];
// Held by every open and close of a port.
extern std::recursive_mutex g_csPortTable;

void ClearPortTable();

// The port rule: the player of an open port below 4096, else null.
CPlayer* PortPlayer(uint32_t nPort);
// The opening rule: true for a free port below 4096.
bool PortIsFree(uint32_t nPort);
// The lowest-numbered free port, kMaxPorts when all are in use. Hold g_csPortTable to
// open it.
uint32_t LowestFreePort();

// The port rule of the exports: `fail` for a port that breaks it, else op(player).
template <class T, class Op>
T OnPort(uint32_t nPort, T fail, Op&& op) {
  CPlayer* player = PortPlayer(nPort);
  return player ? static_cast<T>(op(player)) : fail;
}

}  // namespace kq
