// The play speed of a port.
#include "api/port_table.h"
#include "kqplay.h"
#include "player/play_speed.h"

using kq::OnPort;

KQ_API int32_t KQ_STDCALL KQ_PLAY_Fast(uint32_t nPort) {
  return OnPort<int32_t>(nPort, 0, [](kq::CPlayer* p) { return kq::PlayerFast(p); });
}

KQ_API int32_t KQ_STDCALL KQ_PLAY_Slow(uint32_t nPort) {
  return OnPort<int32_t>(nPort, 0, [](kq::CPlayer* p) { return kq::PlayerSlow(p); });
}

KQ_API int32_t KQ_STDCALL KQ_PLAY_SetPlaySpeed(uint32_t nPort, uint32_t dwSpeed, uint32_t bSlow) {
  // The speed is checked, and a wrong one reported, before the port is looked at.
  if (!kq::CheckPlaySpeed(dwSpeed)) return 0;
  return OnPort<int32_t>(nPort, 0, [&](kq::CPlayer* p) { return kq::PlayerSetPlaySpeed(p, dwSpeed, bSlow); });
}
