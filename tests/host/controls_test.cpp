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

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "host/child_process.h"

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
  EXPECT_EQ(Calls(), (CallList{"OpenFileA", "Play", "Pause", "Play", "OneByOne", "OneByOneBack", "PlayBack", "Fast",
                               "Fast", "Slow", "Slow", "SetPlayPos 0.60", "OpenSound", "Stop", "CloseFile"}));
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
  const std::string line = out.substr(last, out.find('\n', last) - last);
  EXPECT_NE(line.find("speed 4x"), std::string::npos) << line;
  EXPECT_NE(line.find("sound 94%"), std::string::npos) << line;
}

struct OptionCalls {
  std::vector<std::string> options;
  CallList calls;
  const char* said;
};

TEST_F(Controls, SpeedAndRegionOptionsAndTheirRefusals) {
  const OptionCalls cases[] = {
      {{"--slow", "2"}, {"OpenFileA", "Play", "SetPlaySpeed 2 1", "Stop", "CloseFile"}, "speed 1/2x"},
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

namespace {

// After a step back, space plays forward and b goes on backwards; reverse play paused
// with space goes on backwards with space.
TEST_F(Controls, AfterAStepBackSpacePlaysForwardAndBGoesOnBackwards) {
  Terminal t(Args({}), Env("0"));
  ASSERT_TRUE(t.Press("", "keys:")) << t.out();
  EXPECT_EQ(t.Finish(", ,b  q"), 0);
  EXPECT_EQ(Calls(), (CallList{"OpenFileA", "Play", "OneByOneBack", "Play", "OneByOneBack", "PlayBack", "Pause",
                               "PlayBack", "Stop", "CloseFile"}));
}

// The seeks of the command line: a frame N through the frame before it (the module shows
// the pictures after the frame it is given), frame 0 and times by time; a target past the
// end of the file (50 frames over 1.96 s here) is refused before playing, with exit 2.
TEST_F(Controls, StartSeeksReachTheModuleAndTargetsPastTheEndAreRefused) {
  const struct {
    std::vector<std::string> options;
    int status;
    CallList calls;
    const char* said;
  } cases[] = {
      {{"--seek-frame=49"}, 0, {"OpenFileA", "Play", "SetCurrentFrameNum 48", "Stop", "CloseFile"}, nullptr},
      {{"--seek-frame=1"}, 0, {"OpenFileA", "Play", "SetCurrentFrameNum 0", "Stop", "CloseFile"}, nullptr},
      {{"--seek-frame=0"}, 0, {"OpenFileA", "Play", "SetPlayTime 0", "Stop", "CloseFile"}, nullptr},
      {{"--seek-time=1.5"}, 0, {"OpenFileA", "Play", "SetPlayTime 1500", "Stop", "CloseFile"}, nullptr},
      {{"--seek-time=1960ms"}, 0, {"OpenFileA", "Play", "SetPlayTime 1960", "Stop", "CloseFile"}, nullptr},
      {{"--seek-time=2"},
       2,
       {"OpenFileA", "CloseFile"},
       "kqplay: --seek-time=00:02.000 is beyond the end: " /* the recording */},
      {{"--seek-frame=50"}, 2, {"OpenFileA", "CloseFile"}, "has 50 frames (0 to 49) and lasts 00:01.960"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options[0]);
    std::remove(log_.c_str());
    std::vector<std::string> options = c.options;
    options.insert(options.end(), {"--frames", "5", "--quiet"});
    std::string out;
    EXPECT_EQ(RunToEnd(options, "50", &out), c.status) << out;
    EXPECT_EQ(Calls(), c.calls) << out;
    if (c.said) {
      EXPECT_NE(out.find(c.said), std::string::npos) << out;
    }
  }
  std::string out;
  EXPECT_EQ(RunToEnd({"--seek-time=2"}, "50", &out), 2);
  EXPECT_NE(out.find(" lasts 00:01.960"), std::string::npos) << out;
}

// The play time moves at twice the clock's pace however fast the host asks: the progress
// line says both.
TEST_F(Controls, TheProgressLineShowsTheSpeedReachedBesideTheSpeedAsked) {
  setenv("KQHOST_FAKE_RATE", "2", 1);
  int fd = -1;
  const pid_t pid = StartPiped({"--speed", "16"}, "0", &fd);
  unsetenv("KQHOST_FAKE_RATE");
  ASSERT_GT(pid, 0);
  std::string out;
  const bool said = ReadUntil(fd, &out, "x reached)");
  kill(pid, SIGTERM);
  ReadUntil(fd, &out, "");
  close(fd);
  Wait(pid);
  ASSERT_TRUE(said) << out;
  const size_t at = out.find("speed 16x (");
  ASSERT_NE(at, std::string::npos) << out;
  const double reached = std::strtod(out.c_str() + at + std::strlen("speed 16x ("), nullptr);
  EXPECT_GT(reached, 1.5) << out;
  EXPECT_LT(reached, 2.5) << out;
}

// Everything a program reads from two pipes until both end.
void ReadBoth(int out_fd, int err_fd, std::string* out, std::string* err) {
  const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  pollfd p[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
  std::string* to[2] = {out, err};
  char buf[4096];
  while ((p[0].fd >= 0 || p[1].fd >= 0) && std::chrono::steady_clock::now() < limit) {
    if (poll(p, 2, 100) <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (p[i].fd < 0 || !(p[i].revents & (POLLIN | POLLHUP))) continue;
      const ssize_t n = read(p[i].fd, buf, sizeof buf);
      if (n > 0)
        to[i]->append(buf, static_cast<size_t>(n));
      else
        p[i].fd = -1;
    }
  }
}

// Data on standard output, status and the progress line on standard error: the frames
// can be piped on apart from the rest.
TEST_F(Controls, DataGoesToStandardOutputAndStatusToStandardError) {
  int out_pipe[2], err_pipe[2];
  ASSERT_EQ(pipe(out_pipe), 0);
  ASSERT_EQ(pipe(err_pipe), 0);
  const int null = open("/dev/null", O_RDONLY);
  const pid_t pid = kqhost::testing::Spawn(Args({"--dump-frames"}), null, out_pipe[1], Env("50"), err_pipe[1]);
  close(null);
  close(out_pipe[1]);
  close(err_pipe[1]);
  std::string out, err;
  ReadBoth(out_pipe[0], err_pipe[0], &out, &err);
  close(out_pipe[0]);
  close(err_pipe[0]);
  EXPECT_EQ(Wait(pid), 0) << err;
  size_t frames = 0;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    EXPECT_EQ(line.rfind("frame ", 0), 0u) << "not data on standard output: " << line;
    ++frames;
  }
  EXPECT_EQ(frames, 50u) << out;
  for (const char* status : {"opened ", "pos ", "end of file"})
    EXPECT_NE(err.find(status), std::string::npos) << status << "\n" << err;
  EXPECT_EQ(err.find("\nframe "), std::string::npos) << err;
}

// The stream comes through a pipe: standard input with "-", a named pipe with --stream.
// Every byte after its header reaches the module, and the run ends with the stream.
TEST_F(Controls, AStreamComesThroughStandardInputOrANamedPipe) {
  std::string bytes = "KQTRIPCA" + std::string(56, '\0');
  for (int i = 0; i < 200000; ++i) bytes += static_cast<char>(i * 7);
  const std::string fifo = recording_ + ".fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  for (const bool named : {false, true}) {
    SCOPED_TRACE(named ? "named pipe" : "standard input");
    std::remove(log_.c_str());
    std::vector<std::string> args = {KQPLAY_HOST,  "--library",  KQHOST_FAKE_MODULE,
                                     "--headless", "--no-sound", "--quiet"};
    if (named)
      args.insert(args.end(), {"--stream", fifo});
    else
      args.push_back("-");
    // Closed on exec: the host must not hold the writing end of its own input.
    int in[2], out[2];
    ASSERT_EQ(pipe2(in, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
    const int null = open("/dev/null", O_RDONLY | O_CLOEXEC);
    const pid_t pid = kqhost::testing::Spawn(args, named ? null : in[0], out[1], Env("20"));
    close(null);
    close(in[0]);
    close(out[1]);
    // The writer: into the host's standard input, or into the named pipe once it opens.
    std::thread writer([&] {
      const int fd = named ? open(fifo.c_str(), O_WRONLY) : in[1];
      for (size_t at = 0; fd >= 0 && at < bytes.size();) {
        const ssize_t n = write(fd, bytes.data() + at, std::min<size_t>(4096, bytes.size() - at));
        if (n <= 0) break;
        at += static_cast<size_t>(n);
      }
      if (fd >= 0) close(fd);
      if (named) close(in[1]);
    });
    std::string said;
    ReadUntil(out[0], &said, "");
    writer.join();
    close(out[0]);
    EXPECT_EQ(Wait(pid), 0) << said;
    EXPECT_NE(said.find("end of stream"), std::string::npos) << said;
    EXPECT_NE(said.find(named ? "opened " + fifo : std::string("opened standard input")), std::string::npos) << said;
    EXPECT_EQ(Calls(),
              (CallList{"OpenStream", "SetStreamOpenMode 2", "Play", "Stop", "CloseStream after 200000 bytes"}));
  }
  std::remove(fifo.c_str());
}

// A named pipe given as a recording is refused at once (nothing writes to it here: a host
// that opened it to look would wait for ever), and "-" wants a pipe, not the terminal.
TEST_F(Controls, ANamedPipeAsARecordingAndATerminalAsAStreamAreRefused) {
  const std::string fifo = recording_ + ".fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::vector<std::string> args = Args({});
  args.back() = fifo;
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const int null = open("/dev/null", O_RDONLY);
  const pid_t pid = kqhost::testing::Spawn(args, null, fds[1], Env("20"));
  close(null);
  close(fds[1]);
  std::string out;
  ReadUntil(fds[0], &out, "");
  close(fds[0]);
  EXPECT_EQ(Wait(pid), 1) << out;
  EXPECT_NE(out.find("cannot open " + fifo + ": it is a named pipe, not a recording file (--stream plays"),
            std::string::npos)
      << out;
  EXPECT_EQ(Calls(), CallList{});
  std::remove(fifo.c_str());

  args.back() = "-";
  Terminal t(args, Env("20"));
  EXPECT_EQ(t.Finish(""), 2);
  EXPECT_NE(t.out().find("standard input, which is a terminal here"), std::string::npos) << t.out();
}

}  // namespace
