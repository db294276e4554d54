#include <gtest/gtest.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <ostream>
#include <string>

#include "host/terminal.h"

namespace kqhost {
namespace {

struct KeyCase {
  std::string bytes;
  bool complete;  // no more bytes are coming
  Key key;
  size_t used;
};

void PrintTo(const KeyCase& c, std::ostream* os) {
  // Test names: no spaces or control bytes.
  if (c.bytes.empty()) *os << "empty";
  for (char ch : c.bytes)
    *os << (ch == '\x1b' ? std::string("ESC")
            : ch == ' '  ? std::string("SPACE")
            : ch == ';'  ? std::string(",")
                         : std::string(1, ch));
  *os << (c.complete ? "_complete" : "");
}

class KeyDecoding : public ::testing::TestWithParam<KeyCase> {};

TEST_P(KeyDecoding, TakesTheKeysBytesOnly) {
  const KeyCase& c = GetParam();
  size_t used = 99;
  EXPECT_EQ(DecodeKey(c.bytes.data(), c.bytes.size(), c.complete, &used), c.key);
  EXPECT_EQ(used, c.used);
}

INSTANTIATE_TEST_SUITE_P(Table, KeyDecoding,
                         ::testing::Values(KeyCase{"", false, kNoKey, 0},           //
                                           KeyCase{" q", false, ' ', 1},            // one key at a time
                                           KeyCase{".", false, '.', 1},             // characters as they are
                                           KeyCase{"[", false, '[', 1},             //
                                           KeyCase{"\xe9", false, 0xe9, 1},         // a byte above 127 stays positive
                                           KeyCase{"\x1b[C", false, kKeyRight, 3},  // cursor keys
                                           KeyCase{"\x1b[D", false, kKeyLeft, 3},   //
                                           KeyCase{"\x1bOA", false, kKeyUp, 3},     // application cursor mode
                                           KeyCase{"\x1b[B ", false, kKeyDown, 3},  //
                                           KeyCase{"\x1b[1;5C", false, kKeyRight, 6},  // with a modifier
                                           KeyCase{"\x1b[5~", false, kKeyUnknown, 4},  // page up: ignored whole
                                           KeyCase{"\x1b", false, kNoKey, 0},          // may be the start of a sequence
                                           KeyCase{"\x1b", true, kKeyEscape, 1},       // Escape alone
                                           KeyCase{"\x1b[", false, kNoKey, 0},         //
                                           KeyCase{"\x1b[1;", false, kNoKey, 0},       //
                                           KeyCase{"\x1b[1;", true, kKeyUnknown, 4},   // cut short for good
                                           KeyCase{"\x1bq", false, kKeyEscape, 1}));   // Escape, then q stays

// How the child ends while it holds the terminal in raw mode (terminal_child's argument).
enum class Ending { kNormal, kSecondSignal, kCrash };
const char* const kEndingArg[] = {"normal", "second-signal", "crash"};

// Runs terminal_child with a fresh terminal as its standard input, and returns the
// terminal's local flags after the child is gone, with the child's wait status.
tcflag_t LocalFlagsAfter(Ending how, int* status) {
  int master = -1, slave = -1;
  if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return 0;
  pid_t pid = fork();
  if (pid == 0) {
    dup2(slave, STDIN_FILENO);
    execl(KQ_TERMINAL_CHILD, KQ_TERMINAL_CHILD, kEndingArg[static_cast<int>(how)], static_cast<char*>(nullptr));
    _exit(94);
  }
  waitpid(pid, status, 0);
  struct termios after {};
  tcgetattr(slave, &after);
  close(master);
  close(slave);
  return after.c_lflag;
}

TEST(Terminal, RawModeIsUndoneHoweverTheProgramEnds) {
  struct Case {
    Ending how;
    bool exited;
    int code_or_signal;
  } cases[] = {
      {Ending::kNormal, true, 0}, {Ending::kSecondSignal, true, 128 + SIGTERM}, {Ending::kCrash, false, SIGSEGV}};
  for (const Case& c : cases) {
    int status = 0;
    const tcflag_t flags = LocalFlagsAfter(c.how, &status);
    SCOPED_TRACE(static_cast<int>(c.how));
    if (c.exited) {
      ASSERT_TRUE(WIFEXITED(status));
      EXPECT_EQ(WEXITSTATUS(status), c.code_or_signal);
    } else {
      ASSERT_TRUE(WIFSIGNALED(status));
      EXPECT_EQ(WTERMSIG(status), c.code_or_signal);
    }
    EXPECT_TRUE(flags & ICANON);
    EXPECT_TRUE(flags & ECHO);
  }
}

}  // namespace
}  // namespace kqhost
