// The host as a user runs it: the built program on a recording the writer makes, with
// standard input not a terminal, so every run must end by itself.
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "host/child_process.h"
#include "platform/d3d9/d3d9.h"
#include "player/export/bmp_readers.h"

namespace {

bool HaveD3D9() {
  kq::plat::IDirect3D9* d3d = kq::plat::Direct3DCreate9(kq::plat::D3D_SDK_VERSION, true);
  if (!d3d) return false;
  d3d->Release();
  return true;
}

// What the host says draws by default: Direct3D 9 where EGL gives OpenGL ES 3 on graphics
// hardware, else DirectDraw 7, the next in line.
const char* DefaultRenderer() {
  return HaveD3D9() && !kq::plat::D3D9SoftwareGl() ? "video: drawn by Direct3D 9 (" : "video: drawn by DirectDraw 7";
}

using kqhost::testing::Outcome;
using kqhost::testing::Shell;

// The search goes on one character after each match, so overlapping matches count too: "aa" is
// found twice in "aaa".
size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// One recording serves the whole suite, as making it takes a run of the writer. The process id in
// its name keeps test programs that run at the same time apart.
class PlayThrough : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    sample_ = "/tmp/kqplay_host_test_" + std::to_string(getpid()) + ".kq";
    // 2 s at 25 pictures per second, a key frame every 25: 50 pictures, 2 key frames.
    made_ = Shell(std::string(KQMUX) + " --size 176x144 --fps 25 --gop 25 --seconds 2 --audio --text T " + sample_)
                .status == 0;
  }
  static void TearDownTestSuite() { std::remove(sample_.c_str()); }

  // A failed assertion here keeps the test's body from running, so no test starts the host on a
  // recording that was not made.
  void SetUp() override { ASSERT_TRUE(made_) << "the writer could not make " << sample_; }

  // The host on the sample; skipped where the library does not offer what the run needs.
  // `wrap` runs the host under another program (a display server's runner).
  Outcome Host(const std::string& options, const std::string& wrap = "") {
    // The wrapper is put directly before the host's path, so it must end in a space. Giving one
    // also leaves out --headless, which is how a test gets a real window.
    Outcome r = Shell(wrap + std::string(KQPLAY_HOST) + (wrap.empty() ? " --headless" : "") + " --no-sound " + options +
                      " " + sample_);
    // Keeps the rest of that line as the reason for the skip. If no newline follows, the length
    // becomes a huge number and substr simply stops at the end of the text.
    const size_t missing = r.out.find("not available, the library does not export");
    if (missing != std::string::npos) skipped_ = r.out.substr(missing, r.out.find('\n', missing) - missing);
    return r;
  }

  static std::string sample_;
  static bool made_;
  // Not static, unlike the two above: each test has a fixture object of its own, so one test's
  // skip does not carry over to the next.
  std::string skipped_;
};

std::string PlayThrough::sample_;
bool PlayThrough::made_ = false;

// A macro because GTEST_SKIP returns from the function it stands in; inside a helper function it
// would end only the helper. Use it right after Host and before the checks, which would otherwise
// fail on the output of a run that the library could not serve.
#define SKIP_IF_MISSING(outcome)                     \
  do {                                               \
    if (!skipped_.empty()) GTEST_SKIP() << skipped_; \
  } while (0)

TEST_F(PlayThrough, AFilePlaysHeadlessToTheFileEndMessage) {
  Outcome r = Host("");
  SKIP_IF_MISSING(r);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(Count(r.out, "end of file"), 1u) << r.out;
  EXPECT_GE(Count(r.out, "pos "), 1u) << "no progress line:\n" << r.out;
}

TEST_F(PlayThrough, TheHostSaysWhichRendererDrawsAndCanForceOne) {
  const bool d3d9 = HaveD3D9();
  const struct {
    const char* options;
    std::string said;
    const char* only;  // what the host says of the choice; null: no choice made
  } cases[] = {
      {"", DefaultRenderer(), nullptr},
      {"--renderer d3d9", "video: drawn by Direct3D 9 (", "renderer: d3d9 only"},
      {"--renderer ddraw", "video: drawn by DirectDraw 7", "renderer: ddraw only"},
      {"--renderer gdi", "video: drawn by GDI", "renderer: gdi only"},
  };
  for (const auto& c : cases) {
    if (!d3d9 && c.said.find("Direct3D") != std::string::npos) continue;  // no OpenGL ES 3 here
    Outcome r = Host(std::string("--quiet --frames 10 ") + c.options);
    SKIP_IF_MISSING(r);
    EXPECT_EQ(r.status, 0) << c.options << "\n" << r.out;
    EXPECT_EQ(Count(r.out, c.said), 1u) << c.options << "\n" << r.out;
    EXPECT_EQ(Count(r.out, "video: drawn by"), 1u) << "said once while the renderer stays:\n" << r.out;
    if (c.only) {
      EXPECT_NE(r.out.find(c.only), std::string::npos) << r.out;
    }
    // On a software GL the default passes Direct3D 9 over, and the host says why.
    const bool passedOver = !c.only && d3d9 && kq::plat::D3D9SoftwareGl();
    EXPECT_EQ(Count(r.out, ", passed over Direct3D 9: software GL only"), passedOver ? 1u : 0u) << r.out;
  }
}

