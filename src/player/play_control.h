// Playing a port: Play, Pause and Stop, the live-stream input, and the two threads of
// forward play. The read thread (files) feeds the file into the demultiplexer in paced
// blocks and tells the host when the file has been consumed; the decode thread decodes
// one frame late into the picture queue and offers the oldest picture on every pulse.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>

#include "kqframe.h"
#include "platform/sync.h"
#include "player/port_waits.h"

namespace kq {

class CPlayer;

constexpr uint32_t kReadThreadExit = 20;
constexpr uint32_t kDecodeThreadExit = 21;
constexpr uint32_t kReverseThreadExit = 22;
constexpr int32_t kReadWhileFramesAtMost = 10;  // the read thread reads only this far ahead
constexpr uint32_t kDecodeAhead = 3;            // pictures queued ahead of the display manager
constexpr uint32_t kDecodePulseWaitMs = 50;
constexpr uint32_t kSourceBufferThreshold = 5;
// Without a pulse the play threads pace themselves on this period.
constexpr uint32_t kNoPulsePeriodMs = 5;

// Starts, resumes, or starts again from the beginning after the file was consumed. 0 without
// a source, when the decode thread cannot be started, and from inside the port's callbacks.
// `suspended` starts a stopped port without presenting (a step then shows the first picture).
int PlayerPlay(CPlayer* player, HWND hWnd, bool suspended = false);
// 0 in stream open mode 1.
int PlayerPause(CPlayer* player);
// Ends the play threads, empties the queues, destroys the demultiplexer and the renderer
// holder; a file port rewinds. False (nothing done) from inside the port's own callbacks,
// where the threads to be joined may be the calling one.
bool PlayerStop(CPlayer* player);
// Stream ports after Play: Demux_push's result; 0 on a file port or without a demultiplexer.
int PlayerInputData(CPlayer* player, const uint8_t* data, uint32_t length);
// Creates the demultiplexer of the source's stream type when there is none (under csDemux).
void EnsureDemux(CPlayer* player);

// A host's control call on a player (Play, Stop, a seek, a step, PlayBack, a backward
// step) for as long as it lives: the player's control lock, taken in turn. Refused (false)
// from inside one of the player's own callbacks, where the threads to be joined may be the
// calling one; from inside another port's callback when the player's threads wait for that
// port (CrossPortWait); and, but for a stop, while a stop is pending, which would undo the
// call at once. A stop is announced before it waits for its turn: a seek or step under way
// ends its range at its next pulse and gives the lock up.
class ControlCall {
 public:
  enum Kind { kCommand, kStop };
  explicit ControlCall(CPlayer* player, Kind kind = kCommand);
  ~ControlCall();
  ControlCall(const ControlCall&) = delete;
  ControlCall& operator=(const ControlCall&) = delete;
  explicit operator bool() const { return held_; }

 private:
  CPlayer* const p_;
  const Kind kind_;
  std::optional<CrossPortWait> cross_;
  bool announced_ = false;
  bool held_ = false;
};

// A close's stop, announced before the close waits for the calls in flight on the port:
// they end as they would for a Stop. Never taken back: the player goes.
void AnnounceClose(CPlayer* player);
// Whether the ranges of the player's seeks and steps must end now: a stop event, or a stop
// or close announced.
bool StopRequested(CPlayer* player);

// Thread operations; each start first stops the thread it replaces. The caller holds csControl.
void StartReadThread(CPlayer* player);
void StopReadThread(CPlayer* player);
void StartDecodeThread(CPlayer* player);
void StopDecodeThread(CPlayer* player);
void StopReversePlayThread(CPlayer* player);
// Replaces the decode thread (or a reverse-play thread) by a reverse-play thread that plays
// backwards from frame `startFrameNo`: the forward queue is emptied.
void RestartReversePlayThread(CPlayer* player, uint32_t startFrameNo);
void ClearPictureList(CPlayer* player);
void ClearReversePictureList(CPlayer* player);

// The threads' bodies (run by the start operations; tests may run them by hand).
uint32_t ReadThreadProc(CPlayer* player);
uint32_t DecodeThreadProc(CPlayer* player);

// Waits for the player's pulse event (or, without a pulse, one pulse period) and resets
// it: false when one of the stop events ended the wait instead.
bool WaitPlayerPulse(CPlayer* player, plat::Event& pulse, std::initializer_list<plat::Waitable*> stops,
                     uint32_t timeoutMs = plat::kInfinite);

}  // namespace kq
