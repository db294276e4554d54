// Opening and closing a port's player, shared by the plain exports and the dispatcher.
// Both take the port-table lock (recursive: the dispatcher holds it around them).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

namespace kq {

class CPlayer;

// Creates a player on nPort when the port is free and opens it with open(player), under
// the port-table lock. On success the player goes into the entry, after `dwKey` when one
// is given (so the entry is never found with the new player and a stale key); on failure
// it is destroyed and the port stays free. The open's result; 0 for a port in use.
int32_t OpenPort(uint32_t nPort, const std::function<int(CPlayer*)>& open, std::optional<uint32_t> dwKey = {});

// Closes the port that findPort() names, under the port-table lock, with the close of its
// kind (fileClose: the file close, else the stream close). The entry is emptied under the
// lock; after the lock is released the close waits for the calls still in flight on the
// port (a seek or step among them ends at its next pulse), then closes and destroys the
// player: its threads may be inside host callbacks that open or close other ports. 1 when
// closed, 0 when findPort() names no open port or the close refuses it (the other kind; a
// call from inside one of the player's own callbacks, or from inside a call on the port;
// from inside another port's callback when the port's threads wait for that port).
int32_t ClosePort(const std::function<uint32_t()>& findPort, bool fileClose);

}  // namespace kq