TEST_F(PlayThrough, WithADisplayTheVideoGoesToAnX11Window) {
  if (Shell("command -v xvfb-run").status != 0) GTEST_SKIP() << "xvfb-run is not installed";
  // The -a flag lets xvfb-run pick a free display number, so a display already in use does not
  // stop the test.
  Outcome r = Host("--quiet --frames 25", "xvfb-run -a -s '-screen 0 800x600x24 -nolisten tcp' ");
  SKIP_IF_MISSING(r);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("into an X11 window"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("window: 176x144, the picture's size"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(DefaultRenderer()), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("pictures played"), std::string::npos) << r.out;
}

TEST_F(PlayThrough, AFilePushedAsALiveStreamPlaysToItsEnd) {
  Outcome r = Host("--stream --quiet");
  SKIP_IF_MISSING(r);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("end of stream"), std::string::npos) << r.out;
}

// Ten pictures out of 50 stop the run well before the end, so the end-of-file message must not
// appear. The newline in the search text ties a match to the start of a line, which keeps other
// mentions of a frame out of the count.
TEST_F(PlayThrough, FramesOptionStopsAfterThatManyPicturesAndDumpsEachFrame) {
  Outcome r = Host("--quiet --frames 10 --dump-frames");
  SKIP_IF_MISSING(r);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("pictures played"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("end of file"), std::string::npos) << r.out;
  EXPECT_GE(Count(r.out, "\nframe "), 10u) << r.out;
  // The first frame taken from a recording is its first key frame.
  const size_t first = r.out.find("\nframe ");
  // Must be fatal: substr throws when it is given npos as its start.
  ASSERT_NE(first, std::string::npos);
  // The match begins with the newline before the line, so the search for the line's end starts one
  // character later. Without the + 1 it would find that same newline and cut out an empty text.
  EXPECT_NE(r.out.substr(first, r.out.find('\n', first + 1) - first).find("key"), std::string::npos) << r.out;
}

// Every frame through KQ_PLAY_DecodeOneFrame, the last one included, without playing.
TEST_F(PlayThrough, DecodeOneDecodesEveryFrameAndSaysHowFast) {
  // 2 s at 25 pictures per second make the 50 expected here; 49 would mean that the last frame was
  // left out.
  Outcome r = Host("--decode-one");
  SKIP_IF_MISSING(r);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("decode-one: 50 pictures (176x144) and 50 sound blocks in "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(" pictures per second"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("end of file"), std::string::npos) << r.out;
}

// With a key frame every 25 pictures, pictures 0 and 25 are the key frames, hence two index lines.
TEST_F(PlayThrough, InfoListsTheKeyFrameIndexWithoutPlaying) {
  Outcome r = Host("--info --dump-index");
  SKIP_IF_MISSING(r);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("index complete: 2 key frames"), std::string::npos) << r.out;
  EXPECT_EQ(Count(r.out, "\nkey "), 2u) << r.out;
  EXPECT_EQ(r.out.find("end of file"), std::string::npos) << r.out;
}

