#include "player/play_control.h"

#include <algorithm>
#include <array>
#include <functional>
#include <memory>
#include <new>

#include "demux/demux.h"
#include "platform/window/window.h"
#include "player/decode_step.h"
#include "player/frame_pipeline.h"
#include "player/host_callback.h"
#include "player/input_source.h"
#include "player/play_speed.h"
#include "player/player.h"
#include "player/presentation.h"
#include "player/pulse.h"
#include "player/reverse_play.h"
#include "player/test_hooks.h"
#include "player/video_decoder.h"
#include "player/video_render.h"

namespace kq {

namespace {

CPulse* PulseOf(const CPlayer* player) { return player->pPulse ? player->pPulse->Object() : nullptr; }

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

int32_t DemuxCount(CPlayer* player, int32_t keep) {
  std::lock_guard l(player->csDemux);
  return player->pDemux ? Demux_count(player->pDemux.get()) : keep;
}

// Pushes one block, retrying on later pulses while the demultiplexer is full. The lock is
// not held across the wait, so the decode thread can drain the queue meanwhile. False
// when a stop ended the retries.
bool PushBlock(CPlayer* player, plat::Event& pulse, bool hasPulse, const uint8_t* data, uint32_t n) {
  for (;;) {
    {
      std::lock_guard l(player->csDemux);
      if (!player->pDemux || Demux_push(player->pDemux.get(), data, n)) return true;
    }
    if (!player->bPlaying) return false;
    if (!WaitPlayerPulse(player, pulse, {&player->hReadStopEvent}, hasPulse ? plat::kInfinite : kNoPulsePeriodMs))
      return false;
  }
}

void ReadThreadMain(CPlayer* player) {
  plat::NameCurrentThread("kq-read");
  plat::Event pulse(true);
  std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[kInputReadSize]);
  CPulse* pulser = PulseOf(player);
  if (pulser) pulser->AddEvent(&pulse);
  int32_t count = 0;
  while (buffer && player->bPlaying) {
    CInputFile* input = player->pInputFile.get();
    if (!input || player->hReadStopEvent.IsSet()) break;
    if (!WaitPlayerPulse(player, pulse, {&player->hReadStopEvent}, pulser ? plat::kInfinite : kNoPulsePeriodMs)) break;
    count = DemuxCount(player, count);
    const bool paused = player->bPaused && player->dwRangeDecodes == 0;
    if (paused || static_cast<uint32_t>(count) > static_cast<uint32_t>(kReadWhileFramesAtMost)) continue;
    const uint32_t n = input->InputFileRead(buffer.get());
    if (n == 0xFFFFFFFFu) break;
    if (n > 0 && !PushBlock(player, pulse, pulser != nullptr, buffer.get(), n)) break;
    // A file that no longer holds the bytes it had (it shrank) ends here too.
    const bool atEnd = n == 0 || input->InputFileAtEnd();
    {
      std::lock_guard l(player->csDemux);
      // The parsers hold a chunk back until the next magic: at the end of the file the
      // last one is released here.
      if (atEnd && player->pDemux) Demux_end(player->pDemux.get());
      if (player->pDemux) count = Demux_count(player->pDemux.get());
    }
    if (atEnd && count == 0) {
      const uint32_t key = player->dwKey;
      if (HWND wnd = player->hFileEndWnd) plat::PostMessage(wnd, player->dwFileEndMsg, key, key);
      break;
    }
  }
  if (pulser) pulser->RemoveEvent(&pulse);
  player->bReadAtEnd = 1;
}

void DecodeThreadMain(CPlayer* player) {
  plat::NameCurrentThread("kq-decode");
  EnsureDemux(player);
  LateFrames frames;
  bool fetchedLastPass = true;
  const bool hasPulse = PulseOf(player) != nullptr;
  while (player->bPlaying) {
    if (player->hDecodeStopEvent.IsSet()) break;
    const int32_t count = DemuxCount(player, 0);
    // Parse-only ports run through queued frames without waiting, but only while frames
    // keep coming: a paused one would otherwise spin.
    if (!(player->bParseOnly && count != 0 && fetchedLastPass)) {
      if (!WaitPlayerPulse(player, *player->hPulseEvent, {&player->hDecodeStopEvent},
                           hasPulse ? kDecodePulseWaitMs : kNoPulsePeriodMs) &&
          player->hDecodeStopEvent.IsSet())
        break;
    }
    fetchedLastPass = false;
    if (player->bForwardSuspended && !player->bStepForward) continue;
    PresentNextPicture(player);
    if (GetPictureCount(player) >= kDecodeAhead) continue;
    fetchedLastPass = DecodeStep(player, frames, DecodeGoal::Play()) == StepResult::kFetched;
  }
  player->pVideoDecoder->Close();
  ReleaseLateFrames(player, frames);
}

}  // namespace

