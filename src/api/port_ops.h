// What the per-port exports share: the port rule, and reaching a port's renderer holder.
#pragma once

#include <cstdint>
#include <mutex>

#include "api/port_table.h"
#include "player/player.h"
#include "player/video_render.h"

namespace kq {

// The port rule: `fail` for a port that is not open, else what op(player) returns.
template <class T, class Op>
T OnPort(uint32_t nPort, T fail, Op&& op) {
  CPlayer* player = PortPlayer(nPort);
  return player ? op(*player) : fail;
}

// Runs `op` on the port's renderer holder, 0 without one. Stop destroys the holder under
// the control lock, so callers take it, except from inside the port's own callbacks: a Stop
// may hold it there while it waits for the very thread that runs the callback, and the
// holder cannot go away under such a call (Stop destroys it only after the play threads
// have ended, and it outlives its presentation thread).
template <class Op>
int32_t WithRender(CPlayer& p, Op&& op) {
  if (HostCallbackScope::Inside(&p)) return p.pVideoRender ? op(*p.pVideoRender) : 0;
  std::lock_guard control(p.csControl);
  return p.pVideoRender ? op(*p.pVideoRender) : 0;
}

}  // namespace kq
