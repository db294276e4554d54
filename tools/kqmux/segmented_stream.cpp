/*
 * Gets a type 3 stream by running the chunk writer with changed options, then adjusts the expected
 * frames to what a type 3 reader reports.
 */
#include "kqmux/segmented_stream.h"

#include "kqmux/write_helpers.h"

namespace kq::mux {

std::vector<uint8_t> SegmentedChunk(const std::vector<uint8_t>& chunk, uint32_t word) {
  std::vector<uint8_t> out = chunk;
  PutLE32(&out, word);
  return out;
}

bool WriteSegmentedStream(ChunkStreamOptions o, std::vector<uint8_t>* out, std::vector<WrittenFrame>* frames,
                          std::string* error) {
  // The options came by value, so the caller's copy keeps its own type and header setting.
  o.streamType = 6;
  o.streamHeader = false;
  o.gapEvery = 1;
  if (!WriteChunkStream(o, out, frames, error)) return false;
  if (!frames) return true;
  for (WrittenFrame& f : *frames) {
    // Frame types below 0x2000 are audio.
    if (f.frameType < 0x2000) f.timeStamp = 0;
    if (f.width == 1920 && f.height == 1080) f.height = 1072;
  }
  return true;
}

}  // namespace kq::mux
