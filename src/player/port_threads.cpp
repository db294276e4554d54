#include "player/port_threads.h"

#include <algorithm>
#include <array>
#include <functional>
#include <memory>

#include "demux/demux.h"
#include "platform/process_settings.h"
#include "player/frame_pipeline.h"
#include "player/host_callback.h"
#include "player/index_queries.h"
#include "player/input_source.h"
#include "player/player.h"
#include "player/test_hooks.h"
#include "player/video_decoder.h"

namespace kq {

namespace {

// Ends a play thread through its stop event and resets the event.
void StopThread(std::unique_ptr<plat::Thread>& thread, plat::Event& stop) {
  stop.Set();
  // A thread never joins itself: the operations that would are refused on the play
  // threads (they run the host's callbacks), so this only guards against a hang.
  if (thread && thread->Id() != plat::CurrentThreadId()) {
    thread->Join();
    thread.reset();
  }
  stop.Reset();
}

// A new thread running `body`, or null when none can be created.
std::unique_ptr<plat::Thread> StartThread(std::function<uint32_t()> body) {
  auto thread = std::make_unique<plat::Thread>();
  if (!thread->Start(std::move(body))) thread.reset();
  return thread;
}

}  // namespace

bool WaitPlayerPulse(CPlayer* player, plat::Event& pulse, std::initializer_list<plat::Waitable*> stops,
                     uint32_t longestMs) {
  // Without a pulse nothing sets the event: the wait lasts one pulse period instead.
  const uint32_t timeoutMs = player->pPulse && player->pPulse->Object() ? longestMs : kNoPulsePeriodMs;
  // On the stack for the stop events the threads have: a play thread waits here on every pulse.
  std::array<plat::Waitable*, 4> inline_{};
  std::vector<plat::Waitable*> heap;
  const size_t n = stops.size();
  plat::Waitable** objects = inline_.data();
  if (n + 1 > inline_.size()) {
    heap.resize(n + 1);
    objects = heap.data();
  }
  std::copy(stops.begin(), stops.end(), objects);
  objects[n] = &pulse;
  const uint32_t r = plat::WaitAny(std::span<plat::Waitable* const>(objects, n + 1), timeoutMs);
  if (r < n) return false;
  pulse.Reset();
  return true;
}

void EnsureDemux(CPlayer* player) {
  std::lock_guard l(player->csDemux);
  if (!player->pDemux && player->pInput && player->pInput->pStreamInfo)
    player->pDemux.reset(Demux_create(player->dwStreamType));
}

void StartReadThread(CPlayer* player) {
  if (player->dwStreamOpenMode != 0) return;
  StopReadThread(player);
  player->bReadAtEnd = 0;
  player->hReadThread = StartThread([player] { return ReadThreadProc(player); });
  // Without a read thread nothing more will be read: ranges waiting for frames must end.
  if (!player->hReadThread) player->bReadAtEnd = 1;
}

void StopReadThread(CPlayer* player) { StopThread(player->hReadThread, player->hReadStopEvent); }

void StartDecodeThread(CPlayer* player) {
  StopDecodeThread(player);
  player->hDecodeThread = StartThread([player] { return DecodeThreadProc(player); });
}

void StopDecodeThread(CPlayer* player) { StopThread(player->hDecodeThread, player->hDecodeStopEvent); }

void StopReversePlayThread(CPlayer* player) {
  player->hReverseStopEvent.Set();
  if (player->hReverseThread) player->bReversePlaying = 0;
  StopThread(player->hReverseThread, player->hReverseStopEvent);
}

void RestartReversePlayThread(CPlayer* player, uint32_t startFrameNo) {
  if (player->hReverseThread) StopReversePlayThread(player);
  // It takes the decode thread's place; a forward step that thread had still to show goes
  // with it (it would otherwise hold forward play after its first picture later).
  StopDecodeThread(player);
  ClearPictureList(player);
  player->bStepForward = 0;
  player->bReversePlaying = 1;
  player->hReverseThread = StartThread([player, startFrameNo] { return ReversePlayThreadProc(player, startFrameNo); });
}

ControlCall::ControlCall(CPlayer* player, Kind kind) : p_(player) {
  if (HostCallbackScope::Inside(player)) return;
  if (!cross_.emplace(player)) return;
  if (kind == kStop) {
    // A seek or step running on another thread ends its range at these and gives the
    // control back; the ones waiting for the lock find the stop pending and give up.
    announced_ = true;
    AnnounceStop(p_);
  }
  p_->csControl.lock();
  held_ = true;
  AtTestPoint(TestPoint::kControlTaken, p_);
  if (kind == kCommand && p_->dwStopsPending != 0) {
    p_->csControl.unlock();
    held_ = false;
  }
}

ControlCall::~ControlCall() {
  // Done before the lock goes to the next waiter, which must not find this stop pending.
  if (announced_) --p_->dwStopsPending;
  if (held_) p_->csControl.unlock();
}

void AnnounceStop(CPlayer* player) {
  ++player->dwStopsPending;
  player->hDecodeStopEvent.Set();
  player->hReverseStopEvent.Set();
}

bool StopRequested(CPlayer* player) {
  return player->dwStopsPending != 0 || player->hDecodeStopEvent.IsSet() || player->hReverseStopEvent.IsSet();
}

const CKeyFrameIndex* CompleteFileIndex(const CPlayer* p) {
  return p->dwStreamOpenMode == 0 ? CompleteIndex(p->pInputFile.get()) : nullptr;
}

int32_t FindGroupEntry(const CPlayer* p, uint32_t frameNo) {
  const CKeyFrameIndex* index = CompleteFileIndex(p);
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

// While a range is decoded the read thread feeds it, paused or not.
CRangeDecoder::CRangeDecoder(CPlayer* player) : p_(player) { ++p_->dwRangeDecodes; }

CRangeDecoder::~CRangeDecoder() {
  ReleaseLateFrames(p_, frames_);
  --p_->dwRangeDecodes;
}

RangeEnd CRangeDecoder::Run(uint32_t target, RangeMode mode) {
  CPlayer* p = p_;
  EnsureDemux(p);
  if (p->dwStopsPending != 0 || p->hDecodeStopEvent.IsSet() || !p->hPulseEvent) return RangeEnd::kStopped;
  // The target before has been decoded: the next frame starts afresh, and is decoded as soon
  // as it is fetched when it is the new target.
  if (frames_.reached) ReleaseLateFrames(p, frames_);
  const DecodeGoal goal = DecodeGoal::Range(target, mode);
  for (;;) {
    if (!WaitPlayerPulse(p, *p->hPulseEvent, {&p->hReverseStopEvent, &p->hDecodeStopEvent})) return RangeEnd::kStopped;
    AtTestPoint(TestPoint::kRangePulse, p);
    // Only an overload holds the range back; a sample some player has used does not.
    if (g_dwCpuOverload != kCpuOverloaded) {
      // A pulse is one video frame's: the sound frames between pictures are taken on the
      // way (each step takes one off the queue, so this ends).
      StepResult r;
      uint32_t passedOver = 0;
      do {
        r = DecodeStep(p, frames_, goal);
      } while (r == StepResult::kPassedOver && ++passedOver < kMaxQueuedFrames);
      if (r == StepResult::kNoDemux) return RangeEnd::kStopped;
      if (r == StepResult::kReached) return RangeEnd::kReached;
      // Nothing more will come: the range ends with what it has.
      if (r == StepResult::kDrained || r == StepResult::kLastFrame) return RangeEnd::kExhausted;
    }
    if (StopRequested(p)) return RangeEnd::kStopped;
  }
}

RangeEnd DecodeRange(CPlayer* p, uint32_t target, RangeMode mode) { return CRangeDecoder(p).Run(target, mode); }

bool LeaveReversePlay(CPlayer* p, bool suspended) {
  p->bReversePlaying = 0;
  StopReversePlayThread(p);
  ClearReversePictureList(p);
  StopDecodeThread(p);
  const uint32_t target = p->dwCurFrameNo;
  if (!SeekToIndexEntry(p, FindGroupEntry(p, target))) return false;
  StartReadThread(p);
  // The decoder is brought up to the picture on screen, so forward play goes on after it.
  DecodeRange(p, target, RangeMode::kDrop);
  ClearPictureList(p);
  ClearReversePictureList(p);
  p->bForwardSuspended = suspended ? 1 : 0;
  p->bPlaying = 1;
  StartDecodeThread(p);
  return true;
}

}  // namespace kq
