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
  EXPECT_EQ(FormatProgress(p),
            "pos   50.0%  time 00:05.000 / 00:10.000  frame 125 / 250   25.0 fps  speed 1/2x  sound "
            "75%  [reverse]  [paused]");
  Progress unknown;  // before the index: no duration, no total, no position
  EXPECT_EQ(FormatProgress(unknown), "pos   --.-%  time 00:00.000  frame 0    0.0 fps  speed 1x  sound off");
}

TEST(Report, TheSpeedReachedStandsBesideTheSpeedAskedWhenTheyDiffer) {
  const struct {
    int shift;
    double reached;
    const char* text;
  } cases[] = {
      {4, 0, "16x"},                    // not known yet
      {4, 7.94, "16x (7.9x reached)"},  // capped by the module's pacing
      {3, 7.2, "8x"},                   // within the measurement's error
      {3, 6.5, "8x (6.5x reached)"},
      {0, 0.6, "1x (0.60x reached)"},  // a busy machine
      {0, 1.1, "1x"},
      {-2, 0.25, "1/4x"},
      {-2, 0.15, "1/4x (0.15x reached)"},
      {2, 12.4, "4x (12x reached)"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatSpeeds(c.shift, c.reached), c.text) << c.shift << " " << c.reached;
  Progress p;
  p.speed_shift = 4;
  p.reached = 8;
  EXPECT_NE(FormatProgress(p).find("speed 16x (8.0x reached)  sound off"), std::string::npos) << FormatProgress(p);
  p.paused = true;  // a paused run reaches nothing worth saying
  EXPECT_NE(FormatProgress(p).find("speed 16x  sound off"), std::string::npos) << FormatProgress(p);
}

// The meter sees the play time as the host's loop reads it: every 10 ms, changing when a
// picture is shown.
TEST(Report, TheSpeedMeterMeasuresBetweenTheChangesOfThePlayTime) {
  struct Run {
    int picture_ms;  // clock time between shown pictures
    int step_ms;     // play time from one shown picture to the next
    int clock_ms;    // how long it runs
    double reached;  // 0: not told
  } runs[] = {
      {40, 320, 3000, 8.0},                           // a 25 fps file at 8x
      {40, 40, 3000, 1.0},  {640, 40, 4000, 0.0625},  // 1/16x: few changes, still measured
      {40, 320, 1500, 0},                             // too short to tell
      {40, -40, 3000, 1.0},                           // backwards
  };
  for (const Run& r : runs) {
    SCOPED_TRACE(r.step_ms);
    SpeedMeter m;
    uint32_t play = 100000;
    for (int t = 0; t <= r.clock_ms; t += 10) {
      if (t > 0 && t % r.picture_ms == 0) play += r.step_ms;
      m.Sample(t, play);
    }
    EXPECT_NEAR(m.Reached(), r.reached, r.reached * 0.02 + 1e-9);
  }
  // Three pictures at once as playing starts, and a seek, count for nothing once reset.
  SpeedMeter m;
  uint32_t play = 0;
  m.Sample(0, 0);
  for (int i = 1; i <= 3; ++i) m.Sample(i, play += 40);
  m.Reset();
  m.Sample(10, play += 60000);
  for (int t = 20; t <= 3000; t += 10)
    if (t % 40 == 0) m.Sample(t, play += 40);
  EXPECT_NEAR(m.Reached(), 1.0, 0.02);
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
