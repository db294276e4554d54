// The bit-rate and frame-rate statistics of a port. They are read without a lock while
// the port's decoding updates them: a query may see a value from just before an update.
#include "api/port_table.h"
#include "kqplay.h"
#include "player/bitrate_stats.h"
#include "player/player.h"

KQ_API uint32_t KQ_STDCALL KQ_PLAY_GetCurrFrameRate(uint32_t nPort) {
  return kq::OnPort(nPort, 0u, [](const kq::CPlayer* p) { return p->stBitRate.dwFrameRate.load(); });
}

KQ_API double KQ_STDCALL KQ_PLAY_GetDynamicBPS(uint32_t nPort) {
  return kq::OnPort(nPort, 0.0,
                    [](const kq::CPlayer* p) { return static_cast<double>(kq::GetDynamicBitRate(p->stBitRate)); });
}

KQ_API double KQ_STDCALL KQ_PLAY_GetAverageBPS(uint32_t nPort) {
  return kq::OnPort(nPort, 0.0,
                    [](const kq::CPlayer* p) { return static_cast<double>(kq::GetAverageBitRate(p->stBitRate)); });
}
