// The lines the host prints: the progress line, one line per frame, the index.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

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
  double reached = 0;         // the speed the play time keeps against the clock; 0: not known
  int volume_percent = -1;    // sound on at this volume; below 0: sound off
  bool paused = false;
  bool reverse = false;  // playing (or held, or stepping) backwards
};

// How fast the play time moves against the clock: the speed reached, which the module's
// own pacing (one frame a 5 ms pulse) and a busy machine may keep below the speed asked.
// Measured between the moments the play time changed, over the last few seconds, so the
// steps from picture to picture do not count.
class SpeedMeter {
 public:
  // A new run: after any control, since seeks, steps and pauses move the play time by
  // other than playing.
  void Reset();
  // The play time (ms) as seen at `clock_ms`, a steady clock.
  void Sample(int64_t clock_ms, uint32_t play_ms);
  // The speed reached; 0 until the play time has changed over at least two seconds.
  double Reached() const;

 private:
  struct Point {
    int64_t clock_ms;
    uint32_t play_ms;
  };
  bool seen_ = false;
  uint32_t last_play_ = 0;
  std::vector<Point> points_;  // the moments the play time changed, oldest first
};

// "mm:ss.mmm", or "h:mm:ss.mmm" from an hour on.
std::string FormatTime(uint32_t ms);
// "16x", "1x", "1/4x".
std::string FormatSpeed(int shift);
// The speed asked, and the speed reached beside it when the two differ by more than the
// measurement's own error: "16x (7.9x reached)".
std::string FormatSpeeds(int shift, double reached);
std::string FormatProgress(const Progress& p);
// One frame taken from the stream, as the parse callback sees it.
std::string FormatFrame(const _tagFRAME& f);
// "pos P  frame F  ts T" of one key frame; the index lines number them.
std::string FormatKeyFrame(const IndexEntry& e);
std::string FormatIndexEntry(size_t i, const IndexEntry& e);

}  // namespace kqhost
