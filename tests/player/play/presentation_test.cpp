// Presentation of a player's queue by hand: durations by speed, step and live catch-up,
// fast play passing pictures over, refusals by a full display queue, the extra delay that
// follows the CPU load, the colour adjustment of pictures, and the key frame a time seek
// starts from.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numeric>
#include <vector>

#include "api/process.h"
#include "display/display_manager.h"
#include "kqwindow.h"
#include "player/frame_pipeline.h"
#include "player/key_frame_index.h"
#include "player/play/play_host.h"
#include "player/play_speed.h"
#include "player/player.h"
#include "player/presentation.h"
#include "player/seek.h"
#include "player/video_render.h"

namespace kq {
namespace {

struct DelayCase {
  uint32_t delay;
  float factor;
  bool step;
  uint32_t mode, queued;
  uint32_t want;
};

TEST(PresentationDelay, FollowsSpeedStepAndLiveCatchUp) {
  const DelayCase cases[] = {
      {.delay = 40, .factor = 1.0f, .step = false, .mode = 0, .queued = 1, .want = 40},
      // slow play stretches
      {.delay = 40, .factor = 2.0f, .step = false, .mode = 0, .queued = 1, .want = 80},
      // and is capped
      {.delay = 100, .factor = 16.0f, .step = false, .mode = 0, .queued = 1, .want = 1100},
      // a backwards time step stays in range
      {.delay = 0xFFFFFFF0u, .factor = 2.0f, .step = false, .mode = 0, .queued = 1, .want = 1100},
      // fast play passes pictures over instead
      {.delay = 40, .factor = 0.25f, .step = false, .mode = 0, .queued = 1, .want = 40},
      // a step shows at once
      {.delay = 40, .factor = 1.0f, .step = true, .mode = 0, .queued = 1, .want = 0},
      {.delay = 40, .factor = 4.0f, .step = true, .mode = 0, .queued = 1, .want = 0},
      // live mode 1 catches a backlog up
      {.delay = 40, .factor = 1.0f, .step = false, .mode = 1, .queued = 4, .want = 10},
      // mode 2 does not
      {.delay = 40, .factor = 1.0f, .step = false, .mode = 2, .queued = 4, .want = 40},
  };
  for (const DelayCase& c : cases)
    EXPECT_EQ(PresentationDelay(c.delay, c.factor, c.step, c.mode, c.queued), c.want)
        << c.delay << " x " << c.factor << " step " << c.step << " mode " << c.mode;
}

// A player with a renderer holder on a memory window and pictures put in its queue by hand.
// The clock stands still, so the display manager takes three pictures and then refuses.
class Present : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::g_shown = &shown_;
    player_.UpdateCallbacks([](PlayerCallbacks& cb) { cb.pfnDisplay = &testing::RecordPicture; });
    wnd_ = KQ_WINDOW_CreateMemory(16, 16, 1);
    ASSERT_EQ(player_.pVideoRender->Open(wnd_), 1);
  }
  void TearDown() override {
    player_.pVideoRender->CloseDisplay();
    testing::g_shown = nullptr;
    KQ_WINDOW_Destroy(wnd_);
  }
  void Queue(uint32_t n, uint32_t delay = 40) {
    std::lock_guard l(player_.csPictures);
    for (uint32_t i = 0; i < n; ++i) {
      DecodedPicture* p = NewDecodedPicture();
      ASSERT_NE(p, nullptr);
      p->dwWidth = p->dwHeight = 16;
      p->dwBufSize = 16 * 16 * 2;
      ASSERT_EQ(AcquirePictureBuffer(p), 1);
      std::fill(p->pBuffer, p->pBuffer + p->dwBufSize, uint8_t(0x80));
      p->dwFrameNo = p->dwTimeStamp = next_++;
      p->dwDelay = delay;
      player_.lstPictures.push_back(p);
    }
  }
  size_t OnDisplay() { return player_.pVideoRender->DisplayManager()->QueuedForTest(); }

  plat::TestClock clock_;
  testing::Shown shown_;
  CPlayer player_;
  HWND wnd_ = nullptr;
  uint32_t next_ = 1;
};

