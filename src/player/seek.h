// Moving a file player to another place through its key-frame index: the read position
// moved to a key frame, then frames decoded forward on the calling thread, one per pulse,
// up to the one wanted.
#pragma once

#include <cstdint>

namespace kq {

class CKeyFrameIndex;
class CPlayer;

constexpr uint32_t kMaxIndexGapMs = 60 * 1000;

// The entry a time seek starts from: the last whose time after entry 0 is at or below `ms`,
// or -1 when the index has no entry or its times jump by more than a minute (or go
// backwards) between entries the search passes, up to the one that ends it.
int32_t FindTimeEntry(const CKeyFrameIndex& index, uint32_t ms);
// The seeks: 1 when done, 0 with nothing changed (no complete index, not playing, out of
// range, an index whose times jump by more than a minute or backwards on the way, or a
// call from inside one of the port's callbacks).
int SeekToTime(CPlayer* player, uint32_t ms);
int PlayerSetPlayPos(CPlayer* player, float pos);
int SeekToFrameNumber(CPlayer* player, uint32_t n);

}  // namespace kq
