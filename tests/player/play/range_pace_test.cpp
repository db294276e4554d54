// The pace of a seek's range on the test clock: one frame decoded per 5 ms pulse, so a seek
// through n frames of a group takes about n pulses, whether it seeks by time (a frame at a
// time until a picture reaches the time) or by frame number, and whatever sound frames lie
// between the pictures.
#include <gtest/gtest.h>

#include <atomic>

#include "api/port_table.h"
#include "platform/thread.h"
#include "player/input_source.h"
#include "player/play/play_host.h"
#include "player/player.h"

namespace kq {
namespace {

using testing::TempFile;

constexpr uint32_t kPort = 17;
constexpr int kFrames = 60;  // one group: the key frame, then 59 predicted frames, 40 ms apart

struct PaceCase {
  const char* what;
  bool audio;
  bool byTime;     // SetPlayTime, else SetCurrentFrameNum
  uint32_t frame;  // the target, counted from the key frame
};

void PrintTo(const PaceCase& c, std::ostream* os) { *os << c.what; }

class RangePace : public ::testing::TestWithParam<PaceCase> {
 protected:
  void TearDown() override { KQ_PLAY_CloseFile(kPort); }
  plat::TestClock clock_;
};

// The pulses a seek to the case's frame takes: the clock is advanced a pulse at a time,
// each time once every thread has done all that the time lets it do.
int SeekPulses(plat::TestClock& clock, const PaceCase& c) {
  std::atomic<int32_t> result{-1};
  plat::Thread seek;
  EXPECT_TRUE(seek.Start([&] {
    result = c.byTime ? KQ_PLAY_SetPlayTime(kPort, c.frame * 40) : KQ_PLAY_SetCurrentFrameNum(kPort, c.frame);
    return 0u;
  }));
  int pulses = 0;
  while (pulses < 10 * kFrames) {
    EXPECT_TRUE(testing::Settled(clock));
    if (result != -1) break;
    clock.Advance(5);
    ++pulses;
  }
  EXPECT_TRUE(seek.Join(10000));
  EXPECT_EQ(result, 1);
  return pulses;
}

TEST_P(RangePace, OneFramePerPulse) {
  const PaceCase& c = GetParam();
  TempFile f(testing::SmallRecording(kFrames, kFrames, {.audio = c.audio}).bytes);
  HWND wnd = KQ_WINDOW_CreateMemory(176, 144, 1);
  ASSERT_NE(KQ_PLAY_OpenFileA(kPort, f.Path().c_str()), 0);
  ASSERT_TRUE(testing::DriveUntil(clock_, [] { return PortPlayer(kPort)->pInputFile->Index().Complete(); }));
  // The display off: the picture reached never waits for room on screen.
  ASSERT_EQ(KQ_PLAY_SetPlayOption(kPort, 0, 1), 1);
  // Playing, but held before its first pass: the clock stands until the seek.
  ASSERT_EQ(KQ_PLAY_Play(kPort, wnd), 1);
  ASSERT_EQ(KQ_PLAY_Pause(kPort), 1);
  ASSERT_TRUE(testing::Settled(clock_));
  const int pulses = SeekPulses(clock_, c);
  EXPECT_EQ(KQ_PLAY_GetCurrentFrameNum(kPort), c.byTime ? c.frame : 0u);
  // n frames from the key frame to the target, and at most three pulses more: the read
  // thread's first block, the range's look at the queue before that block is in (the two
  // wake on the same pulse, in either order), and the last frame's step of a range that
  // begins before its target.
  const int n = static_cast<int>(c.frame) + 1;
  RecordProperty("pulses", pulses);
  EXPECT_GE(pulses, n) << "more than one frame on a pulse";
  EXPECT_LE(pulses, n + 3) << pulses << " pulses for " << n << " frames";
  KQ_PLAY_CloseFile(kPort);
  KQ_WINDOW_Destroy(wnd);
}

INSTANTIATE_TEST_SUITE_P(Seeks, RangePace,
                         ::testing::Values(PaceCase{"time", false, true, 40},
                                           PaceCase{"time_key_frame", false, true, 0},
                                           PaceCase{"frame", false, false, 40},
                                           PaceCase{"time_with_sound", true, true, 40},
                                           PaceCase{"frame_with_sound", true, false, 40}),
                         [](const ::testing::TestParamInfo<PaceCase>& i) { return std::string(i.param.what); });

}  // namespace
}  // namespace kq
