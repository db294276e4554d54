// Hosts that leave with ports open: each run is a child process (exit_host.cpp) that plays a
// file port and a stream port and then returns from main, with the library linked, loaded,
// or loaded and unloaded. Every run must end with exit code 0: no signal, no sanitizer
// report, no hang.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "player/player_streams.h"

extern char** environ;

namespace kq {
namespace {

constexpr int kRuns = 20;

struct Outcome {
  bool exited = false;
  int code = -1;
  int signal = 0;
  std::string stderrText;
};

// Runs the program to its end (killed after a generous minute, which counts as a hang).
Outcome RunChild(const std::vector<std::string>& args, const std::string& errPath) {
  Outcome out;
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    out.stderrText = "could not start " + args[0];
    return out;
  }
  int status = 0;
  const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  pid_t done = 0;
  while ((done = waitpid(pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  if (done == 0) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    out.stderrText = "hung; ";
  }
  out.exited = WIFEXITED(status);
  out.code = out.exited ? WEXITSTATUS(status) : -1;
  out.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  std::ifstream err(errPath);
  std::stringstream text;
  text << err.rdbuf();
  out.stderrText += text.str();
  return out;
}

class ExitWithPortsOpen : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    mux::ChunkStreamOptions o;
    o.width = 176;
    o.height = 144;
    o.frames = 250;  // ten seconds: still playing when the host leaves
    o.gop = 25;
    o.audio = true;
    s_stream = new testing::WrittenStream(testing::WriteStream(o));
  }
  static void TearDownTestSuite() {
    delete s_stream;
    s_stream = nullptr;
  }

  void RunsCleanly(const char* host, const char* mode) {
    testing::TempFile file(s_stream->bytes, mode);
    const std::string errPath = file.Path() + ".err";
    for (int run = 0; run < kRuns; ++run) {
      std::vector<std::string> args = {host, file.Path()};
      if (*mode) args.emplace_back(mode);
      const Outcome o = RunChild(args, errPath);
      ASSERT_TRUE(o.exited && o.code == 0)
          << host << " " << mode << ", run " << run << ": exit code " << o.code << ", signal " << o.signal << "\n"
          << o.stderrText;
    }
    std::remove(errPath.c_str());
  }

  static testing::WrittenStream* s_stream;
};
testing::WrittenStream* ExitWithPortsOpen::s_stream = nullptr;

TEST_F(ExitWithPortsOpen, ReturningFromMainWithTheLibraryLinked) { RunsCleanly(EXIT_HOST_LINKED, ""); }

TEST_F(ExitWithPortsOpen, ReturningFromMainWithTheLibraryLoaded) { RunsCleanly(EXIT_HOST_DLOPEN, ""); }

TEST_F(ExitWithPortsOpen, UnloadingTheLibraryThenReturning) { RunsCleanly(EXIT_HOST_DLOPEN, "unload"); }

}  // namespace
}  // namespace kq
