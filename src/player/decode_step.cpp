#include "player/decode_step.h"

#include <mutex>

#include "demux/demux.h"
#include "player/frame_pipeline.h"
#include "player/input_source.h"
#include "player/player.h"
#include "player/presentation.h"
#include "player/video_decoder.h"

namespace kq {

namespace {

// How the pictures that come out in one step get their durations.
struct Timing {
  const _tagFRAME* upcoming = nullptr;  // the frame fetched for the next step, if any
  uint32_t extra = 0;                   // the play goal's adaptive extra delay
  bool catchUp = false;                 // a lagging live stream shows its backlog at once
};

// Backwards, a picture of a stream that reorders is before the target by its time: its
// frame number counts stream order. Until the target frame has been fetched every picture
// that comes out is before it.
bool BeforeTarget(CPlayer* p, const DecodedPicture* picture, const LateFrames& f, const DecodeGoal& goal) {
  if (p->pVideoDecoder->Reorders())
    return !f.targetSeen || static_cast<int32_t>(picture->dwTimeStamp - f.targetTime) < 0;
  return picture->dwFrameNo < goal.dwTarget;
}

// A picture goes where its goal puts it.
void Place(CPlayer* p, DecodedPicture* picture, const LateFrames& f, const DecodeGoal& goal) {
  if (goal.bPlay) {
    {
      std::lock_guard l(p->csPictures);
      p->lstPictures.push_back(picture);
    }
    if (p->dwStreamOpenMode != 0) ++p->dwDecodedFrames;
    return;
  }
  std::lock_guard l(p->csPictures);
  if (goal.mode == RangeMode::kDrop) {
    ReleaseDecodedPicture(picture);
  } else if (goal.mode == RangeMode::kReverse && BeforeTarget(p, picture, f, goal)) {
    p->lstReversePictures.push_front(picture);
  } else {
    p->lstPictures.push_back(picture);
  }
}

// Every picture waiting in the decoder holder, in presentation order, each shown for the
// time to the picture after it.
void PlaceReady(CPlayer* p, const Timing& t, const LateFrames& f, const DecodeGoal& goal) {
  CVideoDecoder* decoder = p->pVideoDecoder.get();
  while (decoder->HasPicture()) {
    uint32_t duration = 0;
    if (!t.catchUp && decoder->PictureDuration(t.upcoming, &duration)) duration += t.extra;
    if (DecodedPicture* picture = TakeDecodedPicture(p, duration)) Place(p, picture, f, goal);
  }
}

void Decode(CPlayer* p, _tagFRAME* frame, const Timing& t, const LateFrames& f, const DecodeGoal& goal) {
  DecodeVideoFrame(frame, p);
  PlaceReady(p, t, f, goal);
}

// The decoder's stream is over: the pictures it held back for reordering come out.
void EndOfStream(CPlayer* p, uint32_t extra, const LateFrames& f, const DecodeGoal& goal) {
  CVideoDecoder* decoder = p->pVideoDecoder.get();
  if (!decoder->HoldsPictures()) return;
  decoder->EndStream();
  PlaceReady(p, Timing{nullptr, extra, false}, f, goal);
}

// The time each picture of this step is shown before its successor.
Timing StepTiming(CPlayer* p, const LateFrames& f, const DecodeGoal& goal) {
  Timing t;
  if (f.current != f.previous) t.upcoming = f.current;
  if (!goal.bPlay) return t;
  t.extra = AdaptDisplayDelay(p);
  std::lock_guard l(p->csDemux);
  // A live stream that lags catches up by showing its backlog at once.
  t.catchUp = p->dwStreamOpenMode == 1 && p->pDemux && Demux_count(p->pDemux.get()) > kLiveBacklog;
  return t;
}

// Whether a range has come to its target with this frame. Backwards through a stream that
// reorders, pictures after the target in stream order may come before it in time: the
// group is read to the next key frame.
bool Reaches(CPlayer* p, const _tagFRAME* frame, const DecodeGoal& goal) {
  if (frame->dwFrameNo < goal.dwTarget) return false;
  if (goal.mode == RangeMode::kReverse && p->pVideoDecoder->Reorders()) return frame->wFrameType == KQ_FRAME_KEY;
  return true;
}

// A range's target frame has been decoded (or tried: a frame without its bytes is not).
void FinishRange(CPlayer* p, const LateFrames& f, const DecodeGoal& goal) {
  CVideoDecoder* decoder = p->pVideoDecoder.get();
  if (!decoder->Reorders()) return;
  if (goal.mode == RangeMode::kReverse) {
    EndOfStream(p, 0, f, goal);  // every picture of the group, and reverse play reopens the decoder
  } else if (goal.mode == RangeMode::kDrop && f.targetSeen) {
    decoder->DropThrough(f.targetTime);
  }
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

// The stream is over: for the play goal the frame waiting for a successor is the last one,
// and what the decoder held back follows it. A range through a stream that reorders ends the
// same way, so that nothing held back is lost; other ranges end with what they have.
void DecodeHeldAsLast(CPlayer* p, LateFrames& f, const DecodeGoal& goal) {
  if (!goal.bPlay && !p->pVideoDecoder->Reorders()) return;
  const Timing last{nullptr, goal.bPlay ? p->dwExtraDelay.load() : 0, false};
  if (f.previous) {
    if (!p->bParseOnly) Decode(p, f.previous, last, f, goal);
    GiveBack(p, f.previous);
  }
  if (!p->bParseOnly) EndOfStream(p, last.extra, f, goal);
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
    if (!goal.bPlay && !f.targetSeen && f.current->dwFrameNo >= goal.dwTarget) {
      f.targetSeen = true;
      f.targetTime = f.current->dwTimeStamp;
    }
    if (!goal.bPlay && Reaches(p, f.current, goal)) {
      f.reached = true;
      // Nothing waits before the target: it is decoded now rather than on the next step.
      if (!f.previous) f.previous = f.current;
    }
  }
  dl.unlock();

  const bool parseOnly = p->bParseOnly != 0;
  bool tried = false;
  Timing t;
  if (!parseOnly && f.previous && f.previous->pPayload && f.current->pPayload) {
    tried = true;
    t = StepTiming(p, f, goal);
    Decode(p, f.previous, t, f, goal);
  }
  if (f.current == f.previous) {
    FinishRange(p, f, goal);
    return StepResult::kReached;
  }
  if (IsLastFileFrame(p, f.current)) {
    const bool reorders = p->pVideoDecoder->Reorders() || p->pVideoDecoder->HoldsPictures();
    if (!goal.bPlay && (!tried || !reorders)) return tried ? StepResult::kLastFrame : StepResult::kFetched;
    // The file's last picture is not held back waiting for a successor, nor are those the
    // decoder holds back for reordering.
    if (!parseOnly) {
      const Timing last{nullptr, tried ? t.extra : p->dwExtraDelay.load(), false};
      Decode(p, f.current, last, f, goal);
      GiveBack(p, f.current);
      EndOfStream(p, last.extra, f, goal);
    }
    if (!goal.bPlay) return StepResult::kLastFrame;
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