// The snapshot of the --snapshot option, written as the run ends, and the one of the `c`
// key, named after the host's process in its working folder: 24-bit images of the
// picture on screen.
TEST_F(PlayThrough, SnapshotsOfTheOptionAndTheKeyAreBmpFiles) {
  kq::testing::TempPath atEnd("host_snapshot.bmp");
  Outcome r = Host("--quiet --frames 10 --snapshot " + atEnd.Path());
  SKIP_IF_MISSING(r);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("snapshot: wrote " + atEnd.Path()), std::string::npos) << r.out;
  EXPECT_EQ(kq::testing::CheckBmp(atEnd.Path(), "header", {}, 176, 144), "ok 24 176 144");
  EXPECT_EQ(kq::testing::Identify(atEnd.Path()), "BMP3 176 144");

  // The key's snapshot goes to the working folder, so the child gets a folder of its own. Keys
  // need a terminal as standard input, and openpty provides one: the host gets the slave end, the
  // test types and reads at the master.
  const std::string dir = "/tmp/kqplay_host_keys_" + std::to_string(getpid());
  ASSERT_EQ(Shell("mkdir -p " + dir).status, 0);
  int master = -1, slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  // Forked here and not run through Shell, because the snapshot's name holds the host's process
  // id. execl keeps the id, so pid is the number to look for.
  const pid_t pid = fork();
  if (pid == 0) {
    // The order matters. Only a session leader without a controlling terminal can take one, so
    // setsid comes first, and the ioctl acts on standard input, so dup2 has to have put the slave
    // there.
    setsid();
    for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) dup2(slave, fd);
    ioctl(STDIN_FILENO, TIOCSCTTY, 0);
    if (chdir(dir.c_str()) != 0) _exit(127);
    execl(KQPLAY_HOST, KQPLAY_HOST, "--headless", "--no-sound", sample_.c_str(), static_cast<char*>(nullptr));
    // Reached only if execl fails. _exit leaves without running the exit handlers or flushing the
    // buffers that the child copied from the test.
    _exit(127);
  }
  // As long as the test holds the slave open too, the master does not report that the host has
  // gone, and a read there could wait forever.
  close(slave);
  std::string out;
  // Once a picture has been drawn, the key takes it.
  const bool drawn = kqhost::testing::ReadUntil(master, &out, "video: drawn by");
  if (drawn) {
    EXPECT_EQ(write(master, "c", 1), 1);
    EXPECT_TRUE(kqhost::testing::ReadUntil(master, &out, "snapshot: wrote ")) << out;
  }
  // Sent even when nothing was drawn, and the fatal check on drawn waits until after Wait and
  // close, so a failure does not leave the host running.
  EXPECT_EQ(write(master, "q", 1), 1);
  EXPECT_EQ(kqhost::testing::Wait(pid), 0) << out;
  close(master);
  ASSERT_TRUE(drawn) << out;
  const std::string byKey = dir + "/kqplay-" + std::to_string(pid) + "-1.bmp";
  EXPECT_NE(out.find("snapshot: wrote kqplay-" + std::to_string(pid) + "-1.bmp"), std::string::npos) << out;
  EXPECT_EQ(kq::testing::CheckBmp(byKey, "header", {}, 176, 144), "ok 24 176 144");
  Shell("rm -rf " + dir);
}

// A frame seek shows the frame asked for, the last one included; a seek past the end of
// the 50 frames (1.96 s) is refused before playing, with the file's length.
TEST_F(PlayThrough, SeeksShowTheirTargetAndRefuseTargetsPastTheEnd) {
  const struct {
    const char* options;
    int status;
    const char* said;
  } cases[] = {
      {"--seek-frame=49", 0, "1 pictures played"},
      {"--seek-frame=0", 0, "1 pictures played"},
      {"--seek-time=1.5", 0, "1 pictures played"},
      {"--seek-time=1960ms", 0, "1 pictures played"},
      {"--seek-frame=50", 2, "is beyond the end: "},
      {"--seek-time=3", 2, "kqplay: --seek-time=00:03.000 is beyond the end: "},
  };
  for (const auto& c : cases) {
    Outcome r = Host(std::string("--quiet --frames 1 ") + c.options);
    SKIP_IF_MISSING(r);
    EXPECT_EQ(r.status, c.status) << c.options << "\n" << r.out;
    EXPECT_NE(r.out.find(c.said), std::string::npos) << c.options << "\n" << r.out;
    if (c.status == 2) {
      EXPECT_NE(r.out.find("lasts 00:01.960"), std::string::npos) << r.out;
      EXPECT_EQ(r.out.find("video: drawn by"), std::string::npos) << "refused before playing:\n" << r.out;
    }
  }
  Outcome frames = Host("--quiet --seek-frame=50");
  EXPECT_NE(frames.out.find("has 50 frames (0 to 49) and lasts 00:01.960"), std::string::npos) << frames.out;
}

// What the host prints as data (the index here) is all its standard output holds.
TEST_F(PlayThrough, StandardOutputHoldsTheDataAlone) {
  Outcome out = Shell("{ " + std::string(KQPLAY_HOST) + " --headless --no-sound --info --dump-index " + sample_ +
                      " 2>/dev/null; }");
  EXPECT_EQ(out.status, 0) << out.out;
  EXPECT_EQ(Count(out.out, "key "), 2u) << out.out;
  EXPECT_EQ(Count(out.out, "\n"), 2u) << "nothing but the two key frames:\n" << out.out;
  Outcome err = Shell("{ " + std::string(KQPLAY_HOST) + " --headless --no-sound --info --dump-index " + sample_ +
                      " 2>&1 >/dev/null; }");
  EXPECT_NE(err.out.find("index complete: 2 key frames"), std::string::npos) << err.out;
  EXPECT_EQ(err.out.find("key      0  pos"), std::string::npos) << err.out;
}

