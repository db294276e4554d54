// The terminal side of the host: keys in raw mode, and the guarantee that the terminal
// gets its settings back however the program ends.
#pragma once

#include <cstddef>
#include <csignal>

namespace kqhost {

enum class Key {
  kNone,
  kPause,       // space
  kStep,        // s or .
  kForward,     // right arrow or +
  kBack,        // left arrow or -
  kBigForward,  // up arrow
  kBigBack,     // down arrow
  kFaster,      // f
  kSlower,      // l
  kSnapshot,    // c
  kQuit,        // q, Q or Escape alone
  kOther,
};

// Decodes the key at the start of buf (n bytes) and stores how many bytes it took in
// *used. An escape sequence cut short (more bytes may follow) takes 0 bytes and gives
// kNone, unless `complete` says no more bytes are coming.
Key DecodeKey(const char* buf, size_t n, bool complete, size_t* used);

// Raw mode on standard input while the object lives (only when it is a terminal).
// The saved settings are also put back on SIGINT, SIGTERM, SIGHUP, SIGQUIT and on
// crashes; the quitting signals (and a closed output pipe) then only ask the program to stop (QuitRequested), and
// a second one ends it at once.
class Terminal {
 public:
  Terminal();
  ~Terminal();
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  bool raw() const { return raw_; }
  // The keys typed since the last call, one at a time; kNone when there is none.
  Key ReadKey();
  static bool QuitRequested();

 private:
  bool raw_ = false;
  char pending_[16];
  size_t npending_ = 0;
};

}  // namespace kqhost
