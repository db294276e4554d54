// The host's loop and keys against a stand-in module that logs the calls it gets.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.h"

namespace {

using kqhost::testing::ReadUntil;
using kqhost::testing::Terminal;
using kqhost::testing::Wait;

class Controls : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string base = std::string("/tmp/kqhost_") +
                             ::testing::UnitTest::GetInstance()->current_test_info()->name() + "_" +
                             std::to_string(getpid());
    log_ = base + ".log";
    recording_ = base + ".kq";
    std::ofstream(recording_) << "any bytes: the stand-in only checks that the file opens";
    std::remove(log_.c_str());
  }
  void TearDown() override {
    std::remove(log_.c_str());
    std::remove(recording_.c_str());
  }

  // Starts the host on the stand-in with its standard input from `in` (a terminal or
  // /dev/null) and its output into a pipe (or the terminal when out is -1).
  pid_t Start(std::vector<std::string> options, int in, int out, const char* pictures) {
    return kqhost::testing::Spawn(Args(std::move(options)), in, out, Env(pictures));
  }
  // The host's command line on the stand-in, and the stand-in's settings.
  std::vector<std::string> Args(std::vector<std::string> options) const {
    std::vector<std::string> args = {KQPLAY_HOST, "--library", KQHOST_FAKE_MODULE, "--headless"};
    if (!with_sound_) args.push_back("--no-sound");
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(recording_);
    return args;
  }
  std::vector<std::string> Env(const char* pictures) const {
    return {"KQHOST_FAKE_LOG=" + log_, std::string("KQHOST_FAKE_PICTURES=") + pictures};
  }

  // The host with no terminal: input from /dev/null, output into a pipe read at *fd.
  pid_t StartPiped(std::vector<std::string> options, const char* pictures, int* fd) {
    int fds[2];
    if (pipe(fds) != 0) return -1;
    int null = open("/dev/null", O_RDONLY);
    pid_t pid = Start(std::move(options), null, fds[1], pictures);
    close(fds[1]);
    close(null);
    *fd = fds[0];
    return pid;
  }

  // Runs the host with no terminal to its end; its exit code, its output in *out.
  int RunToEnd(std::vector<std::string> options, const char* pictures, std::string* out) {
    int fd = -1;
    pid_t pid = StartPiped(std::move(options), pictures, &fd);
    if (pid < 0) return -1;
    ReadUntil(fd, out, "");
    close(fd);
    return Wait(pid);
  }

  std::vector<std::string> Calls() {
    std::vector<std::string> calls;
    std::ifstream in(log_);
    for (std::string line; std::getline(in, line);) calls.push_back(line);
    return calls;
  }

  std::string log_, recording_;
  bool with_sound_ = false;  // the host switches sound on after Play
};

using CallList = std::vector<std::string>;

TEST_F(Controls, KeysReachTheModuleInOrderAndTheTerminalComesBack) {
  Terminal t(Args({}), Env("0"));  // plays until stopped
  ASSERT_TRUE(t.Press("", "keys:")) << t.out();
  // pause, play, step, step back, backwards, faster twice, slower twice, up (seek on by a
  // tenth), sound on (it was left off), an unbound key, quit with Escape
  EXPECT_EQ(t.Finish("  .,b]}[{\x1b[Amx\x1b"), 0);
  struct termios after {};
  tcgetattr(t.terminal(), &after);
  EXPECT_TRUE(after.c_lflag & ICANON);
  EXPECT_TRUE(after.c_lflag & ECHO);
  const std::string& out = t.out();
  EXPECT_EQ(Calls(), (CallList{"OpenFileA", "Play", "Pause", "Play", "OneByOne", "OneByOneBack", "PlayBack", "Fast", "Fast",
                               "Slow", "Slow", "SetPlayPos 0.60", "OpenSound", "Stop", "CloseFile"}));
  EXPECT_NE(out.find("sound: on, into the ALSA device stand-in"), std::string::npos) << out;
  EXPECT_NE(out.find("[reverse]"), std::string::npos) << "the progress line tells reverse play: " << out;
  // The progress line rewrites itself in place; the last one stays, with its line feed
  // (the terminal writes it as CR LF).
  const size_t last = out.rfind("pos ");
  ASSERT_NE(last, std::string::npos) << out;
  EXPECT_NE(out.find("\r\n", last), std::string::npos) << out;
  EXPECT_EQ(out.find("\033[K", last), std::string::npos) << "the last progress line was wiped:\n" << out;
  EXPECT_EQ(out.back(), '\n') << out;
}

// Sound goes on after Play, and says where it goes; the volume keys, the sound key, the
// speed option and the region reach the module, and the progress line shows what they set.
TEST_F(Controls, SoundVolumeSpeedAndRegionGoThroughTheModule) {
  with_sound_ = true;
  Terminal t(Args({"--speed", "4", "--region", "0,0,4,2"}), Env("0"));
  ASSERT_TRUE(t.Press("", "region: ")) << t.out();
  // down twice, up once, off, on, quit
  EXPECT_EQ(t.Finish("990mmq"), 0);
  const std::string& out = t.out();
  EXPECT_EQ(Calls(), (CallList{"OpenFileA", "Play", "OpenSound", "SetPlaySpeed 4 0", "SetDisplayRegion 1 0,0,4,2 1",
                               "SetVolume 0xefff", "SetVolume 0xdfff", "SetVolume 0xefff", "CloseSound", "OpenSound",
                               "Stop", "CloseFile"}));
  for (const char* said :
       {"sound: on, into the ALSA device stand-in", "region: 4x2 at 0,0 of the picture", "volume 87%", "sound: off"})
    EXPECT_NE(out.find(said), std::string::npos) << said << "\n" << out;
  // The last progress line, after the sound came back at the volume last set.
  const size_t last = out.rfind("pos ");
  ASSERT_NE(last, std::string::npos) << out;
  EXPECT_NE(out.find("speed 4x  sound 94%", last), std::string::npos) << out;
}

