// The terminal side of the host: keys in raw mode, and the guarantee that the terminal
// gets its settings back however the program ends.
#pragma once

#include <csignal>
#include <cstddef>
#include <cstdint>

#include "kqwindow.h"

namespace kqhost {

// A key as the host's controls see it, typed in the terminal or in the X11 window alike:
// the character it types (' ', 'q', '[', 27 for Escape) or one of the codes below, which
// are the window layer's own.
using Key = uint32_t;
constexpr Key kNoKey = 0;
constexpr Key kKeyLeft = KQ_WINDOW_KEY_LEFT;
constexpr Key kKeyRight = KQ_WINDOW_KEY_RIGHT;
constexpr Key kKeyUp = KQ_WINDOW_KEY_UP;
constexpr Key kKeyDown = KQ_WINDOW_KEY_DOWN;
constexpr Key kKeyEscape = 27;
constexpr Key kKeyUnknown = 0xFFFFFFFFu;  // a sequence the host has no use for, taken whole

// Decodes the key at the start of buf (n bytes) and stores how many bytes it took in
// *used. An escape sequence cut short (more bytes may follow) takes 0 bytes and gives
// kNoKey, unless `complete` says no more bytes are coming.
Key DecodeKey(const char* buf, size_t n, bool complete, size_t* used);

// Raw mode on standard input while the object lives (only when it is a terminal).
// The saved settings are also put back on SIGINT, SIGTERM, SIGHUP, SIGQUIT and on
// crashes; the quitting signals (and a closed output pipe) then only ask the program to
// stop (QuitRequested, QuitSignal), and a second one ends it at once with 128 + its number.
class Terminal {
 public:
  Terminal();
  ~Terminal();
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  bool raw() const { return raw_; }
  // The keys typed since the last call, one at a time; kNoKey when there is none.
  Key ReadKey();
  static bool QuitRequested();
  // The signal that asked the program to stop, 0 when none did.
  static int QuitSignal();

 private:
  bool raw_ = false;
  char pending_[16];
  size_t npending_ = 0;
};

}  // namespace kqhost
