#pragma once
// Offset-table blocks (stream type 4): a table of u32 entries ended by 0 (bits 0 to 27 the
// frame's offset in the block, top byte 0x40 for audio, top bits 11 for a key picture), then
// the frames: 120-byte audio frames, and video frames that open with a u16 whose value with
// the low two bits cleared is the frame's length, the word included.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "kqmux/write_helpers.h"

namespace kq::mux {

enum class BlockEntryKind { kAudio, kKey, kPredicted };

struct BlockEntry {
  BlockEntryKind kind;
  std::vector<uint8_t> frame;  // the frame's bytes as they stand in the block
};

// The frame of a picture: length word, picture, zero padding to a multiple of 4 bytes.
// Empty when the picture cannot be held (a frame holds 32 to 32768 bytes).
std::vector<uint8_t> BlockVideoFrame(std::span<const uint8_t> picture);
// A block of the given frames behind their table.
std::vector<uint8_t> OffsetTableBlock(const std::vector<BlockEntry>& entries);

struct OffsetTableOptions {
  SequenceOptions seq;
  int framesPerBlock = 10;
  bool audio = false;  // one 120-byte audio frame behind every picture
};

// Writes blocks (one vector each); pictures too large for a frame are left out. Frame
// numbers, times and table positions in `frames` are those the reader gives.
bool WriteOffsetTableBlocks(const OffsetTableOptions& o, std::vector<std::vector<uint8_t>>* blocks,
                            std::vector<WrittenFrame>* frames, std::string* error);

}  // namespace kq::mux
