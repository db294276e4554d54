#include "player/reverse_play.h"

#include <mutex>

#include "player/frame_pipeline.h"
#include "player/input_source.h"
#include "player/play_speed.h"
#include "player/player.h"
#include "player/port_threads.h"
#include "player/presentation.h"
#include "player/video_decoder.h"
#include "player/video_render.h"

namespace kq {

namespace {

// One pulse, or the reverse-play stop: false when the stop ended the wait.
bool WaitReversePulse(CPlayer* p) {
  if (!p->hPulseEvent) return false;
  return WaitPlayerPulse(p, *p->hPulseEvent, {&p->hReverseStopEvent});
}

enum class Offer { kEmpty, kTaken, kRefused };

// Offers the newest picture of the group to the display manager (or, with the display off,
// only makes it the picture on screen).
Offer OfferNewest(CPlayer* p) {
  std::lock_guard l(p->csPictures);
  if (p->lstReversePictures.empty()) return Offer::kEmpty;
  DecodedPicture* picture = p->lstReversePictures.front();
  const bool step = p->bStepBack != 0;
  const uint32_t d0 = picture->dwDelay;
  picture->dwDelay = step ? 0 : ScaledDelay(d0, p->fSpeedFactor);
  const DecodedPicture shown = *picture;
  if (!p->bDisplayVideo) {
    ReleaseDecodedPicture(picture);
  } else if (!p->pVideoRender->ShowPicture(picture)) {
    picture->dwDelay = d0;
    return Offer::kRefused;
  }
  // Once taken the picture is the display manager's; it lets it go only when a newer one
  // is current, and only this thread hands it newer ones.
  p->lstReversePictures.pop_front();
  p->SetCurPicture(shown);
  if (step) {
    // A step ends with its one picture, shown or not: held first, so no pass in between
    // shows the next one at normal pace.
    p->bReversePaused = 1;
    p->bStepBack = 0;
  }
  return Offer::kTaken;
}

// Shows the group's pictures newest first, each for its own duration (the display manager
// paces them): false when the stop event ended it.
bool ShowGroup(CPlayer* p) {
  for (;;) {
    if (p->hReverseStopEvent.IsSet()) return false;
    if (p->bReversePaused && !p->bStepBack) {
      if (!WaitReversePulse(p)) return false;
      continue;
    }
    switch (OfferNewest(p)) {
      case Offer::kEmpty:
        return true;
      case Offer::kTaken:
        break;
      case Offer::kRefused:
        // The display's queue is full: try again on the next pulse, not at once.
        if (!WaitReversePulse(p)) return false;
        break;
    }
  }
}

void ReversePlayThreadMain(CPlayer* p, uint32_t start) {
  const CKeyFrameIndex* index = CompleteFileIndex(p);
  if (!index) return;
  int32_t entry = FindGroupEntry(p, start);
  uint32_t target = start;
  while (p->bReversePlaying) {
    if (p->hReverseStopEvent.IsSet() || entry < 0) break;
    if (!SeekToIndexEntry(p, entry)) break;
    p->bPlaying = 1;
    StartReadThread(p);
    ClearPictureList(p);  // the previous range's last picture, already shown
    p->bForwardSuspended = 0;
    // A fresh decoder, which waits for the group's key frame.
    p->pVideoDecoder->Close();
    if (DecodeRange(p, target, RangeMode::kReverse) == RangeEnd::kStopped) break;
    if (!ShowGroup(p)) break;
    // The preceding group ends where this one began.
    target = index->Entries()[entry].dwFrameNo;
    --entry;
  }
  // The last picture shown stays on screen and the flags stay: Play, the steps and Stop
  // take it from here.
}

}  // namespace

uint32_t ReversePlayThreadProc(CPlayer* player, uint32_t startFrameNo) {
  if (player) ReversePlayThreadMain(player, startFrameNo);
  return kReverseThreadExit;
}

int PlayerPlayBack(CPlayer* p) {
  ControlCall control(p);
  if (!control) return 0;
  if (!CompleteFileIndex(p)) return 0;
  const bool starting = !p->hReverseThread;
  const uint32_t start = p->dwCurFrameNo;
  // Before the first picture, or on one that no key frame precedes, there is no group to
  // play backwards: the forward play stays as it is.
  if (p->bPlaying && starting && FindGroupEntry(p, start) < 0) return 0;
  p->bPaused = 0;
  // Normal speed; backwards without sound (a stopped port keeps its sound permission).
  const bool playing = p->bPlaying != 0;
  ChangeSpeed(p, [&](PlaySpeed& s) {
    s.fFactor = 1.0f;
    if (playing) s.bNormal = false;
    return true;
  });
  if (!playing) return 1;
  p->bForwardSuspended = 1;
  p->bReversePaused = 0;
  p->bStepBack = 0;
  p->bReversePlaying = 1;
  // A running reverse play only resumes.
  if (starting) RestartReversePlayThread(p, start);
  return 1;
}

int PlayerOneByOneBack(CPlayer* p) {
  ControlCall control(p);
  if (!control) return 0;
  if (!CompleteFileIndex(p)) return 0;
  if (!p->bReversePlaying && !PlayerPlayBack(p)) return 0;
  if (!p->bPlaying) return 1;  // nothing to step through
  // The step first, then the release of the hold: a pass in between shows the stepped
  // picture, never one at normal pace.
  p->bStepBack = 1;
  p->bPaused = 0;
  p->bReversePaused = 0;
  SetSoundAllowed(p, false);
  return 1;
}

}  // namespace kq
