// Decoding one frame late: a video frame is decoded once the frame behind it has been
// fetched, with the time up to that frame as its display duration. This is the one
// implementation of it, behind every loop that decodes a player's stream forward: the decode
// thread, the range decoder of seeks and steps (and of reverse play), and the tests, fuzz
// targets and benchmarks that drive a player by hand.
#pragma once

#include <cstdint>
#include <functional>

#include "kqframe.h"

namespace kq {

class CPlayer;

constexpr int32_t kLiveBacklog = 25;  // open mode 1: more queued frames show at once

// Where the pictures of a range go.
enum class RangeMode : uint32_t {
  kDrop = 0,     // only brings the decoder up to the target
  kForward = 1,  // appends every picture to the picture queue
  // Pictures before the target go to the front of the reverse list (newest first), the
  // others to the queue. Reverse play's ranges end at the picture on screen, or at the
  // key frame of the group it showed last, or where a seek put it.
  kReverse = 2,
};

// What a run of steps is for.
struct DecodeGoal {
  // The decode thread's: each duration gets the player's adaptive extra delay (in stream
  // open mode 1 a backlog of queued frames is shown at once), the pictures are queued, and
  // the file's last frame is decoded as soon as it is known to be the last.
  static DecodeGoal Play() { return {true, 0, RangeMode::kForward}; }
  // A range's: up to and including the first frame numbered at or above `target` (unsigned),
  // its picture the last one, with duration 0. A range that fetches the file's last video
  // frame ends once the frame before it is decoded; the last frame itself is not.
  // A stream that reorders its pictures is different in three ways. Backwards, "before the
  // target" means before the target frame in time: frames after it in stream order may come
  // before it in time, so the range reads on to the next key frame and then ends the
  // decoder's stream, and every picture of the group comes out. A dropping range marks what
  // the decoder still holds from before the target in time to be dropped when it comes out.
  // And a range that meets the file's last frame decodes it too and ends the stream, so that
  // nothing held back is lost.
  static DecodeGoal Range(uint32_t target, RangeMode mode) { return {false, target, mode}; }

  bool bPlay;
  uint32_t dwTarget;
  RangeMode mode;
};

// What a run of steps holds between its steps: at most two frames of the player's
// demultiplexer, given back through it.
struct LateFrames {
  _tagFRAME* previous = nullptr;  // decoded by the step that fetched its successor
  _tagFRAME* current = nullptr;   // the frame fetched last
  bool fetched = true;            // the last step fetched a video frame
  bool reached = false;           // a range's target frame has been fetched
  // The time stamp of the first frame a range fetched at or above its target (the target
  // frame); the pictures that come out before it is fetched are all before it in time.
  bool targetSeen = false;
  uint32_t targetTime = 0;
};

enum class StepResult {
  kNoDemux,     // the player has no demultiplexer (stopped)
  kNoFrame,     // no frame this time (an empty queue); more may come
  kPassedOver,  // a frame that is not video (sound, or of no kind) was taken and handled
  kDrained,     // no video frame, and none will come: the file has been read through
  kFetched,     // a video frame was fetched, and the frame before it decoded where it could be
  // A range's target frame has been decoded (or tried): the range is done. With no frame
  // before it waiting (the range begins at it, or goes on from a target reached before), the
  // step that fetches the target decodes it at once.
  kReached,
  kLastFrame,  // a range decoded the frame before the file's last video frame: it is done
};

// One step: gives back the frame decoded by the step before, fetches the next frame (the
// parse, source-buffer and sound callbacks run here, under csDemux), and decodes the frame
// before it. Takes csDemux and csPictures itself; the caller may hold csDemux.
StepResult DecodeStep(CPlayer* player, LateFrames& frames, const DecodeGoal& goal);

// The stream brings no more frames: as a step that finds it read through, so for the play
// goal the frame waiting for its successor is decoded as the last (duration 0) and the
// pictures the decoder held back for reordering come out after it. The decode
// thread comes here once a file has been read through; hands that feed a player's
// demultiplexer themselves (tests, fuzz targets, benchmarks) call it at the end of their data.
void DecodeStreamEnd(CPlayer* player, LateFrames& frames, const DecodeGoal& goal);

// Gives back the frames a run still holds, each once, under csDemux.
void ReleaseLateFrames(CPlayer* player, LateFrames& frames);

// For the hands that feed a player's demultiplexer themselves (tests, fuzz targets,
// benchmarks): every queued frame through the decode thread's steps, then the stream's end,
// with afterStep() after each step and after the end (to take the pictures off the queue);
// the frames go back at the end. The video frames fetched.
int DecodeQueuedFrames(CPlayer* player, const std::function<void()>& afterStep = {});

// Whether `frame` is the file's last video frame as the complete key-frame index knows it.
bool IsLastFileFrame(const CPlayer* player, const _tagFRAME* frame);
// Whether the read thread has ended and the demultiplexer holds nothing more: no frame
// will come, and a frame held for its successor is the last one. The caller holds csDemux.
bool FileDrained(CPlayer* player);

}  // namespace kq
