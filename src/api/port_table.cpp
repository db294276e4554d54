/*
 * Looks ports up in a fixed table of atomic entries without taking a lock; a number of 4096 or
 * more counts as neither open nor free.
 */
#include "api/port_table.h"

namespace kq {

PortEntry PortTable[kMaxPorts];

void ClearPortTable() {
  for (PortEntry& e : PortTable) {
    e.dwKey.store(0);
    e.pPlayer.store(nullptr);
  }
}

CPlayer* PortPlayer(uint32_t nPort) { return nPort < kMaxPorts ? PortTable[nPort].pPlayer.load() : nullptr; }

bool PortIsFree(uint32_t nPort) { return nPort < kMaxPorts && PortTable[nPort].pPlayer.load() == nullptr; }

uint32_t LowestFreePort() {
  uint32_t port = 0;
  while (port < kMaxPorts && !PortIsFree(port)) ++port;
  return port;
}

}  // namespace kq
