// What a port's commands (play_control, seek, reverse_play) and its threads share: the
// starts and stops of the read, decode and reverse-play threads, the control calls that
// hand the port to one command at a time, the wait for the pulse, the move to an entry of
// the key-frame index, the decoding of a range of frames on the calling thread, and the
// way from reverse play back to forward play.
//
// The rule reverse play lives by: while the reverse-play thread runs, the read thread and
// the decoder are its own (for each group it moves the read position, starts the read
// thread again and closes the decoder), so a holder of the control lock stops it before
// it touches either. Every command that moves, reads or decodes does so: Stop, the seeks
// and leaving reverse play stop it first, and a new reverse play replaces it.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>

#include "platform/sync.h"
#include "player/decode_step.h"
#include "player/port_waits.h"

namespace kq {

class CKeyFrameIndex;
class CPlayer;

constexpr uint32_t kReadThreadExit = 20;
constexpr uint32_t kDecodeThreadExit = 21;
constexpr uint32_t kReverseThreadExit = 22;
// Without a pulse the play threads pace themselves on this period.
constexpr uint32_t kNoPulsePeriodMs = 5;

// ---- The threads.

// Their bodies, beside the commands that drive them (the read and decode threads in
// play_control.cpp, the reverse-play thread in reverse_play.cpp). Run by the start
// operations below; tests may run them by hand.
uint32_t ReadThreadProc(CPlayer* player);
uint32_t DecodeThreadProc(CPlayer* player);
// From the group that holds frame `startFrameNo`: the first picture it shows is the one
// before that frame.
uint32_t ReversePlayThreadProc(CPlayer* player, uint32_t startFrameNo);

// Thread operations; each start first stops the thread it replaces. The caller holds csControl.
void StartReadThread(CPlayer* player);
void StopReadThread(CPlayer* player);
void StartDecodeThread(CPlayer* player);
void StopDecodeThread(CPlayer* player);
void StopReversePlayThread(CPlayer* player);
// Replaces the decode thread (or a reverse-play thread) by a reverse-play thread that plays
// backwards from frame `startFrameNo`: the forward queue is emptied.
void RestartReversePlayThread(CPlayer* player, uint32_t startFrameNo);

// Waits for a pulse event registered with the player's pulse, at most `longestMs` (without
// a pulse, one pulse period), and resets it: false when one of the stop events ended the
// wait instead (a time-out counts as a pulse).
bool WaitPlayerPulse(CPlayer* player, plat::Event& pulse, std::initializer_list<plat::Waitable*> stops,
                     uint32_t longestMs = plat::kInfinite);

// Creates the demultiplexer of the source's stream type when there is none (under csDemux).
void EnsureDemux(CPlayer* player);

// ---- The control calls.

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
  std::optional<CrossPortWait> cross_;
  bool announced_ = false;
  bool held_ = false;
};

// A stop announced: seeks and steps under way end their ranges at their next pulse, and
// control calls that wait for the lock give up. A Stop takes its own back once it has the
// lock (ControlCall); a close, made before it waits for the calls in flight on the port,
// never does: the player goes.
void AnnounceStop(CPlayer* player);
// Whether the ranges of the player's seeks and steps must end now: a stop event, or a stop
// or close announced.
bool StopRequested(CPlayer* player);

// ---- Moving through a file's key-frame index.

// The key-frame index of a file port once its scan is complete, else null.
const CKeyFrameIndex* CompleteFileIndex(const CPlayer* player);
// The index entry of the group that holds the frame numbered `frameNo` (the last key frame
// at or before it; the last entry past the file's last frame), or -1 when there is none or
// the index is not complete.
int32_t FindGroupEntry(const CPlayer* player, uint32_t frameNo);
// Empties the demultiplexer and moves the read position to entry i's offset (the read
// thread stopped, not restarted): 1, or 0 without a file or for an entry out of range.
int SeekToIndexEntry(CPlayer* player, int32_t i);

// How a range ended.
enum class RangeEnd {
  kStopped,    // a stop event ended it (0 to the callers)
  kReached,    // the target's picture was the last one produced
  kExhausted,  // no frame will come any more (the file's last frame, a truncated or damaged file)
};

// Decodes from the read position up to and including the first frame numbered at or above
// a target (DecodeGoal::Range), on the calling thread, one video frame per pulse (the sound
// frames between them taken on the way) and only while the CPU-load monitor does not report
// an overload. A range may be decoded in parts: each Run goes on from where the one before
// ended, so asking for one frame more at a time costs a pulse a frame, as one Run does.
class CRangeDecoder {
 public:
  explicit CRangeDecoder(CPlayer* player);
  // Gives back the frames it still holds.
  ~CRangeDecoder();
  CRangeDecoder(const CRangeDecoder&) = delete;
  CRangeDecoder& operator=(const CRangeDecoder&) = delete;
  RangeEnd Run(uint32_t target, RangeMode mode);

 private:
  CPlayer* p_;
  LateFrames frames_;
};
// A range in one Run.
RangeEnd DecodeRange(CPlayer* player, uint32_t target, RangeMode mode);

// ---- Leaving reverse play.

// Leaves reverse play for forward play from the picture on screen: the reverse-play thread
// stopped and its pictures dropped, the decoder brought up to the picture on screen on the
// calling thread, the decode thread started (holding still when `suspended`, for a step).
// False when no key frame of the index precedes the picture on screen. The caller holds
// csControl.
bool LeaveReversePlay(CPlayer* player, bool suspended);

}  // namespace kq
