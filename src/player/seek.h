// Moving a file player to another place through its key-frame index: the read position
// moved to a key frame, then frames decoded forward on the calling thread, one per pulse,
// up to the one wanted; and the forward single step.
#pragma once

#include <cstdint>

#include "player/decode_step.h"

namespace kq {

class CKeyFrameIndex;
class CPlayer;

// How a range ended.
enum class RangeEnd {
  kStopped,    // a stop event ended it (0 to the callers)
  kReached,    // the target's picture was the last one produced
  kExhausted,  // no frame will come any more (the file's last frame, a truncated or damaged file)
};

constexpr uint32_t kMaxIndexGapMs = 60 * 1000;

// The entry a time seek starts from: the last whose time after entry 0 is at or below `ms`,
// or -1 when the index has no entry or its times jump by more than a minute (or go
// backwards) between entries the search passes, up to the one that ends it.
int32_t FindTimeEntry(const CKeyFrameIndex& index, uint32_t ms);
// The index entry of the group that holds the frame numbered `frameNo` (the last key frame
// at or before it; the last entry past the file's last frame), or -1 when there is none or
// the index is not complete.
int32_t FindGroupEntry(const CPlayer* player, uint32_t frameNo);
// Empties the demultiplexer and moves the read position to entry i's offset (the read
// thread stopped, not restarted): 1, or 0 without a file or for an entry out of range.
int SeekToIndexEntry(CPlayer* player, int32_t i);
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

// The seeks: 1 when done, 0 with nothing changed (no complete index, not playing, out of
// range, an index whose times jump by more than a minute or backwards on the way, or a
// call from inside one of the port's callbacks).
int SeekToTime(CPlayer* player, uint32_t ms);
int PlayerSetPlayPos(CPlayer* player, float pos);
int SeekToFrameNumber(CPlayer* player, uint32_t n);
// Shows the next picture and stands still; starts a stopped port. 0 in stream open mode 1.
int PlayerOneByOne(CPlayer* player);

}  // namespace kq
