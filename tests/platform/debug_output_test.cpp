#include "platform/debug_output.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

namespace kq::plat {
namespace {

TEST(DebugOutput, CaptureTakesTheTextsWrittenWhileItLives) {
  DebugCapture cap;
  OutputDebugStringW(L"Demux_push return false!\n");
  OutputDebugStringA("narrow\n");
  OutputDebugStringW(nullptr);
  EXPECT_EQ(cap.Text(), L"Demux_push return false!\nnarrow\n");
  cap.Clear();
  EXPECT_EQ(cap.Text(), L"");
}

// Standard error of this process, taken into a file while the object lives.
class StderrToFile {
 public:
  StderrToFile() : file_(std::tmpfile()), saved_(dup(STDERR_FILENO)) {
    std::fflush(stderr);
    dup2(fileno(file_), STDERR_FILENO);
  }
  ~StderrToFile() {
    Restore();
    std::fclose(file_);
  }
  std::string Written() {
    Restore();
    std::string text;
    std::rewind(file_);
    for (int c; (c = std::fgetc(file_)) != EOF;) text += static_cast<char>(c);
    return text;
  }

 private:
  void Restore() {
    if (saved_ < 0) return;
    std::fflush(stderr);
    dup2(saved_, STDERR_FILENO);
    close(saved_);
    saved_ = -1;
  }
  FILE* file_;
  int saved_;
};

// The module's texts reach standard error only when the host asks with KQPLAY_DEBUG, each
// as a line of its own; a capture takes them instead, exactly as written.
TEST(DebugOutput, StandardErrorGetsLinesOnlyWhenTheHostAsks) {
  const struct {
    const char* debug;  // KQPLAY_DEBUG; null: not set
    bool capture;
    std::string written;
  } cases[] = {
      {nullptr, false, ""}, {"", false, ""},
      {"0", false, ""},     {"1", false, "KQ_PLAY_SetPlaySpeed fail\nno line feed\ntwo\nlines\n\xE6\xB5\x8B\n"},
      {"1", true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.debug ? c.debug : "(not set)");
    if (c.debug)
      setenv("KQPLAY_DEBUG", c.debug, 1);
    else
      unsetenv("KQPLAY_DEBUG");
    StderrToFile err;
    {
      std::optional<DebugCapture> cap;
      if (c.capture) cap.emplace();
      OutputDebugStringA("KQ_PLAY_SetPlaySpeed fail\n");
      OutputDebugStringA("no line feed");
      OutputDebugStringW(L"two\nlines\n");
      OutputDebugStringW(L"\u6D4B");
      OutputDebugStringA("");
      if (cap) {
        EXPECT_EQ(cap->Text(), L"KQ_PLAY_SetPlaySpeed fail\nno line feedtwo\nlines\n\u6D4B");
      }
    }
    EXPECT_EQ(err.Written(), c.written);
  }
  unsetenv("KQPLAY_DEBUG");
}

}  // namespace
}  // namespace kq::plat
