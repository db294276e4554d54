// A player's speed: the factor its pictures' display durations are multiplied by, a power
// of two from 1/16 (sixteen times faster) to 16 (sixteen times slower). Presentation
// applies it; sound plays only at factor 1. Play puts it back to 1.
#pragma once

#include <cstdint>
#include <functional>

namespace kq {

class CPlayer;

constexpr float kFastestSpeedFactor = 1.0f / 16.0f;
constexpr float kSlowestSpeedFactor = 16.0f;

// The speed factor (fSpeedFactor) and the sound permission (bNormalSpeed), which change as
// one unit.
struct PlaySpeed {
  float fFactor;
  bool bNormal;
};

// Every change of the factor or of the sound permission comes here: change(PlaySpeed&)
// edits a copy of the pair as it stands and returns whether to keep it; the pair is then
// stored whole. Changes run one at a time under the player's speed lock (never held across
// anything else), so two hosts' threads changing the speed at once leave the pair of the
// one that came last, never one's factor with the other's permission. 1 when kept, 0 when
// change() declined (nothing changed).
int ChangeSpeed(CPlayer* player, const std::function<bool(PlaySpeed&)>& change);
// Sets both.
void SetSpeed(CPlayer* player, float factor, bool normal);
// Sets the sound permission and leaves the factor.
void SetSoundAllowed(CPlayer* player, bool normal);

// Halves the factor: 1, or 0 at 1/16 and in stream open mode 1 (nothing changed).
int PlayerFast(CPlayer* player);
// Doubles the factor: 1, or 0 at 16 and in stream open mode 1 (nothing changed).
int PlayerSlow(CPlayer* player);
// File ports: the factor `speed` (slow not 0) or 1 / `speed` for a speed of 1, 2, 4, 8 or
// 16: 1; 0 with nothing changed for stream ports and other speeds.
int PlayerSetPlaySpeed(CPlayer* player, uint32_t speed, uint32_t slow);

// Whether a speed is one that KQ_PLAY_SetPlaySpeed takes; for one that it does not, the
// debugger output is told so (whatever the port).
bool CheckPlaySpeed(uint32_t speed);

}  // namespace kq
