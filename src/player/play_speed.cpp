/*
 * Speed changes funnel into one locked read, edit and store of the factor and the sound
 * permission. The step and set functions differ only in the edit they pass in, and a declined edit
 * leaves both values as they were. Stream open mode 1 refuses steps; absolute speeds need mode 0.
 */
#include "player/play_speed.h"

#include <mutex>

#include "platform/debug_output.h"
#include "player/player.h"
#include "player/test_hooks.h"

namespace kq {

namespace {

bool IsPlaySpeed(uint32_t speed) { return speed == 1 || speed == 2 || speed == 4 || speed == 8 || speed == 16; }

// Halving and doubling: next(factor) when allowed(factor), with sound only at factor 1.
template <class Allowed, class Next>
int StepFactor(CPlayer* player, Allowed&& allowed, Next&& next) {
  if (player->dwStreamOpenMode == 1) return 0;  // a catching-up live stream keeps its pace
  return ChangeSpeed(player, [&](PlaySpeed& s) {
    if (!allowed(s.fFactor)) return false;
    s.fFactor = next(s.fFactor);
    // Exact comparison works because halving and doubling powers of two never rounds: 1 to 0.5 and
    // back gives exactly 1.
    s.bNormal = s.fFactor == 1.0f;
    return true;
  });
}

}  // namespace

int ChangeSpeed(CPlayer* player, const std::function<bool(PlaySpeed&)>& change) {
  std::lock_guard l(player->csSpeed);
  // The edit works on this copy, so declining needs no undo.
  PlaySpeed s{player->fSpeedFactor.load(), player->bNormalSpeed.load() != 0};
  if (!change(s)) return 0;
  AtTestPoint(TestPoint::kSpeedChange, player);
  player->fSpeedFactor = s.fFactor;
  player->bNormalSpeed = s.bNormal ? 1 : 0;
  return 1;
}

void SetSpeed(CPlayer* player, float factor, bool normal) {
  ChangeSpeed(player, [&](PlaySpeed& s) {
    s = {factor, normal};
    return true;
  });
}

// Lasts until the next successful step or set, which derives the permission from the speed again.
void SetSoundAllowed(CPlayer* player, bool normal) {
  ChangeSpeed(player, [&](PlaySpeed& s) {
    s.bNormal = normal;
    return true;
  });
}

int PlayerFast(CPlayer* player) {
  // 0.125 x 16 = 2 passes and gives 0.0625; 0.0625 x 16 = 1 is refused.
  return StepFactor(
      player, [](float f) { return static_cast<double>(f) * 16.0 > 1.0; }, [](float f) { return f * 0.5f; });
}

int PlayerSlow(CPlayer* player) {
  return StepFactor(
      player, [](float f) { return f < kSlowestSpeedFactor; }, [](float f) { return f * 2.0f; });
}

int PlayerSetPlaySpeed(CPlayer* player, uint32_t speed, uint32_t slow) {
  if (player->dwStreamOpenMode != 0 || !IsPlaySpeed(speed)) return 0;
  // Speed 4 stores 4.0 when slow is nonzero, otherwise 0.25.
  SetSpeed(player, slow ? static_cast<float>(speed) : 1.0f / static_cast<float>(speed), speed == 1);
  return 1;
}

bool CheckPlaySpeed(uint32_t speed) {
  if (IsPlaySpeed(speed)) return true;
  plat::OutputDebugStringA("KQ_PLAY_SetPlaySpeed fail ============ Speed value error!\n");
  return false;
}

}  // namespace kq
