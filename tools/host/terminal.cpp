#include "host/terminal.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>
#include <initializer_list>

namespace kqhost {
namespace {

// Shared with the signal handlers: written before they are installed, read only after.
struct termios g_saved;
struct termios g_raw;
volatile sig_atomic_t g_have_saved = 0;
volatile sig_atomic_t g_quit = 0;

void RestoreSaved() {
  if (g_have_saved) tcsetattr(STDIN_FILENO, TCSANOW, &g_saved);
}

void OnQuitSignal(int sig) {
  if (g_quit) {  // asked twice: the player did not stop in time
    RestoreSaved();
    _exit(128 + sig);
  }
  g_quit = sig;
}

void OnCrash(int sig) {
  RestoreSaved();
  signal(sig, SIG_DFL);
  raise(sig);
}

void OnStop(int) {
  RestoreSaved();
  signal(SIGTSTP, SIG_DFL);
  raise(SIGTSTP);
}

void OnContinue(int) {
  if (g_have_saved) tcsetattr(STDIN_FILENO, TCSANOW, &g_raw);
  signal(SIGTSTP, OnStop);
}

void Install(int sig, void (*fn)(int)) {
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = fn;
  sigemptyset(&sa.sa_mask);
  sigaction(sig, &sa, nullptr);
}

}  // namespace

Key DecodeKey(const char* buf, size_t n, bool complete, size_t* used) {
  *used = 0;
  if (n == 0) return kNoKey;
  *used = 1;
  if (buf[0] != '\x1b') return static_cast<unsigned char>(buf[0]);
  // Escape: alone it is the key itself; ESC [ X and ESC O X are the cursor keys.
  if (n == 1) {
    if (!complete) *used = 0;
    return complete ? kKeyEscape : kNoKey;
  }
  if (buf[1] != '[' && buf[1] != 'O') return kKeyEscape;
  if (n == 2) {
    if (!complete) {
      *used = 0;
      return kNoKey;
    }
    *used = 2;
    return kKeyUnknown;
  }
  // Parameters (digits and ';') may stand before the final byte, e.g. ESC [ 1 ; 5 C.
  size_t i = 2;
  while (i < n && ((buf[i] >= '0' && buf[i] <= '9') || buf[i] == ';')) ++i;
  if (i == n) {
    *used = complete ? n : 0;
    return complete ? kKeyUnknown : kNoKey;
  }
  *used = i + 1;
  switch (buf[i]) {
    case 'C':
      return kKeyRight;
    case 'D':
      return kKeyLeft;
    case 'A':
      return kKeyUp;
    case 'B':
      return kKeyDown;
    default:
      return kKeyUnknown;
  }
}

Terminal::Terminal() {
  if (isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &g_saved) == 0) {
    g_raw = g_saved;
    g_raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);  // ISIG stays: Ctrl-C still signals
    g_raw.c_cc[VMIN] = 0;
    g_raw.c_cc[VTIME] = 0;
    g_have_saved = 1;
    raw_ = tcsetattr(STDIN_FILENO, TCSANOW, &g_raw) == 0;
  }
  // A closed output pipe (the host piped into a pager that quit) is a request to stop too.
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) Install(sig, OnQuitSignal);
  for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) Install(sig, OnCrash);
  if (raw_) {
    Install(SIGTSTP, OnStop);
    Install(SIGCONT, OnContinue);
  }
}

Terminal::~Terminal() {
  RestoreSaved();
  g_have_saved = 0;
}

bool Terminal::QuitRequested() { return g_quit != 0; }

int Terminal::QuitSignal() { return g_quit; }

Key Terminal::ReadKey() {
  if (!raw_) return kNoKey;
  for (;;) {
    size_t used = 0;
    // A full buffer is decoded as it stands, so a run of junk can never wedge the reader.
    Key k = DecodeKey(pending_, npending_, npending_ == sizeof pending_, &used);
    if (used) {
      std::memmove(pending_, pending_ + used, npending_ - used);
      npending_ -= used;
      return k;
    }
    pollfd p{STDIN_FILENO, POLLIN, 0};
    // A cut-short escape sequence gets a moment for its remaining bytes.
    if (poll(&p, 1, npending_ ? 30 : 0) <= 0 || !(p.revents & POLLIN)) {
      if (!npending_) return kNoKey;
      k = DecodeKey(pending_, npending_, true, &used);
      std::memmove(pending_, pending_ + used, npending_ - used);
      npending_ -= used;
      return k;
    }
    ssize_t got = read(STDIN_FILENO, pending_ + npending_, sizeof pending_ - npending_);
    if (got <= 0) return kNoKey;
    npending_ += static_cast<size_t>(got);
  }
}

}  // namespace kqhost
