// Segmented chunk streams (stream type 3): the "00dc" bit-packed video chunks and 12-byte
// "00db" audio chunks of types 2, 6 and 7, each followed by a 4-byte word before the next
// chunk's magic.
#pragma once

#include <cstdint>

#include "demux/demux18.h"

namespace kq {

constexpr uint32_t kDemux18NewCapacity = 0x80000;
constexpr uint32_t kSegmentWordLen = 4;

class CDemux18New : public CBitPackedChunks {
 public:
  CDemux18New();
  int32_t ParseAudioChunk(uint32_t offset) override;
  int32_t ParseVideoChunk(uint32_t offset) override;

 private:
  // The bytes a chunk ending `end` bytes after its start takes with its word; -1 while the
  // word and the next magic have not arrived, 0 when no magic stands behind the word.
  int64_t Taken(const uint8_t* chunk, uint64_t end, uint64_t avail) const;
};

}  // namespace kq