TEST_F(Present, FastPlayShowsEveryFourthAndDeliversAll) {
  player_.fSpeedFactor = 0.25f;
  Queue(8);
  for (int i = 0; i < 8; ++i) PresentNextPicture(&player_);
  EXPECT_EQ(shown_.TimeStamps(), (std::vector<uint32_t>{1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_EQ(OnDisplay(), 2u) << "the 4th and the 8th";
  EXPECT_EQ(player_.stCurPicture.dwFrameNo, 8u);
  EXPECT_EQ(GetPictureCount(&player_), 0u);
}

struct SpeedCase {
  const char* what;
  std::function<void(CPlayer*)> set;  // through the speed operations themselves
  uint32_t delay, count;              // pictures queued, each of `delay` ms
  std::vector<uint32_t> shown;        // the frames the display took
  uint32_t shownDelay;                // and the duration each was queued with
};

// What the speed does to the pictures of a playing port, on a stopped clock: the display
// takes three at most, so each row queues no more than it can take.
TEST(PresentAtSpeed, PassesOverOrStretchesAndCaps) {
  const SpeedCase cases[] = {
      {.what = "normal", .set = [](CPlayer*) {}, .delay = 40, .count = 3, .shown = {1, 2, 3}, .shownDelay = 40},
      {.what = "SetPlaySpeed 4 fast",
       .set = [](CPlayer* p) { PlayerSetPlaySpeed(p, 4, 0); },
       .delay = 40,
       .count = 8,
       .shown = {4, 8},
       .shownDelay = 40},
      {.what = "Fast twice",
       .set =
           [](CPlayer* p) {
             PlayerFast(p);
             PlayerFast(p);
           },
       .delay = 40,
       .count = 8,
       .shown = {4, 8},
       .shownDelay = 40},
      {.what = "SetPlaySpeed 16 fast",
       .set = [](CPlayer* p) { PlayerSetPlaySpeed(p, 16, 0); },
       .delay = 40,
       .count = 33,
       .shown = {16, 32},
       .shownDelay = 40},
      {.what = "SetPlaySpeed 4 slow",
       .set = [](CPlayer* p) { PlayerSetPlaySpeed(p, 4, 1); },
       .delay = 40,
       .count = 3,
       .shown = {1, 2, 3},
       .shownDelay = 160},
      {.what = "Slow twice",
       .set =
           [](CPlayer* p) {
             PlayerSlow(p);
             PlayerSlow(p);
           },
       .delay = 40,
       .count = 3,
       .shown = {1, 2, 3},
       .shownDelay = 160},
      {.what = "SetPlaySpeed 16 slow, capped",
       .set = [](CPlayer* p) { PlayerSetPlaySpeed(p, 16, 1); },
       .delay = 100,
       .count = 3,
       .shown = {1, 2, 3},
       .shownDelay = 1100},
      {.what = "SetPlaySpeed 2 slow, capped",
       .set = [](CPlayer* p) { PlayerSetPlaySpeed(p, 2, 1); },
       .delay = 600,
       .count = 3,
       .shown = {1, 2, 3},
       .shownDelay = 1100},
      // Time stamps that step backwards: a duration near 2^32 still ends in range.
      {.what = "a backwards step at 16",
       .set = [](CPlayer* p) { PlayerSetPlaySpeed(p, 16, 1); },
       .delay = 0xFFFFFFF0u,
       .count = 1,
       .shown = {1},
       .shownDelay = 1100},
  };
  plat::TestClock clock;
  HWND wnd = KQ_WINDOW_CreateMemory(16, 16, 1);
  for (const SpeedCase& c : cases) {
    SCOPED_TRACE(c.what);
    testing::Shown delivered;
    testing::g_shown = &delivered;
    CPlayer player;
    player.UpdateCallbacks([](PlayerCallbacks& cb) { cb.pfnDisplay = &testing::RecordPicture; });
    ASSERT_EQ(player.pVideoRender->Open(wnd), 1);
    c.set(&player);
    {
      std::lock_guard l(player.csPictures);
      for (uint32_t i = 1; i <= c.count; ++i) {
        DecodedPicture* p = NewDecodedPicture();
        ASSERT_NE(p, nullptr);
        p->dwWidth = p->dwHeight = 16;
        p->dwBufSize = 16 * 16 * 2;
        ASSERT_EQ(AcquirePictureBuffer(p), 1);
        p->dwFrameNo = p->dwTimeStamp = i;
        p->dwDelay = c.delay;
        player.lstPictures.push_back(p);
      }
    }
    std::vector<uint32_t> shown, durations;
    while (GetPictureCount(&player) > 0) {
      DecodedPicture* front = player.lstPictures.front();
      const uint32_t n = front->dwFrameNo;
      PresentNextPicture(&player);
      ASSERT_NE(GetPictureCount(&player) > 0 ? player.lstPictures.front() : nullptr, front) << "refused";
      if (player.stCurPicture.dwFrameNo != n) continue;  // passed over, and released
      shown.push_back(n);
      durations.push_back(front->dwDelay);  // the display holds it, as queued
    }
    EXPECT_EQ(shown, c.shown);
    EXPECT_EQ(durations, std::vector<uint32_t>(c.shown.size(), c.shownDelay));
    std::vector<uint32_t> all(c.count);
    std::iota(all.begin(), all.end(), 1u);
    EXPECT_EQ(delivered.TimeStamps(), all) << "every picture reaches the display callback";
    player.pVideoRender->CloseDisplay();
    testing::g_shown = nullptr;
  }
  KQ_WINDOW_Destroy(wnd);
}

TEST_F(Present, AFullDisplayKeepsThePictureAndItsDuration) {
  player_.fSpeedFactor = 2.0f;
  Queue(4);
  for (int i = 0; i < 5; ++i) PresentNextPicture(&player_);
  EXPECT_EQ(OnDisplay(), 3u);
  ASSERT_EQ(GetPictureCount(&player_), 1u);
  EXPECT_EQ(player_.lstPictures.front()->dwDelay, 40u) << "not stretched twice by the retries";
  EXPECT_EQ(shown_.Count(), 3u) << "nothing delivered until taken";
  EXPECT_EQ(player_.stCurPicture.dwFrameNo, 3u);
}

TEST_F(Present, AStepShowsOnePictureAndSuspends) {
  Queue(2);
  player_.bStepForward = 1;
  PresentNextPicture(&player_);
  EXPECT_EQ(player_.bStepForward, 0u);
  EXPECT_EQ(player_.bForwardSuspended, 1u);
  EXPECT_EQ(shown_.Count(), 1u);
  EXPECT_EQ(GetPictureCount(&player_), 1u);
}

TEST_F(Present, WithoutDisplayEveryPictureIsDeliveredAndDropped) {
  player_.bDisplayVideo = 0;
  Queue(5);
  for (int i = 0; i < 5; ++i) PresentNextPicture(&player_);
  EXPECT_EQ(shown_.Count(), 5u);
  EXPECT_EQ(OnDisplay(), 0u);
  EXPECT_EQ(player_.stCurPicture.dwFrameNo, 5u);
}

TEST_F(Present, ExtraDelayFollowsTheLoadSamples) {
  RestartCpuMonitorForTest();  // samples on the stopped clock: never during the test
  std::vector<uint32_t> seen;
  for (int i = 0; i < 60; ++i) {
    g_dwCpuOverload = 1;
    seen.push_back(AdaptDisplayDelay(&player_));
    EXPECT_EQ(g_dwCpuOverload, 2u) << "the sample is used up";
    EXPECT_EQ(AdaptDisplayDelay(&player_), seen.back()) << "a used sample changes nothing";
  }
  EXPECT_EQ(seen[0], 20u);
  EXPECT_EQ(seen[1], 40u);
  EXPECT_EQ(seen.back(), 1100u) << "and stays at its ceiling";
  for (int i = 0; i < 60; ++i) {
    g_dwCpuOverload = 0;
    AdaptDisplayDelay(&player_);
  }
  EXPECT_EQ(player_.dwExtraDelay, 0u);
}

struct ColorCase {
  uint32_t b, c, s, h;
  std::vector<uint8_t> in, want;  // Y U Y V
};

TEST(VideoColor, AdjustsLumaAndChromaAsSet) {
  const ColorCase cases[] = {
      // neutral: untouched
      {.b = 64, .c = 64, .s = 64, .h = 64, .in = {10, 20, 200, 230}, .want = {10, 20, 200, 230}},
      // +126 luma, capped
      {.b = 127, .c = 64, .s = 64, .h = 64, .in = {10, 20, 200, 230}, .want = {136, 20, 255, 230}},
      // -128 luma, floored
      {.b = 0, .c = 64, .s = 64, .h = 64, .in = {10, 20, 200, 230}, .want = {0, 20, 72, 230}},
      // hue 0: U + 128
      {.b = 64, .c = 64, .s = 64, .h = 0, .in = {10, 20, 10, 230}, .want = {10, 148, 10, 230}},
      // hue 127: V + 126
      {.b = 64, .c = 64, .s = 64, .h = 127, .in = {10, 20, 10, 100}, .want = {10, 20, 10, 226}},
      // contrast 0: flat grey
      {.b = 64, .c = 0, .s = 64, .h = 64, .in = {100, 20, 200, 230}, .want = {0, 128, 0, 128}},
      // contrast 127 doubles
      {.b = 64, .c = 127, .s = 64, .h = 64, .in = {100, 100, 200, 150}, .want = {200, 72, 255, 172}},
      // saturation: chroma only
      {.b = 64, .c = 64, .s = 127, .h = 64, .in = {100, 100, 200, 150}, .want = {100, 72, 200, 172}},
  };
  for (const ColorCase& c : cases) {
    // The settings need a display; the adjustment does not.
    const VideoColor color(c.b, c.c, c.s, c.h);
    std::vector<uint8_t> px = c.in;
    color.AdjustPictureColor(px.data(), 2, 1, px.size());
    EXPECT_EQ(px, c.want) << c.b << " " << c.c << " " << c.s << " " << c.h;
  }
}

TEST(VideoColor, APictureThatDoesNotHoldItsRowsIsLeftAlone) {
  const VideoColor color(89, 64, 64, 64);  // brightness offset 50
  std::vector<uint8_t> px(8, 10);
  color.AdjustPictureColor(px.data(), 4, 2, px.size());  // 16 bytes announced, 8 held
  EXPECT_EQ(px, std::vector<uint8_t>(8, 10));
}

}  // namespace
}  // namespace kq

namespace kq {
namespace {

struct TimeEntryCase {
  std::vector<uint32_t> times;  // of the key frames, in file order
  uint32_t ms;
  int32_t want;
};

TEST(FindTimeEntry, LastKeyFrameAtOrBeforeTheTimeUnlessTheIndexJumps) {
  const uint32_t kMinute = 60 * 1000;
  const TimeEntryCase cases[] = {
      {{1000, 2000, 3000}, 0, 0},
      {{1000, 2000, 3000}, 999, 0},
      {{1000, 2000, 3000}, 1000, 1},
      {{1000, 2000, 3000}, 5000, 2},  // past the last: the last
      {{1000}, 300, 0},
      {{}, 0, -1},
      {{0, 1000, 1000 + kMinute + 1, 70000 + kMinute}, 500, 0},    // ends before the jump
      {{0, 1000, 1000 + kMinute + 1, 70000 + kMinute}, 1500, -1},  // the straddling pair jumps
      {{0, 1000, 1000 + kMinute, 2000 + kMinute}, 1500, 1},        // a minute exactly is no jump
      {{0, 1000, 500, 2000}, 800, 0},
      {{0, 1000, 500, 2000}, 1500, -1},  // backwards before the target
  };
  for (const TimeEntryCase& c : cases) {
    CKeyFrameIndex index;
    ASSERT_TRUE(index.BeginTable());
    for (size_t i = 0; i < c.times.size(); ++i) {
      _tagFRAME f{};
      f.dwFrameNo = uint32_t(i * 10);
      f.dwTimeStamp = c.times[i];
      f.qwStreamPos = i * 1000;
      ASSERT_TRUE(index.AddKeyFrame(f));
    }
    index.EndScan(true);
    EXPECT_EQ(FindTimeEntry(index, c.ms), c.want) << c.ms << " in " << ::testing::PrintToString(c.times);
  }
}

}  // namespace
}  // namespace kq
