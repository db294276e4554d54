// The child of the terminal test: takes raw mode on its standard input (a terminal the
// test made) and ends as its argument says: "normal", "second-signal" or "crash".
// A program of its own rather than a forked copy of the test: a fork of a process that
// runs threads (the module's start-up starts some) keeps only the forking thread, and
// ThreadSanitizer then never delivers a signal to a handler at all.
#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <cstring>

#include "host/terminal.h"

int main(int argc, char** argv) {
  if (argc != 2) return 95;
  const char* how = argv[1];
  {
    kqhost::Terminal term;
    if (!term.raw()) _exit(99);
    struct termios now;
    tcgetattr(STDIN_FILENO, &now);
    if (now.c_lflag & ICANON) _exit(98);
    if (std::strcmp(how, "second-signal") == 0) {
      raise(SIGTERM);  // the first only asks to stop
      if (!kqhost::Terminal::QuitRequested()) _exit(97);
      raise(SIGTERM);
      _exit(96);  // not reached
    }
    if (std::strcmp(how, "crash") == 0) raise(SIGSEGV);
  }
  _exit(0);
}