struct OptionCalls {
  std::vector<std::string> options;
  CallList calls;
  const char* said;
};

TEST_F(Controls, SpeedAndRegionOptionsAndTheirRefusals) {
  const OptionCalls cases[] = {
      {{"--slow", "2"}, {"OpenFileA", "Play", "SetPlaySpeed 2 1", "Stop", "CloseFile"}, "speed 1/2x  sound off"},
      {{"--speed", "16"}, {"OpenFileA", "Play", "SetPlaySpeed 16 0", "Stop", "CloseFile"}, "speed 16x"},
      // One pixel past the 4 x 2 picture of the stand-in: the module refuses it.
      {{"--region", "0,0,5,2"},
       {"OpenFileA", "Play", "SetDisplayRegion 1 0,0,5,2 1", "Stop", "CloseFile"},
       "region: refused by the module (it must lie within the 4x2 picture)"},
  };
  for (const OptionCalls& c : cases) {
    SCOPED_TRACE(c.options[0]);
    std::remove(log_.c_str());
    std::vector<std::string> options = c.options;
    options.insert(options.end(), {"--frames", "20"});
    std::string out;
    EXPECT_EQ(RunToEnd(options, "0", &out), 0) << out;
    EXPECT_EQ(Calls(), c.calls);
    EXPECT_NE(out.find(c.said), std::string::npos) << out;
  }
}

TEST_F(Controls, KeysTypedIntoTheWindowReachTheModuleToo) {
  // No terminal: the window's key messages alone (pause, play, step, up arrow, quit).
  setenv("KQHOST_FAKE_WINDOW_KEYS", "  .Uq", 1);  // U: the up arrow
  std::string out;
  const int rc = RunToEnd({}, "0", &out);
  unsetenv("KQHOST_FAKE_WINDOW_KEYS");
  EXPECT_EQ(rc, 0) << out;
  EXPECT_EQ(Calls(),
            (CallList{"OpenFileA", "Play", "Pause", "Play", "OneByOne", "SetPlayPos 0.60", "Stop", "CloseFile"}));
}

TEST_F(Controls, WithoutATerminalTheRunEndsAtTheFileEndMessage) {
  std::string out;
  EXPECT_EQ(RunToEnd({"--dump-frames"}, "50", &out), 0) << out;
  size_t ends = 0, frames = 0;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    ends += line == "end of file";
    frames += line.rfind("frame ", 0) == 0;
  }
  EXPECT_EQ(ends, 1u) << out;
  EXPECT_EQ(frames, 50u) << out;
  EXPECT_EQ(Calls(), (CallList{"OpenFileA", "Play", "Stop", "CloseFile"}));
}

TEST_F(Controls, FramesOptionStopsThePlayerEarly) {
  std::string out;
  EXPECT_EQ(RunToEnd({"--frames", "10", "--quiet"}, "0", &out), 0) << out;
  EXPECT_NE(out.find("pictures played"), std::string::npos) << out;
  EXPECT_EQ(Calls(), (CallList{"OpenFileA", "Play", "Stop", "CloseFile"}));
}

TEST_F(Controls, ASignalStopsAndClosesThePortAndEndsWith128PlusItsNumber) {
  for (int sig : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(strsignal(sig));
    std::remove(log_.c_str());
    int fd = -1;
    pid_t pid = StartPiped({}, "0", &fd);
    ASSERT_GT(pid, 0);
    std::string out;
    const bool playing = ReadUntil(fd, &out, "pos ");  // the first progress line
    kill(pid, playing ? sig : SIGKILL);
    ReadUntil(fd, &out, "");
    close(fd);
    EXPECT_EQ(Wait(pid), 128 + sig) << out;
    ASSERT_TRUE(playing) << out;
    EXPECT_NE(out.find("stopped by a signal"), std::string::npos) << out;
    EXPECT_EQ(Calls(), (CallList{"OpenFileA", "Play", "Stop", "CloseFile"}));
  }
}

TEST_F(Controls, ARunThatShowsNoPictureFailsAndSaysSo) {
  std::string out;
  EXPECT_EQ(RunToEnd({}, "none", &out), 1) << out;
  EXPECT_NE(out.find("kqplay: no picture was shown (the file holds none"), std::string::npos) << out;
  EXPECT_EQ(Calls(), (CallList{"OpenFileA", "Play", "Stop", "CloseFile"}));
  // Asked for none, none is right.
  std::remove(log_.c_str());
  out.clear();
  EXPECT_EQ(RunToEnd({"--frames=0"}, "none", &out), 0) << out;
}

TEST_F(Controls, AStreamGetsEveryByteAfterItsHeaderAndEndsWhenPicturesStop) {
  std::string bytes = "KQTRIPCA" + std::string(56, '\0');  // the header goes with the open
  for (int i = 0; i < 100000; ++i) bytes += static_cast<char>(i * 7);
  std::ofstream(recording_, std::ios::binary | std::ios::trunc) << bytes;
  std::string out;
  EXPECT_EQ(RunToEnd({"--stream", "--quiet"}, "20", &out), 0) << out;
  EXPECT_NE(out.find("end of stream"), std::string::npos) << out;
  EXPECT_EQ(Calls(), (CallList{"OpenStream", "SetStreamOpenMode 2", "Play", "Stop", "CloseStream after 100000 bytes"}));
}

}  // namespace
