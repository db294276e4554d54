/*
 * Turns one set of chunk-writer options into the options of four other writers and runs the one
 * the stream type asks for. Callers ask IsMoreFormat first, so its list and the switch in
 * WriteMoreFormat must name the same types. The output goes to the caller's byte vector, and the
 * lists of expected frames are dropped.
 */
#include "kqmux/more_formats.h"

#include "kqmux/fixed_chunk_stream.h"
#include "kqmux/kqms_stream.h"
#include "kqmux/offset_table_block.h"
#include "kqmux/segmented_stream.h"

namespace kq::mux {

bool IsMoreFormat(uint32_t streamType) {
  return streamType == 1 || streamType == 3 || streamType == 4 || streamType == 5;
}

bool WriteMoreFormat(const ChunkStreamOptions& o, int64_t startSeconds, bool timeLine, std::vector<uint8_t>* out,
                     std::string* error) {
  SequenceOptions seq;
  seq.width = o.width;
  seq.height = o.height;
  seq.fps = o.fps;
  seq.gop = o.gop;
  seq.frames = o.frames;
  std::vector<WrittenFrame> frames;
  switch (o.streamType) {
    case 1: {
      FixedChunkStreamOptions f;
      f.seq = seq;
      f.audio = o.audio;
      f.firstSeqNo = o.firstSeqNo;
      return WriteFixedChunkStream(f, out, &frames, error);
    }
    case 3:
      // This writer is built on the chunk writer, so it takes the options unchanged.
      return WriteSegmentedStream(o, out, nullptr, error);
    case 4: {
      OffsetTableOptions t;
      t.seq = seq;
      t.audio = o.audio;
      // With the block size equal to the picture count, the block is not closed before the last
      // picture. Pictures left out as too large do not change that, as the rest is flushed at the
      // end.
      t.framesPerBlock = o.frames;
      std::vector<std::vector<uint8_t>> blocks;
      if (!WriteOffsetTableBlocks(t, &blocks, &frames, error)) return false;
      for (const auto& b : blocks) Append(out, b);
      return true;
    }
    case 5: {
      KqmsStreamOptions k;
      k.seq = seq;
      k.audio = o.audio;
      k.firstSeqNo = o.firstSeqNo;
      k.startSeconds = static_cast<uint32_t>(startSeconds);
      k.text = o.text;
      k.timeLine = timeLine;
      return WriteKqmsStream(k, out, &frames, error);
    }
    default:
      if (error) *error = "no such stream type";
      return false;
  }
}

}  // namespace kq::mux
