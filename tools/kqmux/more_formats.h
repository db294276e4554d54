#pragma once
// The program's stream types 1, 3, 4 and 5, written from the chunk writer's options.
#include <cstdint>
#include <string>
#include <vector>

#include "kqmux/chunk_stream.h"

namespace kq::mux {

bool IsMoreFormat(uint32_t streamType);
// Type 4 writes all pictures into one offset-table block; `startSeconds` is the recording
// time of type 5, whose key frames carry a time line when `timeLine` is set.
bool WriteMoreFormat(const ChunkStreamOptions& o, int64_t startSeconds, bool timeLine, std::vector<uint8_t>* out,
                     std::string* error);

}  // namespace kq::mux
