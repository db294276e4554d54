/*
 * Feeds made-up frames to UpdateBitRateStats and checks the fields of BitRateStats and its two
 * rate getters against figures worked out by hand. FeedVideo sends evenly spaced video frames
 * built by Frame, which gives a test its history in one call. All state sits in the test's own
 * BitRateStats, so the order of the updates decides the result.
 */
#include "player/bitrate_stats.h"

#include <gtest/gtest.h>

namespace kq {
namespace {

_tagFRAME Frame(uint16_t type, uint32_t time, uint32_t payload, uint32_t header = 0) {
  _tagFRAME f{};
  f.wFrameType = type;
  f.dwTimeStamp = time;
  f.dwPayloadLen = payload;
  f.dwHeaderLen = header;
  return f;
}

// Feeds `count` video frames of `bytes` each, `step` ms apart from `first`.
void FeedVideo(BitRateStats& s, int count, uint32_t first, uint32_t step, uint32_t bytes) {
  for (int i = 0; i < count; ++i) UpdateBitRateStats(s, Frame(KQ_FRAME_PREDICTED, first + i * step, bytes));
}

TEST(BitRateStats, NothingCountedYet) {
  BitRateStats s;
  EXPECT_EQ(GetAverageBitRate(s), 0u);
  EXPECT_EQ(GetDynamicBitRate(s), 0u);
  EXPECT_EQ(s.dwFrameRate, 0u);
}

TEST(BitRateStats, TwentyFiveFramesGiveRateAndAverageButNoWindowYet) {
  BitRateStats s;
  FeedVideo(s, 25, 1000, 40, 4000);
  EXPECT_EQ(s.dwFrameRate, 25u);          // 24 intervals in 960 ms
  EXPECT_EQ(GetAverageBitRate(s), 833u);  // 100000 * 8 / 960
  EXPECT_EQ(s.dwDynamicRate, 0u);
}

TEST(BitRateStats, TheHundredAndFirstFrameClosesTheWindow) {
  BitRateStats s;
  // The first 100 frames run from 1000 to 4960: 99 intervals, or 3960 ms, for 500000 bytes. The
  // frame at 5000 closes that window and is the first of the next.
  FeedVideo(s, 101, 1000, 40, 5000);
  EXPECT_EQ(s.dwDynamicRate, 126u);  // 500000 / 3960
  EXPECT_EQ(GetDynamicBitRate(s), 1008u);
  EXPECT_EQ(s.dwFrameRate, 25u);  // 100 * 1000 / 4000
  UpdateBitRateStats(s, Frame(KQ_FRAME_PREDICTED, 5040, 5000));
  EXPECT_EQ(s.dwFrameRate, 25u) << "one interval of 40 ms after the boundary";
  EXPECT_EQ(s.dwWindowFrames, 2u);
}

TEST(BitRateStats, AFirstTimeOfZeroIsTakenFromTheNextFrame) {
  BitRateStats s;
  UpdateBitRateStats(s, Frame(KQ_FRAME_KEY, 0, 100));
  EXPECT_EQ(s.qwFirstTime, 0u);
  UpdateBitRateStats(s, Frame(KQ_FRAME_PREDICTED, 40, 100));
  EXPECT_EQ(s.qwFirstTime, 40u);
}

TEST(BitRateStats, GoingBackInTimeStartsAgainWithThatFrame) {
  BitRateStats s;
  FeedVideo(s, 150, 1000, 40, 5000);
  ASSERT_NE(s.dwDynamicRate, 0u);
  // The last frame was at 6960, so 500 is a step back. The 720 bytes are 700 of payload plus 20 of
  // header.
  UpdateBitRateStats(s, Frame(KQ_FRAME_KEY, 500, 700, 20));
  EXPECT_EQ(s.qwTotalBytes, 720u);
  EXPECT_EQ(s.qwFirstTime, 500u);
  EXPECT_EQ(s.dwDynamicRate, 0u);
  EXPECT_EQ(s.dwWindowFrames, 1u);
}

TEST(BitRateStats, AudioRaisesTheAverageOnly) {
  BitRateStats s;
  FeedVideo(s, 25, 1000, 40, 4000);
  const uint32_t before = GetAverageBitRate(s);
  const uint64_t lastTime = s.qwLastTime, windowBytes = s.qwWindowBytes;
  const uint32_t windowFrames = s.dwWindowFrames;
  // If the audio time counted, the span would grow from 960 to 98999 ms and the average would
  // drop.
  UpdateBitRateStats(s, Frame(0x1000, 99999, 960));
  EXPECT_GT(GetAverageBitRate(s), before);
  EXPECT_EQ(s.qwLastTime, lastTime);
  EXPECT_EQ(s.dwWindowFrames, windowFrames);
  EXPECT_EQ(s.qwWindowBytes, windowBytes);
}

TEST(BitRateStats, AFrameAtTheTimeTheRateIsMeasuredFromKeepsTheRate) {
  BitRateStats s;
  FeedVideo(s, 101, 1000, 40, 5000);  // the rate is measured from 5000 now
  s.dwFrameRate = 77;                 // whatever it was, a repeated time leaves it
  UpdateBitRateStats(s, Frame(KQ_FRAME_PREDICTED, 5000, 5000));
  EXPECT_EQ(s.dwFrameRate, 77u);
}

}  // namespace
}  // namespace kq
