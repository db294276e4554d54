// What the per-port exports share: the port rule, and reaching a port's renderer holder.
#pragma once

#include <cstdint>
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

// Runs `op` on the port's renderer holder, 0 without one. The holder lives as long as the
// port and guards what it holds itself, so these calls never wait for the control lock
// that a seek or a Stop holds for its whole length.
template <class Op>
int32_t WithRender(CPlayer& p, Op&& op) {
  CVideoRender* render = p.pVideoRender;
  return render ? op(*render) : 0;
}

}  // namespace kq
