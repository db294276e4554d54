// The writer's command line: every value out of range, or not a number, is refused with
// the option's name and the values it takes; the program then exits 2 and writes nothing,
// and a file it cannot write is refused with the system's reason.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "kqmux/options.h"

namespace {

using kq::mux::MuxOptions;
using kq::mux::MuxParse;
using kq::mux::ParseMuxOptions;

// Checks the kqmux command line at two levels: the parser called in-process, and the built program
// run through a shell. The parser tests put "kqmux" in the argv[0] place ahead of their arguments,
// then look at the returned ok and error or at the filled MuxOptions. The program tests build a
// command string, capture exit status and standard error, and compare both with the expected
// refusal. Each parse gets a fresh MuxOptions, so no value carries over from one case to the next.
MuxParse Parse(std::vector<const char*> args, MuxOptions* o) {
  args.insert(args.begin(), "kqmux");
  return ParseMuxOptions(static_cast<int>(args.size()), args.data(), o);
}

TEST(KqmuxOptions, ValuesOutOfRangeOrNotNumbersAreRefusedWithTheirRange) {
  // One byte over the 2031 that --text accepts. The string has to outlive the table below, which
  // keeps only its c_str() pointer.
  const std::string longText(2032, 'x');
  const struct {
    std::vector<const char*> args;
    // Matched as a substring, so an entry may stop early. The length limits are 1 and 100000
    // pictures divided by the rate: 0.04 to 4000 seconds at 25 per second, 0.1 to 10000 at 10.
    const char* said;  // the option and its range, as the refusal says them
  } cases[] = {
      {{"--seconds=abc", "a.kq"}, "--seconds takes a length in seconds above 0"},
      {{"--seconds=-3", "a.kq"}, "--seconds takes a length in seconds above 0"},
      {{"--seconds=0", "a.kq"}, "--seconds takes a length in seconds above 0"},
      {{"--seconds=nan", "a.kq"}, "--seconds takes a length in seconds above 0"},
      {{"--seconds=0.01", "a.kq"}, "--seconds takes a length from 0.04 to 4000 seconds at 25 pictures per second"},
      // the frame rate may come after the length
      {{"--seconds=0.05", "a.kq", "--fps=10"}, "--seconds takes a length from 0.1 to 10000 seconds at 10"},
      {{"--seconds=4001", "a.kq"}, "from 0.04 to 4000 seconds"},
      {{"--frames=0", "a.kq"}, "--frames takes a whole number from 1 to 100000"},
      {{"--frames=12x", "a.kq"}, "--frames takes a whole number from 1 to 100000"},
      {{"--frames", "100001", "a.kq"}, "--frames takes a whole number from 1 to 100000"},
      {{"--type=2", "a.kq"}, "--type takes 1, 3, 4, 5, 6, 7 or 8"},
      {{"--type=9", "a.kq"}, "--type takes 1, 3, 4, 5, 6, 7 or 8"},
      {{"--type=six", "a.kq"}, "--type takes 1, 3, 4, 5, 6, 7 or 8"},
      {{"--size=2048x2048", "a.kq"}, "--size takes WxH from 176x144 to 1920x1088, each a multiple of 16"},
      {{"--size=350x288", "a.kq"}, "--size takes WxH from 176x144 to 1920x1088"},
      {{"--size=160x128", "a.kq"}, "--size takes WxH from 176x144"},
      {{"--size=352", "a.kq"}, "--size takes WxH"},
      {{"--size=-352x288", "a.kq"}, "--size takes WxH"},
      {{"--fps=0", "a.kq"}, "--fps takes a whole number from 1 to 1000"},
      {{"--fps=25.5", "a.kq"}, "--fps takes a whole number from 1 to 1000"},
      {{"--gop=0", "a.kq"}, "--gop takes a whole number from 1 to 100000"},
      {{"--bframes=17", "a.kq"}, "--bframes takes a whole number from 0 to 16"},
      {{"--b-pyramid", "--bframes=1", "a.kq"}, "--b-pyramid needs --bframes of 2 or more"},
      {{"--bitrate=0", "a.kq"}, "--bitrate takes kbit/s, a whole number from 1 to 100000"},
      {{"--seq=-1", "a.kq"}, "--seq takes a whole number from 0 to 4294967295"},
      {{"--seq=4294967296", "a.kq"}, "--seq takes a whole number from 0 to 4294967295"},
      {{"--time-format=8", "a.kq"}, "--time-format takes a whole number from -1 to 7"},
      {{"--date=2024-02-30T00:00:00", "a.kq"}, "--date takes YYYY-MM-DDTHH:MM:SS, a day of the years 2000 to 2099"},
      {{"--date=1999-12-31T23:59:59", "a.kq"}, "--date takes YYYY-MM-DDTHH:MM:SS"},
      {{"--date=2024-05-15T24:00:00", "a.kq"}, "--date takes YYYY-MM-DDTHH:MM:SS"},
      {{"--text", longText.c_str(), "a.kq"}, "--text takes a line of at most 2031 bytes"},
      {{"--frames"}, "--frames needs a value"},
      {{"--audio=1", "a.kq"}, "--audio takes no value"},
      {{"--bogus", "a.kq"}, "unknown option --bogus"},
      {{"a.kq", "b.kq"}, "one OUT file at a time"},
      {{"--frames=3"}, "no OUT file given"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0]);
    MuxOptions o;
    const MuxParse r = Parse(c.args, &o);
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.error.find(c.said), std::string::npos) << r.error;
  }
}

