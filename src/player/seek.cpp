#include "player/seek.h"

#include <cmath>

#include "audio/audio_codec.h"
#include "demux/demux.h"
#include "display/display_manager.h"
#include "platform/process_settings.h"
#include "player/frame_pipeline.h"
#include "player/index_queries.h"
#include "player/input_source.h"
#include "player/play_control.h"
#include "player/player.h"
#include "player/presentation.h"
#include "player/reverse_play.h"
#include "player/video_decoder.h"
#include "player/video_render.h"

namespace kq {

namespace {

// The flags a seek puts back at its end.
struct SavedFlags {
  uint32_t bNormalSpeed, bPaused, bForwardSuspended, bReversePlaying, bStepBack;
};

SavedFlags SaveFlags(const CPlayer* p) {
  return {p->bNormalSpeed, p->bPaused, p->bForwardSuspended, p->bReversePlaying, p->bStepBack};
}

void RestoreFlags(CPlayer* p, const SavedFlags& f) {
  p->bNormalSpeed = f.bNormalSpeed;
  p->bPaused = f.bPaused;
  p->bForwardSuspended = f.bForwardSuspended;
  p->bReversePlaying = f.bReversePlaying;
  p->bStepBack = f.bStepBack;
}

const CKeyFrameIndex* CompleteIndex(const CPlayer* p) {
  return p->pInputFile && p->pInputFile->Index().Complete() ? &p->pInputFile->Index() : nullptr;
}

void StopSound(CPlayer* p) {
  std::lock_guard l(p->csAudio);
  if (p->bNormalSpeed && AudioCodec_check(p->pAudioCodec.get())) p->pAudioCodec->Stop();
}

void ResumeSound(CPlayer* p) {
  std::lock_guard l(p->csAudio);
  if (p->bNormalSpeed && p->bSoundOn && AudioCodec_check(p->pAudioCodec.get())) AudioCodec_play(p->pAudioCodec.get());
}

// Stops the thread of the current direction and empties its lists.
void StopPlayDirection(CPlayer* p) {
  if (!p->bStepBack && !p->bReversePlaying) {
    StopDecodeThread(p);
  } else {
    StopReversePlayThread(p);
    ClearReversePictureList(p);
  }
  ClearPictureList(p);
}

// Starts the thread of the saved direction again (the flags put back): reverse play goes on
// backwards from frame `reverseFrom`.
void RestartPlayDirection(CPlayer* p, uint32_t reverseFrom) {
  if (!p->bStepBack && !p->bReversePlaying)
    StartDecodeThread(p);
  else
    RestartReversePlayThread(p, reverseFrom);
}

bool StopRequested(CPlayer* p) { return p->hDecodeStopEvent.IsSet() || p->hReverseStopEvent.IsSet(); }

// The display may still hold a full queue of the pictures played before the seek. The
// picture the seek reached waits for room a pulse at a time, for at most as long as such a
// queue lasts, so that a paused port shows the place it was sent to.
void PresentSeekPicture(CPlayer* p) {
  const bool hasPulse = p->pPulse && p->pPulse->Object();
  constexpr uint32_t kMaxWaitMs = kMaxQueuedPictures * kMaxPictureDelay;
  for (uint32_t waited = 0; !PresentNextPicture(p) && waited < kMaxWaitMs; waited += kNoPulsePeriodMs) {
    if (!WaitPlayerPulse(p, *p->hPulseEvent, {&p->hReverseStopEvent, &p->hDecodeStopEvent},
                         hasPulse ? plat::kInfinite : kNoPulsePeriodMs))
      return;
  }
}

}  // namespace

int32_t FindTimeEntry(const CKeyFrameIndex& index, uint32_t ms) {
  const uint32_t count = index.Count();
  const KeyFrameIndexEntry* e = index.Entries();
  if (count == 0 || !e) return -1;
  const uint32_t base = e[0].dwTimeStamp;
  uint32_t i = 1;
  for (; i < count; ++i) {
    const int32_t gap = static_cast<int32_t>(e[i].dwTimeStamp - e[i - 1].dwTimeStamp);
    if (gap > static_cast<int32_t>(kMaxIndexGapMs) || gap < 0) return -1;
    if (e[i].dwTimeStamp - base > ms) break;
  }
  return static_cast<int32_t>(i - 1);
}

int32_t FindGroupEntry(const CPlayer* p, uint32_t frameNo) {
  const CKeyFrameIndex* index = CompleteIndex(p);
  if (!index) return -1;
  return FindKeyFrameEntry(p->pInputFile.get(), frameNo - index->FirstKeyFrame().dwFrameNo, kKeyFrameByNumber);
}

int SeekToIndexEntry(CPlayer* p, int32_t i) {
  const CKeyFrameIndex* index = p->pInputFile ? &p->pInputFile->Index() : nullptr;
  if (!index || i < 0 || static_cast<uint32_t>(i) >= index->Count() || !index->Entries()) return 0;
  p->bPaused = 1;
  StopReadThread(p);
  {
    std::lock_guard l(p->csDemux);
    Demux_reset(p->pDemux.get());
  }
  // What the decoder holds back for reordering belongs to the old place.
  p->pVideoDecoder->DropPictures();
  p->pInputFile->InputFileSetPos(index->Entries()[i].qwFilePos);
  p->bPaused = 0;
  return 1;
}

RangeEnd DecodeRange(CPlayer* p, uint32_t target, RangeMode mode) {
  EnsureDemux(p);
  if (p->hDecodeStopEvent.IsSet() || !p->hPulseEvent) return RangeEnd::kStopped;
  const bool hasPulse = p->pPulse && p->pPulse->Object();
  const DecodeGoal goal = DecodeGoal::Range(target, mode);
  struct Reading {  // the read thread feeds the range, paused or not
    CPlayer* p;
    explicit Reading(CPlayer* player) : p(player) { ++p->dwRangeDecodes; }
    ~Reading() { --p->dwRangeDecodes; }
  } reading(p);
  LateFrames frames;
  RangeEnd end = RangeEnd::kStopped;
  for (;;) {
    if (!WaitPlayerPulse(p, *p->hPulseEvent, {&p->hReverseStopEvent, &p->hDecodeStopEvent},
                         hasPulse ? plat::kInfinite : kNoPulsePeriodMs))
      break;
    // Only an overload holds the range back; a sample some player has used does not.
    if (g_dwCpuOverload != kCpuOverloaded) {
      const StepResult r = DecodeStep(p, frames, goal);
      if (r == StepResult::kNoDemux) break;
      if (r == StepResult::kReached) {
        end = RangeEnd::kReached;
        break;
      }
      // Nothing more will come: the range ends with what it has.
      if (r == StepResult::kDrained || r == StepResult::kLastFrame) {
        end = RangeEnd::kExhausted;
        break;
      }
    }
    if (StopRequested(p)) break;
  }
  ReleaseLateFrames(p, frames);
  return end;
}

int SeekToTime(CPlayer* p, uint32_t ms) {
  if (HostCallbackScope::Inside(p)) return 0;
  std::lock_guard control(p->csControl);
  const CKeyFrameIndex* index = CompleteIndex(p);
  if (!index || !p->bPlaying || ms > IndexFileDuration(p->pInputFile.get())) return 0;
  const int32_t e = FindTimeEntry(*index, ms);
  if (e < 0) return 0;
  const uint32_t base = index->Entries()[0].dwTimeStamp;
  const SavedFlags saved = SaveFlags(p);
  StopSound(p);
  p->bPaused = 1;
  StopPlayDirection(p);
  SeekToIndexEntry(p, e);
  p->bPlaying = 1;
  StartReadThread(p);
  uint32_t target = index->Entries()[e].dwFrameNo;
  RangeEnd r = DecodeRange(p, target, RangeMode::kForward);
  bool shown = false;
  while (r != RangeEnd::kStopped && !shown) {
    // The pictures come in presentation order: those before the time pass, the first that
    // reaches it is shown. When none does (the time lies within the last picture's
    // interval), the last one decoded is. A range may bring several (the pictures a stream
    // with B-frames held back come out at its end).
    while (DecodedPicture* front = PeekFrontPicture(p)) {
      if (front->dwTimeStamp - base >= ms || (r == RangeEnd::kExhausted && GetPictureCount(p) == 1)) {
        PresentSeekPicture(p);
        shown = true;
        break;
      }
      DropFrontPicture(p);
    }
    if (r == RangeEnd::kExhausted) break;
    if (!shown) r = DecodeRange(p, ++target, RangeMode::kForward);
  }
  RestoreFlags(p, saved);
  RestartPlayDirection(p, p->dwCurFrameNo);
  ResumeSound(p);
  return 1;
}

int PlayerSetPlayPos(CPlayer* p, float pos) {
  if (!p->pInputFile || !p->bPlaying) return 0;
  if (!(pos >= 0.0f && pos <= 1.0f)) return 0;
  if (CompleteIndex(p)) {
    const uint32_t d = IndexFileDuration(p->pInputFile.get());
    const double t = std::trunc(static_cast<double>(pos) * d);
    if (t >= d) return 0;
    return SeekToTime(p, static_cast<uint32_t>(t));
  }
  const auto size = static_cast<int64_t>(p->pInputFile->FileSize());
  p->pInputFile->InputFileSetPos(static_cast<uint64_t>(static_cast<double>(pos) * static_cast<double>(size)));
  return 1;
}

int SeekToFrameNumber(CPlayer* p, uint32_t n) {
  if (HostCallbackScope::Inside(p)) return 0;
  std::lock_guard control(p->csControl);
  const CKeyFrameIndex* index = CompleteIndex(p);
  if (!index || !p->bPlaying || n >= IndexTotalFrames(p->pInputFile.get())) return 0;
  const int32_t entry = FindKeyFrameEntry(p->pInputFile.get(), n, kKeyFrameByNumber);
  if (entry < 0) return 0;
  const uint32_t target = index->FirstKeyFrame().dwFrameNo + n;
  const SavedFlags saved = SaveFlags(p);
  p->bPaused = 1;
  p->bForwardSuspended = 1;
  StopSound(p);
  StopPlayDirection(p);
  SeekToIndexEntry(p, entry);
  p->bPlaying = 1;
  StartReadThread(p);
  DecodeRange(p, target, RangeMode::kDrop);
  RestoreFlags(p, saved);
  // Backwards, the pictures that follow are those before the target.
  RestartPlayDirection(p, target);
  ResumeSound(p);
  return 1;
}

int PlayerOneByOne(CPlayer* p) {
  if (p->dwStreamOpenMode == 1 || HostCallbackScope::Inside(p)) return 0;
  std::lock_guard control(p->csControl);
  // From reverse play: forward from the picture on screen, held for the step.
  if (p->bReversePlaying && !LeaveReversePlay(p, true)) return 0;
  if (!p->bPlaying && !PlayerPlay(p, p->hPlayWnd, true)) return 0;
  // The decode thread presents while a step is pending, suspended or not: it stays
  // suspended while the step is marked, so no pass in between shows a picture at normal
  // pace, and presenting the stepped picture suspends it again.
  p->bForwardSuspended = 1;
  p->bStepForward = 1;
  p->bNormalSpeed = 0;  // no sound while stepping; Play brings it back
  p->bReversePlaying = 0;
  // Reading goes on behind a step (bounded by the demultiplexer's fill), so steps after a
  // Pause do not run dry on the frames read before it.
  p->bPaused = 0;
  return 1;
}

}  // namespace kq
