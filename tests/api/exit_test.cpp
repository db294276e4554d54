// How a process may end with ports open and playing: each case is a child process
// (exit_host.cpp) that plays a file port and a stream port and then ends in its own way (or
// forks, and the child ends while the parent plays on),
// with the library linked, loaded, or loaded and unloaded, with sound on or off. Every run
// must end by itself with exit code 0 and nothing from a sanitizer: no signal, no report,
// no hang (a generous minute counts as one).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api/child_process.h"
#include "player/player_streams.h"

namespace kq {
namespace {

constexpr int kRuns = 6;

struct Ending {
  const char* host;    // the program: linked or loading the library
  const char* ending;  // how it ends (see exit_host.cpp)
  bool sound;
  bool unload;  // the loading host unloads the library first
};

std::string CaseName(const ::testing::TestParamInfo<Ending>& info) {
  const Ending& e = info.param;
  std::string name = std::string(e.host == std::string(EXIT_HOST_LINKED) ? "Linked" : "Loaded") +
                     (e.unload ? "Unloaded" : "") + "_" + e.ending + (e.sound ? "_Sound" : "_Silent");
  return name;
}

class ProcessEnding : public ::testing::TestWithParam<Ending> {
 protected:
  static void SetUpTestSuite() {
    // Ten seconds: still playing when the host ends.
    s_stream = new testing::WrittenStream(testing::SmallRecording(250, 25, {.audio = true}));
  }
  static void TearDownTestSuite() {
    delete s_stream;
    s_stream = nullptr;
  }
  static testing::WrittenStream* s_stream;
};
testing::WrittenStream* ProcessEnding::s_stream = nullptr;

TEST_P(ProcessEnding, EndsByItselfWithExitCodeZero) {
  const Ending& e = GetParam();
#if defined(__SANITIZE_THREAD__)
  // ThreadSanitizer ends a child of a threaded process that starts threads of its own.
  if (std::string(e.ending) == "forkplay") GTEST_SKIP() << "a forked child cannot start threads here";
#endif
  testing::TempFile file(s_stream->bytes, e.ending);
  std::vector<std::string> args = {e.host, file.Path(), e.ending};
  if (e.sound) args.emplace_back("sound");
  if (e.unload) args.emplace_back("unload");
  for (int run = 0; run < kRuns; ++run) {
    const testing::Outcome o = testing::RunChild(args, file.Path());
    ASSERT_TRUE(o.exited && o.code == 0 && !testing::SanitizerSpoke(o.stderrText))
        << CaseName({e, 0}) << ", run " << run << ": exit code " << o.code << ", signal " << o.signal << "\n"
        << o.stderrText;
  }
}

constexpr const char* kLinked = EXIT_HOST_LINKED;
constexpr const char* kLoaded = EXIT_HOST_DLOPEN;

// Every ending with the library linked, with sound off and on; the loading host returns from
// main with the library loaded and after unloading it, and ends from a callback after
// unloading it (the library stays loaded while ports are open). The forks: the child exits
// at once, or plays a port of its own first (not after an unload: the host may not call a
// library it has unloaded).
INSTANTIATE_TEST_SUITE_P(
    Table, ProcessEnding,
    ::testing::Values(Ending{kLinked, "return", false, false}, Ending{kLinked, "return", true, false},
                      Ending{kLinked, "exit", false, false}, Ending{kLinked, "exit", true, false},
                      Ending{kLinked, "thread", false, false}, Ending{kLinked, "thread", true, false},
                      Ending{kLinked, "display", false, false}, Ending{kLinked, "display", true, false},
                      Ending{kLinked, "decode", false, false}, Ending{kLinked, "decode", true, false},
                      Ending{kLinked, "parse", false, false}, Ending{kLinked, "parse", true, false},
                      Ending{kLoaded, "return", false, false}, Ending{kLoaded, "return", true, true},
                      Ending{kLoaded, "exit", true, true}, Ending{kLoaded, "display", true, true},
                      Ending{kLoaded, "parse", false, true}, Ending{kLinked, "fork", false, false},
                      Ending{kLinked, "fork", true, false}, Ending{kLinked, "forkplay", false, false},
                      Ending{kLinked, "forkplay", true, false}, Ending{kLoaded, "forkplay", true, false},
                      Ending{kLoaded, "fork", true, true}),
    CaseName);

}  // namespace
}  // namespace kq
