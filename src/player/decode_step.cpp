#include "player/decode_step.h"

#include <mutex>

#include "demux/demux.h"
#include "player/frame_pipeline.h"
#include "player/input_source.h"
#include "player/play_control.h"
#include "player/player.h"
#include "player/presentation.h"

namespace kq {

namespace {

// A range's picture goes where its mode puts it.
void PlaceRangePicture(CPlayer* p, DecodedPicture* picture, const DecodeGoal& goal) {
  std::lock_guard l(p->csPictures);
  if (goal.mode == RangeMode::kDrop) {
    ReleaseDecodedPicture(picture);
  } else if (goal.mode == RangeMode::kReverse && picture->dwFrameNo < goal.dwTarget) {
    p->lstReversePictures.push_front(picture);
  } else {
    p->lstPictures.push_back(picture);
  }
}

void Decode(CPlayer* p, _tagFRAME* frame, uint32_t duration, const DecodeGoal& goal) {
  if (goal.bPlay) {
    DecodeVideoFrame(frame, p, duration);
  } else if (DecodedPicture* picture = DecodeToPicture(frame, p, duration)) {
    PlaceRangePicture(p, picture, goal);
  }
}

// The time a picture is shown before its successor.
uint32_t Duration(CPlayer* p, const LateFrames& f, const DecodeGoal& goal) {
  if (!goal.bPlay) return f.current->dwTimeStamp - f.previous->dwTimeStamp;
  const uint32_t duration = AdaptDisplayDelay(p) + f.current->dwTimeStamp - f.previous->dwTimeStamp;
  std::lock_guard l(p->csDemux);
  // A live stream that lags catches up by showing its backlog at once.
  if (p->dwStreamOpenMode == 1 && p->pDemux && Demux_count(p->pDemux.get()) > kLiveBacklog) return 0;
  return duration;
}

void GiveBack(CPlayer* p, _tagFRAME*& frame) {
  std::lock_guard l(p->csDemux);
  Demux_release(p->pDemux.get(), frame);
  frame = nullptr;
}

// The frame fetched last becomes the one to decode; the one decoded before goes back. The
// caller holds csDemux.
void Advance(CDemux* demux, LateFrames& f) {
  if (!f.fetched) return;
  if (f.previous && f.previous != f.current) Demux_release(demux, f.previous);
  f.previous = f.current;
  f.current = nullptr;
}

// The stream is over: for the play goal the frame waiting for a successor is the last one.
void DecodeHeldAsLast(CPlayer* p, LateFrames& f, const DecodeGoal& goal) {
  if (!goal.bPlay || !f.previous) return;
  if (!p->bParseOnly) Decode(p, f.previous, 0, goal);
  GiveBack(p, f.previous);
}

}  // namespace

StepResult DecodeStep(CPlayer* p, LateFrames& f, const DecodeGoal& goal) {
  std::unique_lock dl(p->csDemux);
  CDemux* demux = p->pDemux.get();
  if (!demux) return StepResult::kNoDemux;
  Advance(demux, f);
  if (f.reached) {
    f.current = f.previous;  // the frame that reached the target is decoded now, with duration 0
  } else {
    const bool queued = Demux_count(demux) > 0;
    f.fetched = FetchNextFrame(demux, p, &f.current) != 0;
    if (!f.fetched) {
      if (queued) return StepResult::kPassedOver;
      if (!FileDrained(p)) return StepResult::kNoFrame;
      dl.unlock();
      DecodeHeldAsLast(p, f, goal);
      return StepResult::kDrained;
    }
    if (!goal.bPlay && f.current->dwFrameNo >= goal.dwTarget) {
      f.reached = true;
      // Nothing waits before the target: it is decoded now rather than on the next step.
      if (!f.previous) f.previous = f.current;
    }
  }
  dl.unlock();

  const bool parseOnly = p->bParseOnly != 0;
  bool tried = false;
  if (!parseOnly && f.previous && f.previous->pPayload && f.current->pPayload) {
    tried = true;
    Decode(p, f.previous, Duration(p, f, goal), goal);
  }
  if (f.current == f.previous) return StepResult::kReached;
  if (IsLastFileFrame(p, f.current)) {
    if (!goal.bPlay) return tried ? StepResult::kLastFrame : StepResult::kFetched;
    // The file's last picture is not held back waiting for a successor.
    if (!parseOnly) {
      Decode(p, f.current, 0, goal);
      GiveBack(p, f.current);
    }
  }
  return StepResult::kFetched;
}

void DecodeStreamEnd(CPlayer* p, LateFrames& f, const DecodeGoal& goal) {
  {
    std::lock_guard l(p->csDemux);
    Advance(p->pDemux.get(), f);
    f.fetched = false;
  }
  DecodeHeldAsLast(p, f, goal);
}

void ReleaseLateFrames(CPlayer* p, LateFrames& f) {
  std::lock_guard l(p->csDemux);
  if (f.previous) Demux_release(p->pDemux.get(), f.previous);
  if (f.current && f.current != f.previous) Demux_release(p->pDemux.get(), f.current);
  f = LateFrames{};
}

int DecodeQueuedFrames(CPlayer* p, const std::function<void()>& afterStep) {
  const DecodeGoal goal = DecodeGoal::Play();
  LateFrames frames;
  int videos = 0;
  // Each step takes one frame off the queue, so this ends.
  while (Demux_count(p->pDemux.get()) > 0) {
    if (DecodeStep(p, frames, goal) == StepResult::kFetched) ++videos;
    if (afterStep) afterStep();
  }
  DecodeStreamEnd(p, frames, goal);
  if (afterStep) afterStep();
  ReleaseLateFrames(p, frames);
  return videos;
}

bool IsLastFileFrame(const CPlayer* player, const _tagFRAME* frame) {
  // The scan's last frame is only the last of the file once the scan is complete.
  return frame && player->pInputFile && player->pInputFile->Index().Complete() &&
         frame->dwFrameNo == player->pInputFile->Index().LastFrame().dwFrameNo;
}

bool FileDrained(CPlayer* player) {
  return player->pInputFile && player->bReadAtEnd && player->pDemux && Demux_count(player->pDemux.get()) == 0;
}

}  // namespace kq
