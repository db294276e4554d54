// What the command line asks the host to do.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kqhost {

enum class SeekKind { kNone, kPosition, kTime, kFrame };

struct Options {
  std::string library;    // libkqplay.so; empty: beside the program
  std::string companion;  // libkqcompanion.so.1; empty: beside the program
  std::string recording;  // the file to play or push; "-": standard input, pushed
  bool list = false;      // list the library's exports and stop
  bool help = false;
  bool version = false;
  uint32_t port = 0;
  bool stream = false;       // push the file as a live stream
  uint32_t stream_mode = 2;  // 1 catches up, 2 paces and pauses like a file
  bool headless = false;     // a memory window even when a display answers
  std::string display;       // X11 display name; empty: $DISPLAY
  std::string renderer;      // d3d9, ddraw or gdi: the one renderer the module may use; empty: all
  int32_t width = 704, height = 576;
  SeekKind seek = SeekKind::kNone;
  double seek_pos = 0;             // 0 to 1
  uint32_t seek_value = 0;         // milliseconds or frame number
  std::optional<uint64_t> frames;  // stop after this many pictures
  uint32_t speed = 1;              // 1, 2, 4, 8, 16
  bool slow = false;               // speed makes slower instead of faster
  bool dump_frames = false;
  bool dump_index = false;
  bool info = false;  // information only: no playing
  bool index = true;  // build the key-frame index
  bool sound = true;
  bool quiet = false;       // no progress line
  std::string snapshot;     // BMP of the last picture on screen, written at the end
  bool decode_one = false;  // decode through KQ_PLAY_DecodeOneFrame as fast as it goes; no playing
  // A part of the picture (pixels) also shown in a second window; width 0: none.
  struct {
    int32_t x = 0, y = 0, width = 0, height = 0;
  } region;
};

struct ParseResult {
  bool ok = false;
  std::string error;  // why the command line was refused
};

// Reads argv[1..argc-1]. An option's value follows as the next word or after an "="
// ("--port 3", "--port=3"); after "--" every word is a recording. A refused command line
// leaves opts partly filled.
ParseResult ParseOptions(int argc, const char* const* argv, Options* opts);

// A time as the options take it, in milliseconds: seconds ("5", "4.5"), [[h:]m:]s[.ms] as
// a clock shows it ("1:30", "1:02:03.250"; minutes and seconds below 60 after the first
// field), or whole milliseconds that say so ("4000ms"). False for anything else and for
// times past 2^32 - 1 ms.
bool ParseTime(const char* text, uint32_t* ms);

// The usage text, ending in a line feed; the keys are the session's to list.
std::string UsageText();
// The line that says how the command line is used, for a refusal.
std::string UsageLine();

}  // namespace kqhost
