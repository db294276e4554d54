// The bit-rate and frame-rate statistics of a port. They are read without a lock while
// the port's decoding updates them: a query may see a value from just before an update.
#include "api/port_table.h"
#include "kqplay.h"
#include "player/bitrate_stats.h"
#include "player/player.h"

KQ_API uint32_t KQ_STDCALL KQ_PLAY_GetCurrFrameRate(uint32_t nPort) {
  const kq::CPlayer* player = kq::PortPlayer(nPort);
  return player ? player->stBitRate.dwFrameRate.load() : 0;
}

KQ_API double KQ_STDCALL KQ_PLAY_GetDynamicBPS(uint32_t nPort) {
  const kq::CPlayer* player = kq::PortPlayer(nPort);
  return player ? static_cast<double>(kq::GetDynamicBitRate(player->stBitRate)) : 0.0;
}

KQ_API double KQ_STDCALL KQ_PLAY_GetAverageBPS(uint32_t nPort) {
  const kq::CPlayer* player = kq::PortPlayer(nPort);
  return player ? static_cast<double>(kq::GetAverageBitRate(player->stBitRate)) : 0.0;
}
