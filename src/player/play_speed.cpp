#include "player/play_speed.h"

#include "platform/debug_output.h"
#include "player/player.h"

namespace kq {

namespace {

bool IsPlaySpeed(uint32_t speed) { return speed == 1 || speed == 2 || speed == 4 || speed == 8 || speed == 16; }

// Replaces the factor by next(factor) when allowed(factor): 1, or 0 with nothing changed.
// One exchange, so that two hosts' threads changing the speed at once lose neither change.
template <class Allowed, class Next>
int ChangeFactor(CPlayer* player, Allowed&& allowed, Next&& next) {
  if (player->dwStreamOpenMode == 1) return 0;  // a catching-up live stream keeps its pace
  float factor = player->fSpeedFactor.load();
  float changed;
  do {
    if (!allowed(factor)) return 0;
    changed = next(factor);
  } while (!player->fSpeedFactor.compare_exchange_weak(factor, changed));
  // Sound comes only at normal speed.
  player->bNormalSpeed = changed == 1.0f ? 1 : 0;
  return 1;
}

}  // namespace

int PlayerFast(CPlayer* player) {
  return ChangeFactor(
      player, [](float f) { return static_cast<double>(f) * 16.0 > 1.0; }, [](float f) { return f * 0.5f; });
}

int PlayerSlow(CPlayer* player) {
  return ChangeFactor(
      player, [](float f) { return f < kSlowestSpeedFactor; }, [](float f) { return f * 2.0f; });
}

int PlayerSetPlaySpeed(CPlayer* player, uint32_t speed, uint32_t slow) {
  if (player->dwStreamOpenMode != 0 || !IsPlaySpeed(speed)) return 0;
  player->bNormalSpeed = speed == 1 ? 1 : 0;
  player->fSpeedFactor = slow ? static_cast<float>(speed) : 1.0f / static_cast<float>(speed);
  return 1;
}

bool CheckPlaySpeed(uint32_t speed) {
  if (IsPlaySpeed(speed)) return true;
  plat::OutputDebugStringA("KQ_PLAY_SetPlaySpeed fail ============ Speed value error!\n");
  return false;
}

}  // namespace kq
