#include "player/presentation.h"

#include <algorithm>

#include "platform/process_settings.h"
#include "player/frame_pipeline.h"
#include "player/player.h"
#include "player/video_render.h"

namespace kq {

namespace {
constexpr uint32_t kDelayStep = 20;
constexpr uint32_t kMaxExtraDelay = 1100;
}  // namespace

uint32_t ScaledDelay(uint32_t delay, float speedFactor) {
  // In double and capped before it becomes an integer: a duration from time stamps that
  // step backwards is near 2^32, and stretched it would not fit.
  const double scaled = static_cast<double>(delay) * speedFactor;
  return scaled >= kMaxPictureDelay ? kMaxPictureDelay : static_cast<uint32_t>(scaled);
}

uint32_t PresentationDelay(uint32_t delay, float speedFactor, bool step, uint32_t streamOpenMode, uint32_t queued) {
  if (step) {
    delay = 0;
  } else if (speedFactor > 1.0f) {
    delay = ScaledDelay(delay, speedFactor);
  }
  if (streamOpenMode == 1 && queued > 0) delay /= queued;
  return delay;
}

bool PresentNextPicture(CPlayer* player) {
  std::lock_guard l(player->csPictures);
  if (player->lstPictures.empty()) return true;
  DecodedPicture* picture = player->lstPictures.front();
  const uint32_t d0 = picture->dwDelay;

  auto passOver = [&] {
    DeliverPicture(player, picture);
    player->lstPictures.pop_front();
    ReleaseDecodedPicture(picture);
  };
  const bool step = player->bStepForward != 0;
  // The step is done before the host hears of its picture: a host that steps again as
  // soon as it sees one must not have that step cleared with this one.
  auto endStep = [&] {
    if (!step) return;
    player->bForwardSuspended = 1;
    player->bStepForward = 0;
  };
  if (!player->bDisplayVideo) {
    // A step ends with its one picture whether it is drawn or not.
    endStep();
    player->SetCurPicture(*picture);
    passOver();
    return true;
  }
  const float factor = player->fSpeedFactor;
  if (!step && factor < 1.0f) {
    const uint32_t n = ++player->dwFastSkipCount;
    if (static_cast<double>(n) * factor < 1.0) {
      passOver();
      return true;
    }
  }
  picture->dwDelay =
      PresentationDelay(d0, factor, step, player->dwStreamOpenMode, static_cast<uint32_t>(player->lstPictures.size()));
  const DecodedPicture shown = *picture;
  if (!player->pVideoRender->ShowPicture(picture)) {
    picture->dwDelay = d0;
    return false;
  }
  endStep();
  // The display manager owns the picture now, but lets it go only once a newer one is
  // current, and newer ones come only from a later pass under this lock.
  DeliverPicture(player, picture);
  player->SetCurPicture(shown);
  player->lstPictures.pop_front();
  player->dwFastSkipCount = 0;
  return true;
}

uint32_t AdaptDisplayDelay(CPlayer* player) {
  uint32_t sample = g_dwCpuOverload.load();
  // Only the player that turns the sample into "used" acts on it.
  if (sample != kCpuSampleUsed && g_dwCpuOverload.compare_exchange_strong(sample, kCpuSampleUsed)) {
    const uint32_t extra = player->dwExtraDelay;
    if (sample == kCpuOverloaded && extra < kMaxExtraDelay)
      player->dwExtraDelay = extra + kDelayStep;
    else if (sample == kCpuLoadNormal)
      player->dwExtraDelay = extra > kDelayStep ? extra - kDelayStep : 0;
  }
  return player->dwExtraDelay;
}

}  // namespace kq
