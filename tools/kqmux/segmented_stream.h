#pragma once
// Segmented chunk streams (stream type 3): the video and audio chunks of types 6 and 7,
// without a stream header, each followed by a 4-byte word.
#include <cstdint>
#include <string>
#include <vector>

#include "kqmux/chunk_stream.h"

namespace kq::mux {

// A chunk (as VideoChunk or AudioChunk make it) and the word behind it.
std::vector<uint8_t> SegmentedChunk(const std::vector<uint8_t>& chunk, uint32_t word = 0xEEEEEEEE);

// The stream type and header of `o` are ignored. `frames` are what a type-3 reader gives: the
// picture height as written (1072 stays 1072) and audio without times.
bool WriteSegmentedStream(ChunkStreamOptions o, std::vector<uint8_t>* out, std::vector<WrittenFrame>* frames,
                          std::string* error);

}  // namespace kq::mux