// A stream that comes through a pipe plays: standard input with "-", or named as such.
TEST_F(PlayThrough, AStreamThroughAPipePlays) {
  for (const char* as : {"-", "--stream /dev/stdin"}) {
    Outcome r = Shell("{ cat " + sample_ + " | " + KQPLAY_HOST + " --headless --no-sound --quiet " + as + "; }");
    SKIP_IF_MISSING(r);
    EXPECT_EQ(r.status, 0) << as << "\n" << r.out;
    EXPECT_NE(r.out.find("end of stream"), std::string::npos) << as << "\n" << r.out;
  }
}

// Status 2 stands for a command line that is refused, here port 4096, one past the last; status 1
// for a run that could not start, here for want of a library.
TEST(Host, RefusalsEndWithTheirOwnCodes) {
  Outcome usage = Shell(std::string(KQPLAY_HOST) + " --port 4096 x.kq");
  EXPECT_EQ(usage.status, 2) << usage.out;
  EXPECT_NE(usage.out.find("usage:"), std::string::npos);
  Outcome nolib = Shell(std::string(KQPLAY_HOST) + " --library /nonexistent/lib.so x.kq");
  EXPECT_EQ(nolib.status, 1) << nolib.out;
  EXPECT_NE(nolib.out.find("cannot load"), std::string::npos) << nolib.out;
}

// What the module refuses, told on standard error with the reason, and a failing status.
TEST(Host, AFileThatDoesNotOpenOrPlaysNothingFailsWithTheReason) {
  const std::string dir = "/tmp/kqplay_host_refusals_" + std::to_string(getpid());
  ASSERT_EQ(Shell("mkdir -p " + dir).status, 0);
  // Recognised from its first bytes (a video chunk header), but nothing in it decodes.
  ASSERT_EQ(Shell("printf '00dc\\320' > " + dir + "/undecodable.kq && head -c 200 /dev/zero >> " + dir +
                  "/undecodable.kq && printf 'KQTR8300' > " + dir + "/8300.kq && : > " + dir + "/empty.kq && mkfifo " +
                  dir + "/fifo.kq")
                .status,
            0);
  struct Case {
    std::string args;
    std::string why;
  } cases[] = {
      {"/nonexistent/none.kq", "cannot open /nonexistent/none.kq: no such file"},
      {dir, "it is a directory"},
      {dir + "/empty.kq", "the file is empty"},
      {dir + "/8300.kq", "a recorder format that the module refuses"},
      {"--stream " + dir + "/8300.kq", "cannot push " + dir + "/8300.kq as a live stream: a recorder format"},
      {dir + "/undecodable.kq", "no picture was shown (the file holds none"},
      // refused at once: nothing ever writes into it
      {dir + "/fifo.kq", "cannot open " + dir + "/fifo.kq: it is a named pipe, not a recording file"},
  };
  for (const Case& c : cases) {
    Outcome on_stderr =
        Shell("{ " + std::string(KQPLAY_HOST) + " --headless --no-sound --quiet " + c.args + " 2>&1 >/dev/null; }");
    EXPECT_EQ(on_stderr.status, 1) << c.args << "\n" << on_stderr.out;
    EXPECT_NE(on_stderr.out.find(c.why), std::string::npos) << c.args << "\n" << on_stderr.out;
  }
  Shell("rm -rf " + dir);
}

TEST(Host, VersionAndHelpGoToStandardOutput) {
  Outcome version = Shell(std::string(KQPLAY_HOST) + " --version 2>/dev/null");
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out.rfind("kqplay ", 0), 0u) << version.out;
  Outcome help = Shell(std::string(KQPLAY_HOST) + " --help 2>/dev/null");
  EXPECT_EQ(help.status, 0);
  for (const char* line :
       {"  --seek-time=TIME", "  -                  as the RECORDING: push what comes through standard input",
        "TIME is seconds (5, 4.5)", "  space      pause", "  ,          one picture back", "  [ {        half as fast",
        "  m          sound off and on", "  s c        snapshot", "  f          full screen", "  q Esc      quit",
        "130 for Ctrl-C"})
    EXPECT_NE(help.out.find(line), std::string::npos) << line << "\n" << help.out;
  Outcome mux = Shell(std::string(KQMUX) + " --help 2>/dev/null");
  EXPECT_EQ(mux.status, 0);
  EXPECT_NE(mux.out.find("--type=N"), std::string::npos) << mux.out;
  EXPECT_NE(mux.out.find("serves only\n                    internally"), std::string::npos) << mux.out;
  Outcome bad = Shell("{ " + std::string(KQMUX) + " --bogus 2>&1 >/dev/null; }");
  EXPECT_EQ(bad.status, 2);
  EXPECT_NE(bad.out.find("unknown option --bogus"), std::string::npos) << bad.out;
}

}  // namespace
