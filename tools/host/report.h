// The lines the host prints: the progress line, one line per frame, the index.
#pragma once

#include <cstdint>
#include <string>

#include "host/module.h"

namespace kqhost {

struct Progress {
  double position = -1;       // 0 to 1; below 0 when the module cannot tell
  uint32_t time_ms = 0;       // from the first key frame
  uint32_t duration_ms = 0;   // 0 until the index is complete
  uint32_t frame = 0;         // frames played
  uint32_t total_frames = 0;  // 0 until the index is complete
  double fps = 0;             // pictures per second reaching the host
  int speed_shift = 0;        // speed 2^shift: 2 is four times faster, -1 half speed
  int volume_percent = -1;    // sound on at this volume; below 0: sound off
  bool paused = false;
  bool reverse = false;  // playing (or held, or stepping) backwards
};

// "mm:ss.mmm", or "h:mm:ss.mmm" from an hour on.
std::string FormatTime(uint32_t ms);
// "16x", "1x", "1/4x".
std::string FormatSpeed(int shift);
std::string FormatProgress(const Progress& p);
// One frame taken from the stream, as the parse callback sees it.
std::string FormatFrame(const _tagFRAME& f);
// "pos P  frame F  ts T" of one key frame; the index lines number them.
std::string FormatKeyFrame(const IndexEntry& e);
std::string FormatIndexEntry(size_t i, const IndexEntry& e);

}  // namespace kqhost
