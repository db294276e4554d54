#include "player/seek.h"

#include <cmath>

#include "audio/audio_codec.h"
#include "display/display_manager.h"
#include "player/frame_pipeline.h"
#include "player/index_queries.h"
#include "player/input_source.h"
#include "player/player.h"
#include "player/port_threads.h"
#include "player/presentation.h"
#include "player/video_render.h"

namespace kq {

namespace {

// The flags a seek puts back at its end. The sound permission is not among them: nothing
// in a seek changes it, so putting it back could only undo a change of the speed or of the
// sound that a host made while the seek ran, and leave a factor with another's permission.
struct SavedFlags {
  uint32_t bPaused, bForwardSuspended, bReversePlaying, bStepBack;
};

SavedFlags SaveFlags(const CPlayer* p) { return {p->bPaused, p->bForwardSuspended, p->bReversePlaying, p->bStepBack}; }

void RestoreFlags(CPlayer* p, const SavedFlags& f) {
  p->bPaused = f.bPaused;
  p->bForwardSuspended = f.bForwardSuspended;
  p->bReversePlaying = f.bReversePlaying;
  p->bStepBack = f.bStepBack;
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

// The display may still hold a full queue of the pictures played before the seek. The
// picture the seek reached waits for room a pulse at a time, for at most as long as such a
// queue lasts, so that a paused port shows the place it was sent to.
void PresentSeekPicture(CPlayer* p) {
  constexpr uint32_t kMaxWaitMs = kMaxQueuedPictures * kMaxPictureDelay;
  for (uint32_t waited = 0; !PresentNextPicture(p) && waited < kMaxWaitMs && !StopRequested(p);
       waited += kNoPulsePeriodMs) {
    if (!WaitPlayerPulse(p, *p->hPulseEvent, {&p->hReverseStopEvent, &p->hDecodeStopEvent})) return;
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

int SeekToTime(CPlayer* p, uint32_t ms) {
  ControlCall control(p);
  if (!control) return 0;
  const CKeyFrameIndex* index = CompleteFileIndex(p);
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
  {
    // One frame more at a time until a picture reaches the time, as one range.
    CRangeDecoder range(p);
    uint32_t target = index->Entries()[e].dwFrameNo;
    RangeEnd r = range.Run(target, RangeMode::kForward);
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
      if (!shown) r = range.Run(++target, RangeMode::kForward);
    }
  }
  RestoreFlags(p, saved);
  RestartPlayDirection(p, p->dwCurFrameNo);
  ResumeSound(p);
  return 1;
}

int PlayerSetPlayPos(CPlayer* p, float pos) {
  if (!p->pInputFile || !p->bPlaying) return 0;
  if (!(pos >= 0.0f && pos <= 1.0f)) return 0;
  if (CompleteFileIndex(p)) {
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
  ControlCall control(p);
  if (!control) return 0;
  const CKeyFrameIndex* index = CompleteFileIndex(p);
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

}  // namespace kq
