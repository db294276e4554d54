#include "player/play_control.h"

#include <memory>
#include <new>

#include "demux/demux.h"
#include "platform/window/window.h"
#include "player/decode_step.h"
#include "player/frame_pipeline.h"
#include "player/input_source.h"
#include "player/play_speed.h"
#include "player/player.h"
#include "player/port_threads.h"
#include "player/presentation.h"
#include "player/pulse.h"
#include "player/video_decoder.h"
#include "player/video_render.h"

namespace kq {

namespace {

CPulse* PulseOf(const CPlayer* player) { return player->pPulse ? player->pPulse->Object() : nullptr; }

int32_t DemuxCount(CPlayer* player, int32_t keep) {
  std::lock_guard l(player->csDemux);
  return player->pDemux ? Demux_count(player->pDemux.get()) : keep;
}

// Pushes one block, retrying on later pulses while the demultiplexer is full. The lock is
// not held across the wait, so the decode thread can drain the queue meanwhile. False
// when a stop ended the retries.
bool PushBlock(CPlayer* player, plat::Event& pulse, const uint8_t* data, uint32_t n) {
  for (;;) {
    {
      std::lock_guard l(player->csDemux);
      if (!player->pDemux || Demux_push(player->pDemux.get(), data, n)) return true;
    }
    if (!player->bPlaying) return false;
    if (!WaitPlayerPulse(player, pulse, {&player->hReadStopEvent})) return false;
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
    if (!WaitPlayerPulse(player, pulse, {&player->hReadStopEvent})) break;
    count = DemuxCount(player, count);
    const bool paused = player->bPaused && player->dwRangeDecodes == 0;
    if (paused || static_cast<uint32_t>(count) > static_cast<uint32_t>(kReadWhileFramesAtMost)) continue;
    const uint32_t n = input->InputFileRead(buffer.get());
    if (n == 0xFFFFFFFFu) break;
    if (n > 0 && !PushBlock(player, pulse, buffer.get(), n)) break;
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
  while (player->bPlaying) {
    if (player->hDecodeStopEvent.IsSet()) break;
    const int32_t count = DemuxCount(player, 0);
    // Parse-only ports run through queued frames without waiting, but only while frames
    // keep coming: a paused one would otherwise spin.
    if (!(player->bParseOnly && count != 0 && fetchedLastPass)) {
      if (!WaitPlayerPulse(player, *player->hPulseEvent, {&player->hDecodeStopEvent}, kDecodePulseWaitMs) &&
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

uint32_t ReadThreadProc(CPlayer* player) {
  if (player) ReadThreadMain(player);
  return kReadThreadExit;
}

uint32_t DecodeThreadProc(CPlayer* player) {
  if (player) DecodeThreadMain(player);
  return kDecodeThreadExit;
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

int PlayerOneByOne(CPlayer* p) {
  if (p->dwStreamOpenMode == 1) return 0;
  ControlCall control(p);
  if (!control) return 0;
  // From reverse play: forward from the picture on screen, held for the step.
  if (p->bReversePlaying && !LeaveReversePlay(p, true)) return 0;
  if (!p->bPlaying && !PlayerPlay(p, p->hPlayWnd, true)) return 0;
  // The decode thread presents while a step is pending, suspended or not: it stays
  // suspended while the step is marked, so no pass in between shows a picture at normal
  // pace, and presenting the stepped picture suspends it again.
  p->bForwardSuspended = 1;
  p->bStepForward = 1;
  SetSoundAllowed(p, false);  // no sound while stepping; Play brings it back
  p->bReversePlaying = 0;
  // Reading goes on behind a step (bounded by the demultiplexer's fill), so steps after a
  // Pause do not run dry on the frames read before it.
  p->bPaused = 0;
  return 1;
}

bool PlayerStop(CPlayer* player) {
  ControlCall control(player, ControlCall::kStop);
  if (!control) return false;
  // A host that decodes a stream itself has handed over its last bytes.
  EndOneFrameStream(player);
  player->bReversePlaying = 0;
  StopReversePlayThread(player);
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
