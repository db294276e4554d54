/*
 * Checks the text that the report functions make from values set by hand, with no recording
 * played. Times, speeds, progress lines and index lines are compared whole, so even a changed
 * space fails, while frame lines are only searched for the parts that matter.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "host/report.h"

namespace kqhost {
namespace {

// The hours appear only from 3600000 ms on. A speed is a power of two, so 4 gives 16x and -1 gives
// 1/2x, and shifts beyond 4 either way are held there: 9 still reads 16x.
TEST(Report, TimesAndSpeeds) {
  struct {
    uint32_t ms;
    const char* text;
  } times[] = {{0, "00:00.000"},
               {61001, "01:01.001"},
               {3599999, "59:59.999"},
               {3600000, "1:00:00.000"},
               {UINT32_MAX, "1193:02:47.295"}};
  for (const auto& t : times) EXPECT_EQ(FormatTime(t.ms), t.text);
  struct {
    int shift;
    const char* text;
  } speeds[] = {{0, "1x"}, {1, "2x"}, {4, "16x"}, {-1, "1/2x"}, {-4, "1/16x"}, {9, "16x"}, {-9, "1/16x"}};
  for (const auto& s : speeds) EXPECT_EQ(FormatSpeed(s.shift), s.text);
}

TEST(Report, ProgressLineShowsWhatIsKnown) {
  Progress p;
  p.position = 0.5;
  p.time_ms = 5000;
  p.duration_ms = 10000;
  p.frame = 125;
  p.total_frames = 250;
  p.fps = 25;
  p.speed_shift = -1;
  p.volume_percent = 75;
  p.paused = true;
  EXPECT_EQ(FormatProgress(p),
            "pos   50.0%  time 00:05.000 / 00:10.000  frame 125 / 250   25.0 fps  speed 1/2x  sound 75%  [paused]");
  p.reverse = true;
  EXPECT_EQ(FormatProgress(p), "pos   50.0%  time 00:05.000 / 00:10.000  frame 125 / 250   25.0 fps  speed 1/2x  sound "
                               "75%  [reverse]  [paused]");
  Progress unknown;  // before the index: no duration, no total, no position
  EXPECT_EQ(FormatProgress(unknown), "pos   --.-%  time 00:00.000  frame 0    0.0 fps  speed 1x  sound off");
}

TEST(Report, FrameLineNamesTheKind) {
  _tagFRAME f;
  // Zeroes the fields that the test does not set, so the line never depends on leftover memory.
  std::memset(&f, 0, sizeof f);
  f.dwFrameNo = 7;
  f.wFrameType = KQ_FRAME_KEY;
  f.wWidth = 704;
  f.wHeight = 576;
  f.dwTimeStamp = 280;
  f.qwStreamPos = 1u << 20;
  f.dwPayloadLen = 4096;
  // Laid out like a SYSTEMTIME: the third number is the day of the week, which the printed date
  // leaves out.
  const uint16_t date[8] = {2026, 12, 6, 26, 11, 53, 51, 40};
  std::memcpy(f.stTime, date, sizeof date);
  f.wOsdCount = 1;
  const std::string line = FormatFrame(f);
  EXPECT_NE(line.find("key       0x2000"), std::string::npos) << line;
  EXPECT_NE(line.find("704x576"), std::string::npos) << line;
  EXPECT_NE(line.find("2026-12-26 11:53:51.040"), std::string::npos) << line;
  f.wFrameType = 0x1002;
  EXPECT_NE(FormatFrame(f).find("audio"), std::string::npos);
  f.wFrameType = 0;
  EXPECT_NE(FormatFrame(f).find("other"), std::string::npos);
}

TEST(Report, IndexLinesNumberTheKeyFrames) {
  // 0x123456789 is 4886718345, and 4000000000 would come out negative if printed as a signed
  // 32-bit number.
  const IndexEntry e{0x123456789ull, 4000000000u, 86400000u};  // past 32 bits, and large numbers
  EXPECT_EQ(FormatIndexEntry(12, e), "key     12  pos   4886718345  frame 4000000000  ts   86400000");
}

}  // namespace
}  // namespace kqhost