bool WaitPlayerPulse(CPlayer*, plat::Event& pulse, std::initializer_list<plat::Waitable*> stops, uint32_t timeoutMs) {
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

uint32_t ReadThreadProc(CPlayer* player) {
  if (player) ReadThreadMain(player);
  return kReadThreadExit;
}

uint32_t DecodeThreadProc(CPlayer* player) {
  if (player) DecodeThreadMain(player);
  return kDecodeThreadExit;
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

void ClearPictureList(CPlayer* player) {
  std::lock_guard l(player->csPictures);
  ClearPictureList(player->lstPictures);
}

void ClearReversePictureList(CPlayer* player) {
  std::lock_guard l(player->csPictures);
  ClearPictureList(player->lstReversePictures);
}

ControlCall::ControlCall(CPlayer* player, Kind kind) : p_(player), kind_(kind) {
  if (HostCallbackScope::Inside(player)) return;
  if (!cross_.emplace(player)) return;
  if (kind_ == kStop) {
    // A seek or step running on another thread ends its range at these and gives the
    // control back; the ones waiting for the lock find the stop pending and give up.
    announced_ = true;
    ++p_->dwStopsPending;
    p_->hDecodeStopEvent.Set();
    p_->hReverseStopEvent.Set();
  }
  p_->csControl.lock();
  held_ = true;
  AtTestPoint(TestPoint::kControlTaken, p_);
  if (kind_ == kCommand && p_->dwStopsPending != 0) {
    p_->csControl.unlock();
    held_ = false;
  }
}

ControlCall::~ControlCall() {
  // Done before the lock goes to the next waiter, which must not find this stop pending.
  if (announced_) --p_->dwStopsPending;
  if (held_) p_->csControl.unlock();
}

void AnnounceClose(CPlayer* player) {
  ++player->dwStopsPending;
  player->hDecodeStopEvent.Set();
  player->hReverseStopEvent.Set();
}

bool StopRequested(CPlayer* player) {
  return player->dwStopsPending != 0 || player->hDecodeStopEvent.IsSet() || player->hReverseStopEvent.IsSet();
}

int PlayerPlay(CPlayer* player, HWND hWnd, bool suspended) {
  ControlCall control(player);
  if (!control) return 0;
  if (!hWnd) hWnd = player->hPlayWnd;
  CVideoRender* render = player->pVideoRender.get();
  render->Open(hWnd);
  player->hPlayWnd = hWnd;
  SetSpeed(player, 1.0f, true);
  player->dwDecodedFrames = 0;
  player->bPaused = 0;
  player->bStepBack = 0;
  {
    std::lock_guard l(player->csDemux);
    player->stBitRate.Clear();
  }
  render->SetCallerKey(player->dwKey);
  EnsureDemux(player);

  if (player->bReversePlaying) return LeaveReversePlay(player, false) ? 1 : 0;

  if (player->bForwardSuspended) {
    player->bForwardSuspended = 0;
    player->bPlaying = 1;
    if (!player->hReadThread) StartReadThread(player);
    if (!player->hDecodeThread) StartDecodeThread(player);
    return 1;
  }
  const bool filePort = player->dwStreamOpenMode == 0;
  if (filePort ? !player->pInputFile : !player->pInputStream) return 0;
  player->bPlaying = 1;
  player->bForwardSuspended = suspended ? 1 : 0;
  if (filePort) {
    if (player->pInputFile->InputFileAtEnd()) {
      player->pInputFile->InputFileSetPos(0);
      player->pVideoDecoder->Close();
      ClearPictureList(player);
    }
    StartReadThread(player);
  }
  StartDecodeThread(player);
  return player->hDecodeThread ? 1 : 0;
}

int PlayerPause(CPlayer* player) {
  if (player->dwStreamOpenMode == 1) return 0;
  if (player->bReversePlaying)
    player->bReversePaused = 1;
  else
    player->bForwardSuspended = 1;
  player->bPaused = 1;
  return 1;
}

bool PlayerStop(CPlayer* player) {
  ControlCall control(player, ControlCall::kStop);
  if (!control) return false;
  // A host that decodes a stream itself has handed over its last bytes.
  EndOneFrameStream(player);
  player->bReversePlaying = 0;
  StopThread(player->hReverseThread, player->hReverseStopEvent);
  ClearReversePictureList(player);
  player->bPlaying = 0;
  StopReadThread(player);
  StopDecodeThread(player);
  ClearPictureList(player);
  {
    std::lock_guard l(player->csDemux);
    player->pDemux.reset();
  }
  player->pVideoDecoder->Close();
  // Its display goes; the holder stays, with its settings put back as they were at the open.
  player->pVideoRender->CloseDisplay();
  player->bForwardSuspended = 0;
  player->bStepForward = 0;
  if (player->dwStreamOpenMode == 0 && player->pInputFile) {
    player->pInputFile->InputFileSetPos(0);
    std::lock_guard l(player->csPictures);
    player->SetCurPicture(DecodedPicture{});
  }
  return true;
}

int PlayerInputData(CPlayer* player, const uint8_t* data, uint32_t length) {
  // The stream's lock is held across the port's frame callbacks.
  const CrossPortWait cross(player, true);
  if (!cross) return 0;
  std::lock_guard l(player->csDemux);
  if (player->dwStreamOpenMode == 0 || !player->pDemux) return 0;
  return Demux_push(player->pDemux.get(), data, length) ? 1 : 0;
}

}  // namespace kq
