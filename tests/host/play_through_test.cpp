// The host as a user runs it: the built program on a recording the writer makes, with
// standard input not a terminal, so every run must end by itself.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/d3d9/d3d9.h"

namespace {

// What the host says draws by default: Direct3D 9 where EGL gives OpenGL ES 3, else GDI.
const char* DefaultRenderer() {
  kq::plat::IDirect3D9* d3d = kq::plat::Direct3DCreate9(kq::plat::D3D_SDK_VERSION);
  if (!d3d) return "video: drawn by GDI";
  d3d->Release();
  return "video: drawn by Direct3D 9 (";
}

struct Outcome {
  int status = -1;  // exit code, or -1 when the program did not exit normally
  std::string out;
};

Outcome Shell(const std::string& cmd) {
  Outcome r;
  FILE* p = popen((cmd + " </dev/null 2>&1").c_str(), "r");
  if (!p) return r;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  const int st = pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

class PlayThrough : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    sample_ = "/tmp/kqplay_host_test_" + std::to_string(getpid()) + ".kq";
    // 2 s at 25 pictures per second, a key frame every 25: 50 pictures, 2 key frames.
    made_ = Shell(std::string(KQMUX) + " --size 176x144 --fps 25 --gop 25 --seconds 2 --audio --text T " + sample_)
                .status == 0;
  }
  static void TearDownTestSuite() { std::remove(sample_.c_str()); }

  void SetUp() override { ASSERT_TRUE(made_) << "the writer could not make " << sample_; }

  // The host on the sample; skipped where the library does not offer what the run needs.
  // `wrap` runs the host under another program (a display server's runner).
  Outcome Host(const std::string& options, const std::string& wrap = "") {
    Outcome r = Shell(wrap + std::string(KQPLAY_HOST) + (wrap.empty() ? " --headless" : "") + " --no-sound " +
                      options + " " + sample_);
    const size_t missing = r.out.find("not available, the library does not export");
    if (missing != std::string::npos) skipped_ = r.out.substr(missing, r.out.find('\n', missing) - missing);
    return r;
  }

  static std::string sample_;
  static bool made_;
  std::string skipped_;
};

std::string PlayThrough::sample_;
bool PlayThrough::made_ = false;

#define SKIP_IF_MISSING(outcome)                                   \
  do {                                                         \
    if (!skipped_.empty()) GTEST_SKIP() << skipped_;           \
  } while (0)

TEST_F(PlayThrough, AFilePlaysHeadlessToTheFileEndMessage) {
  Outcome r = Host("");
  SKIP_IF_MISSING(r);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(Count(r.out, "end of file"), 1u) << r.out;
  EXPECT_GE(Count(r.out, "pos "), 1u) << "no progress line:\n" << r.out;
}

TEST_F(PlayThrough, TheHostSaysWhichRendererDrawsAndCanForceOne) {
  Outcome byDefault = Host("--quiet --frames 10");
  SKIP_IF_MISSING(byDefault);
  EXPECT_EQ(byDefault.status, 0) << byDefault.out;
  EXPECT_EQ(Count(byDefault.out, DefaultRenderer()), 1u) << byDefault.out;
  EXPECT_EQ(Count(byDefault.out, "video: drawn by"), 1u) << "said once while the renderer stays:\n" << byDefault.out;

  Outcome gdi = Host("--quiet --frames 10 --renderer gdi");
  EXPECT_EQ(gdi.status, 0) << gdi.out;
  EXPECT_NE(gdi.out.find("renderer: gdi only"), std::string::npos) << gdi.out;
  EXPECT_EQ(Count(gdi.out, "video: drawn by GDI"), 1u) << gdi.out;
  EXPECT_EQ(gdi.out.find("Direct3D"), std::string::npos) << gdi.out;
}

TEST_F(PlayThrough, WithADisplayTheVideoGoesToAnX11Window) {
  if (Shell("command -v xvfb-run").status != 0) GTEST_SKIP() << "xvfb-run is not installed";
  Outcome r = Host("--quiet --frames 25", "xvfb-run -a -s '-screen 0 800x600x24 -nolisten tcp' ");
  SKIP_IF_MISSING(r);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("into an X11 window"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(DefaultRenderer()), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("pictures played"), std::string::npos) << r.out;
}

TEST_F(PlayThrough, AFilePushedAsALiveStreamPlaysToItsEnd) {
  Outcome r = Host("--stream --quiet");
  SKIP_IF_MISSING(r);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("end of stream"), std::string::npos) << r.out;
}

TEST_F(PlayThrough, FramesOptionStopsAfterThatManyPicturesAndDumpsEachFrame) {
  Outcome r = Host("--quiet --frames 10 --dump-frames");
  SKIP_IF_MISSING(r);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("pictures played"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("end of file"), std::string::npos) << r.out;
  EXPECT_GE(Count(r.out, "\nframe "), 10u) << r.out;
  // The first frame taken from a recording is its first key frame.
  const size_t first = r.out.find("\nframe ");
  ASSERT_NE(first, std::string::npos);
  EXPECT_NE(r.out.substr(first, r.out.find('\n', first + 1) - first).find("key"), std::string::npos) << r.out;
}

TEST_F(PlayThrough, InfoListsTheKeyFrameIndexWithoutPlaying) {
  Outcome r = Host("--info --dump-index");
  SKIP_IF_MISSING(r);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("index complete: 2 key frames"), std::string::npos) << r.out;
  EXPECT_EQ(Count(r.out, "\nkey "), 2u) << r.out;
  EXPECT_EQ(r.out.find("end of file"), std::string::npos) << r.out;
}

TEST(Host, RefusalsEndWithTheirOwnCodes) {
  Outcome usage = Shell(std::string(KQPLAY_HOST) + " --port 4096 x.kq");
  EXPECT_EQ(usage.status, 2) << usage.out;
  EXPECT_NE(usage.out.find("usage:"), std::string::npos);
  Outcome missing = Shell(std::string(KQPLAY_HOST) + " --headless /nonexistent/none.kq");
  EXPECT_EQ(missing.status, 1) << missing.out;
  Outcome nolib = Shell(std::string(KQPLAY_HOST) + " --library /nonexistent/lib.so x.kq");
  EXPECT_EQ(nolib.status, 1) << nolib.out;
  EXPECT_NE(nolib.out.find("cannot load"), std::string::npos) << nolib.out;
}

}  // namespace