TEST(KqmuxOptions, ValuesInRangeAreTaken) {
  MuxOptions o;
  // 1080 is taken although 1080 / 16 is 67.5, so this height is an exception to the multiple-of-16
  // rule. --fps and its value come as two arguments to cover that form beside the one with '='.
  ASSERT_TRUE(Parse({"--type=8", "--size=1920x1080", "--fps", "1000", "--gop=1", "--bframes=16", "--b-pyramid",
                     "--bitrate=100000", "--seconds=0.001", "--seq=4294967295", "--time-format=-1",
                     "--date=2024-02-29T23:59:59", "out.kq"},
                    &o)
                  .ok);
  EXPECT_EQ(o.stream.streamType, 8u);
  EXPECT_EQ(o.stream.width, 1920);
  EXPECT_EQ(o.stream.height, 1080);
  EXPECT_EQ(o.stream.frames, 1);  // one picture at 1000 per second
  EXPECT_TRUE(o.stream.bpyramid);
  EXPECT_EQ(o.stream.firstSeqNo, 4294967295u);
  EXPECT_EQ(o.timeFormat, -1);
  EXPECT_EQ(o.stream.start.day, 29);
  EXPECT_EQ(o.stream.start.dayOfWeek, 4);  // a Thursday
  EXPECT_EQ(o.out, "out.kq");

  MuxOptions lengths;
  // Without --fps the rate is 25, so the length gives 2.5 * 25 = 62.5 pictures. --frames=7 stands
  // later on the line and still loses: position does not decide between the two.
  ASSERT_TRUE(Parse({"--size=176x144", "--seconds=2.5", "--frames=7", "x.kq"}, &lengths).ok);
  EXPECT_EQ(lengths.stream.frames, 63);  // the length wins over the count: 62.5 pictures, rounded
  MuxOptions edges;
  // 4000 s * 25 = 100000 pictures, the top of the --frames range. The smallest width goes with the
  // largest height, so the two sides are limited separately.
  ASSERT_TRUE(Parse({"--size=176x1088", "--frames=100000", "--seconds=4000", "x.kq"}, &edges).ok);
  EXPECT_EQ(edges.stream.frames, 100000);
}

struct Outcome {
  // Stays -1 if popen fails, a value that none of the expected statuses equals.
  int status = -1;
  std::string err;
};

Outcome Kqmux(const std::string& args) {
  Outcome r;
  // The order of the redirections matters: standard error is pointed at the pipe first, and only
  // then is standard output dropped. Reversed, both would go to /dev/null. The shell splits the
  // string, so args must not hold unquoted spaces within a value.
  FILE* p = popen((std::string(KQMUX) + " " + args + " 2>&1 >/dev/null").c_str(), "r");
  if (!p) return r;
  char buf[512];
  for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) r.err.append(buf, n);
  const int st = pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

bool Exists(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0;
}

TEST(KqmuxProgram, ARefusedCommandLineExitsTwoAndWritesNothing) {
  const std::string out = "/tmp/kqmux_refused_" + std::to_string(getpid()) + ".kq";
  for (const char* args : {"--seconds=abc", "--frames=0", "--seconds=0.01", "--seconds=-3", "--type=2"}) {
    SCOPED_TRACE(args);
    const Outcome r = Kqmux(std::string(args) + " " + out);
    EXPECT_EQ(r.status, 2) << r.err;
    // The text before the first '=', such as "--frames" from "--frames=0". Every entry in the list
    // must contain '=', because strchr's result is used as the end of the range.
    const std::string option(args, std::strchr(args, '='));
    // rfind with position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(r.err.rfind("kqmux: " + option + " takes ", 0), 0u) << r.err;
    EXPECT_FALSE(Exists(out));
  }
}

TEST(KqmuxProgram, AFileThatCannotBeWrittenSaysWhy) {
  const std::string dir = "/tmp/kqmux_unwritable_" + std::to_string(getpid());
  ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
  // Neither path depends on permission bits, so both fail for root as well.
  const struct {
    std::string out;
    const char* why;
  } cases[] = {
      {dir + "/none/x.kq", "No such file or directory"},
      {dir, "Is a directory"},
  };
  for (const auto& c : cases) {
    const Outcome r = Kqmux("--frames=2 --size=176x144 " + c.out);
    EXPECT_EQ(r.status, 1) << r.err;
    // Compared whole, so any further line on standard error fails the test.
    EXPECT_EQ(r.err, "kqmux: cannot write " + c.out + ": " + c.why + "\n");
  }
  // On Linux /dev/full opens normally and fails on writing, so this covers errors that appear
  // after a successful open.
  const Outcome full = Kqmux("--frames=2 --size=176x144 /dev/full");
  EXPECT_EQ(full.status, 1) << full.err;
  EXPECT_EQ(full.err, "kqmux: cannot write /dev/full: No space left on device\n");
  rmdir(dir.c_str());
}

}  // namespace
