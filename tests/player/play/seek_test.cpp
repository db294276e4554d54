// Seeking and single steps through the exported interface: the seeks run on a host thread
// of their own while the test drives the clock, as they decode one frame per pulse.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <random>
#include <thread>

#include "api/port_table.h"
#include "platform/thread.h"
#include "player/input_source.h"
#include "player/play/play_host.h"
#include "player/player.h"

namespace kq {
namespace {

using testing::DriveUntil;
using testing::g_shown;
using testing::LetTimePass;
using testing::Shown;
using testing::SmallRecording;
using testing::TempFile;
using testing::VideoTimeStamps;
using testing::WriteStream;
using testing::WrittenStream;

constexpr uint32_t kPort = 11;
constexpr int kFrames = 30;  // 40 ms apart: the duration is 1160 ms

class Seek : public ::testing::Test {
 protected:
  void SetUp() override {
    g_shown = &shown_;
    wnd_ = KQ_WINDOW_CreateMemory(176, 144, 1);
  }
  void TearDown() override {
    KQ_PLAY_CloseFile(kPort);
    KQ_PLAY_CloseStream(kPort);
    KQ_PLAY_EnableIndexThread(1);
    g_shown = nullptr;
    KQ_WINDOW_Destroy(wnd_);
  }
  CPlayer* Player() { return PortPlayer(kPort); }
  // Opens the file and drives the clock until its key-frame index is complete.
  void Open(const TempFile& f, bool waitForIndex = true) {
    ASSERT_NE(KQ_PLAY_OpenFileA(kPort, f.Path().c_str()), 0);
    KQ_PLAY_SetDisplayCallBack(kPort, &testing::RecordPicture);
    if (waitForIndex) ASSERT_TRUE(DriveUntil(clock_, [&] { return Player()->pInputFile->Index().Complete(); }));
  }
  // Plays and pauses once a few pictures have been shown.
  void PlayAndPause() {
    ASSERT_EQ(KQ_PLAY_Play(kPort, wnd_), 1);
    ASSERT_TRUE(DriveUntil(clock_, [&] { return shown_.Count() >= 3; }));
    ASSERT_EQ(KQ_PLAY_Pause(kPort), 1);
    Settle();
  }
  void Settle(uint32_t ms = 300) { LetTimePass(clock_, ms); }
  // Runs a host call on a thread of its own while the clock is driven; its result.
  int32_t Driven(const std::function<int32_t()>& call) { return testing::DrivenCall(clock_, call); }
  uint32_t LastShown() {
    auto ts = shown_.TimeStamps();
    return ts.empty() ? 0xFFFFFFFFu : ts.back();
  }

  plat::TestClock clock_;
  Shown shown_;
  HWND wnd_ = nullptr;
};

struct TimeCase {
  uint32_t ms;
  int32_t result;
  uint32_t shown;  // time of the picture shown; unchanged when the seek fails
};

TEST_F(Seek, PlayTimeShowsTheFirstPictureThatReachesIt) {
  const WrittenStream s = SmallRecording(kFrames, 5);
  TempFile f(s.bytes);
  Open(f);
  PlayAndPause();
  const TimeCase cases[] = {
      {500, 1, 520},          {520, 1, 520},   {0, 1, 0},
      {1000, 1, 1000},        {1159, 1, 1160},  // within the last frame's interval: the last frame
      {1161, 0, 1160},                          // beyond the duration
      {0xFFFFFFFFu, 0, 1160}, {139, 1, 160},   {1160, 1, 1160},
  };
  for (const TimeCase& c : cases) {
    EXPECT_EQ(Driven([&] { return KQ_PLAY_SetPlayTime(kPort, c.ms); }), c.result) << c.ms;
    EXPECT_EQ(KQ_PLAY_GetPlayTime(kPort), c.shown) << c.ms;
    if (c.result) EXPECT_EQ(LastShown(), c.shown) << "the picture reached the display";
  }
  const size_t shown = shown_.Count();
  Settle();
  EXPECT_EQ(shown_.Count(), shown) << "a paused port stays paused after a seek";
  // Playing on from the last place shows the pictures after it.
  ASSERT_EQ(Driven([&] { return KQ_PLAY_SetPlayTime(kPort, 800); }), 1);
  ASSERT_EQ(KQ_PLAY_Play(kPort, nullptr), 1);
  ASSERT_TRUE(DriveUntil(clock_, [&] { return LastShown() == 1160; }));
  auto ts = shown_.TimeStamps();
  const std::vector<uint32_t> tail(ts.end() - 10, ts.end());
  EXPECT_EQ(tail, (std::vector<uint32_t>{800, 840, 880, 920, 960, 1000, 1040, 1080, 1120, 1160}));
}

// Right after a pause the display's queue is still full of the pictures played before it.
// A seek then (to a key frame, reached at once) waits for room for the picture it reached
// rather than losing it: the paused port shows the place it was sent to.
TEST_F(Seek, ThePictureReachedWaitsForRoomInTheDisplayQueue) {
  mux::ChunkStreamOptions o;
  o.width = 176;
  o.height = 144;
  o.fps = 1;  // pictures a second long: the display takes a while to drain its queue
  o.frames = 12;
  o.gop = 4;
  const WrittenStream s = WriteStream(o);
  TempFile f(s.bytes);
  Open(f);
  for (const uint32_t ms : {4000u, 8000u}) {
    ASSERT_EQ(KQ_PLAY_Play(kPort, wnd_), 1);
    const size_t before = shown_.Count();
    ASSERT_TRUE(DriveUntil(clock_, [&] { return shown_.Count() >= before + 4; }));
    ASSERT_EQ(KQ_PLAY_Pause(kPort), 1);
    EXPECT_EQ(Driven([&] { return KQ_PLAY_SetPlayTime(kPort, ms); }), 1) << ms;
    EXPECT_EQ(LastShown(), ms) << "the picture the seek reached was dropped";
    EXPECT_EQ(KQ_PLAY_GetPlayTime(kPort), ms);
    ASSERT_EQ(Driven([&] { return KQ_PLAY_SetPlayTime(kPort, 0); }), 1);
  }
}

TEST_F(Seek, FrameNumberBringsTheDecoderThereAndPlayGoesOnAfterIt) {
  const WrittenStream s = SmallRecording(kFrames, 5);
  TempFile f(s.bytes);
  Open(f);
  PlayAndPause();
  EXPECT_EQ(Driven([&] { return KQ_PLAY_SetCurrentFrameNum(kPort, kFrames); }), 0) << "the frame count is beyond";
  EXPECT_EQ(Driven([&] { return KQ_PLAY_SetCurrentFrameNum(kPort, kFrames - 1); }), 1);
  ASSERT_EQ(Driven([&] { return KQ_PLAY_SetCurrentFrameNum(kPort, 12); }), 1);
  const size_t before = shown_.Count();
  ASSERT_EQ(KQ_PLAY_Play(kPort, nullptr), 1);
  ASSERT_TRUE(DriveUntil(clock_, [&] { return LastShown() == 1160; }));
  auto ts = shown_.TimeStamps();
  ASSERT_GT(ts.size(), before);
  EXPECT_EQ(ts[before], 13u * 40) << "the first picture after the seek follows frame 12";
  EXPECT_EQ(ts.size() - before, size_t(kFrames - 13));
}

TEST_F(Seek, PlayPosSeeksWithinTheDurationOrMovesTheReadPosition) {
  const WrittenStream s = SmallRecording(kFrames, 5);
  TempFile f(s.bytes);
  Open(f);
  PlayAndPause();
  EXPECT_EQ(Driven([&] { return KQ_PLAY_SetPlayPos(kPort, 1.0f); }), 0);
  EXPECT_EQ(Driven([&] { return KQ_PLAY_SetPlayPos(kPort, -0.1f); }), 0);
  EXPECT_EQ(Driven([&] { return KQ_PLAY_SetPlayPos(kPort, std::nanf("")); }), 0);
  EXPECT_EQ(Driven([&] { return KQ_PLAY_SetPlayPos(kPort, 0.5f); }), 1);
  EXPECT_EQ(KQ_PLAY_GetPlayTime(kPort), 600u) << "half of 1160 ms is 580: the picture at 600";
  KQ_PLAY_CloseFile(kPort);

  // Without an index the position is a share of the file's bytes.
  KQ_PLAY_EnableIndexThread(0);
  Open(f, false);
  ASSERT_EQ(KQ_PLAY_Play(kPort, wnd_), 1);
  ASSERT_EQ(KQ_PLAY_Pause(kPort), 1);
  Settle();
  EXPECT_EQ(KQ_PLAY_SetPlayPos(kPort, 0.5f), 1);
  EXPECT_EQ(Player()->pInputFile->ReadPos(), s.bytes.size() / 2);
  EXPECT_EQ(KQ_PLAY_SetPlayTime(kPort, 0), 0) << "time seeks need the index";
  EXPECT_EQ(KQ_PLAY_SetCurrentFrameNum(kPort, 0), 0);
}

TEST_F(Seek, SeeksNeedAPlayingPort) {
  const WrittenStream s = SmallRecording(kFrames, 5);
  TempFile f(s.bytes);
  Open(f);
  EXPECT_EQ(KQ_PLAY_SetPlayTime(kPort, 0), 0);
  EXPECT_EQ(KQ_PLAY_SetCurrentFrameNum(kPort, 0), 0);
  EXPECT_EQ(KQ_PLAY_SetPlayPos(kPort, 0.5f), 0);
  EXPECT_EQ(KQ_PLAY_SetPlayTime(kPort + 1, 0), 0) << "a port that is not open";
}

TEST_F(Seek, EachStepShowsOnePictureThenStandsStill) {
  const WrittenStream s = SmallRecording(kFrames, 5);
  TempFile f(s.bytes);
  Open(f);
  for (size_t k = 1; k <= 6; ++k) {
    ASSERT_EQ(KQ_PLAY_OneByOne(kPort), 1);
    ASSERT_TRUE(DriveUntil(clock_, [&] { return shown_.Count() >= k; }));
    Settle();
    ASSERT_EQ(shown_.Count(), k) << "exactly one picture per step";
  }
  const auto all = VideoTimeStamps(s);
  EXPECT_EQ(shown_.TimeStamps(), std::vector<uint32_t>(all.begin(), all.begin() + 6)) << "from the first picture on";
  // After a Pause the steps go on through the file.
  ASSERT_EQ(KQ_PLAY_Pause(kPort), 1);
  for (size_t k = 7; k <= 20; ++k) {
    ASSERT_EQ(KQ_PLAY_OneByOne(kPort), 1);
    ASSERT_TRUE(DriveUntil(clock_, [&] { return shown_.Count() >= k; })) << k;
  }
  Settle();
  EXPECT_EQ(shown_.Count(), 20u);
  ASSERT_EQ(KQ_PLAY_Play(kPort, nullptr), 1);
  ASSERT_TRUE(DriveUntil(clock_, [&] { return shown_.Count() >= size_t(kFrames); }));
  EXPECT_EQ(shown_.TimeStamps(), all);
}

// A host that steps again from its own thread as soon as it is handed a stepped picture
// (while the callback still runs) gets that step too: one picture for every step.
TEST_F(Seek, AStepAskedForAsThePreviousPictureArrivesIsKept) {
  const WrittenStream s = SmallRecording(kFrames, 5);
  TempFile f(s.bytes);
  Open(f);
  ASSERT_EQ(KQ_PLAY_OneByOne(kPort), 1);
  ASSERT_TRUE(DriveUntil(clock_, [&] { return shown_.Count() >= 1; }));
  Settle();
  static std::atomic<int> stepsAsked;
  stepsAsked = 0;
  shown_.onPicture = [] {
    if (stepsAsked >= 5) return;
    std::thread host([] { KQ_PLAY_OneByOne(kPort); });
    host.join();
    ++stepsAsked;
  };
  ASSERT_EQ(KQ_PLAY_OneByOne(kPort), 1);
  ASSERT_TRUE(DriveUntil(clock_, [&] { return shown_.Count() >= 7; })) << shown_.Count() << " pictures";
  Settle();
  const auto all = VideoTimeStamps(s);
  EXPECT_EQ(shown_.TimeStamps(), std::vector<uint32_t>(all.begin(), all.begin() + 7));
}

// With the display off a step still ends with its one picture, handed to the host undrawn.
TEST_F(Seek, WithTheDisplayOffAStepGivesOnePicture) {
  const WrittenStream s = SmallRecording(kFrames, 5);
  TempFile f(s.bytes);
  Open(f);
  ASSERT_EQ(KQ_PLAY_SetPlayOption(kPort, 0, 1), 1);
  for (size_t k = 1; k <= 3; ++k) {
    ASSERT_EQ(KQ_PLAY_OneByOne(kPort), 1);
    ASSERT_TRUE(DriveUntil(clock_, [&] { return shown_.Count() >= k; }));
    Settle();
    ASSERT_EQ(shown_.Count(), k) << "exactly one picture per step";
  }
  const auto all = VideoTimeStamps(s);
  EXPECT_EQ(shown_.TimeStamps(), std::vector<uint32_t>(all.begin(), all.begin() + 3));
}

TEST_F(Seek, StepIsRefusedInLiveModeOne) {
  const WrittenStream s = SmallRecording(kFrames, 5);
  ASSERT_NE(KQ_PLAY_OpenStream(kPort, s.bytes.data(), 64, 0), 0);
  EXPECT_EQ(KQ_PLAY_OneByOne(kPort), 0);
  ASSERT_EQ(KQ_PLAY_SetStreamOpenMode(kPort, 2), 1);
  EXPECT_EQ(KQ_PLAY_OneByOne(kPort), 1);
}

// A recording that shrinks under the port after its index was built: every seek ends,
// at the frames that are left.
TEST_F(Seek, SeeksOnATruncatedFileEnd) {
  const WrittenStream s = SmallRecording(kFrames, 5);
  TempFile f(s.bytes);
  Open(f);
  PlayAndPause();
  ASSERT_EQ(truncate(f.Path().c_str(), static_cast<off_t>(s.bytes.size() / 3)), 0);
  EXPECT_EQ(Driven([&] { return KQ_PLAY_SetPlayTime(kPort, 1100); }), 1);
  EXPECT_EQ(Driven([&] { return KQ_PLAY_SetCurrentFrameNum(kPort, kFrames - 1); }), 1);
  EXPECT_EQ(Driven([&] { return KQ_PLAY_OneByOne(kPort); }), 1);
  EXPECT_EQ(KQ_PLAY_Stop(kPort), 1);
}

// Bytes overwritten after the index was built: frames stop parsing and the target never
// comes; the seek ends at the end of the file.
TEST_F(Seek, SeeksOnADamagedFileEnd) {
  const WrittenStream s = SmallRecording(kFrames, 5);
  TempFile f(s.bytes);
  Open(f);
  PlayAndPause();
  std::vector<uint8_t> damaged = s.bytes;
  std::mt19937 rng(7);
  for (size_t i = damaged.size() / 4; i < damaged.size(); ++i) damaged[i] = static_cast<uint8_t>(rng());
  FILE* out = std::fopen(f.Path().c_str(), "r+b");
  ASSERT_NE(out, nullptr);
  std::fwrite(damaged.data(), 1, damaged.size(), out);
  std::fclose(out);
  EXPECT_EQ(Driven([&] { return KQ_PLAY_SetPlayTime(kPort, 1100); }), 1);
  EXPECT_EQ(Driven([&] { return KQ_PLAY_SetCurrentFrameNum(kPort, kFrames - 1); }), 1);
  EXPECT_EQ(KQ_PLAY_Stop(kPort), 1);
}

// A Stop from another thread ends a seek that is waiting for its pulses.
TEST_F(Seek, StopEndsASeekInProgress) {
  const WrittenStream s = SmallRecording(kFrames, 5);
  TempFile f(s.bytes);
  Open(f);
  PlayAndPause();
  std::atomic<bool> done{false};
  std::thread seeker([&] {
    KQ_PLAY_SetCurrentFrameNum(kPort, kFrames - 1);  // the clock stands still: no pulse comes
    done = true;
  });
  // Under way once the seek has moved the read position: reading is let go again then
  // (the port itself stays paused until the seek puts its flags back).
  while (Player()->bPaused) std::this_thread::yield();
  EXPECT_EQ(KQ_PLAY_Stop(kPort), 1);
  seeker.join();
  EXPECT_TRUE(done);
  EXPECT_EQ(Player()->bPlaying, 0u);
  EXPECT_EQ(Player()->hDecodeThread, nullptr);
  EXPECT_EQ(Player()->hReadThread, nullptr);
}

// Host threads calling Play, Pause, Stop, steps and seeks on one port at once, while the
// clock runs: nothing deadlocks, and a clean Play afterwards shows the whole file in order.
// A Pause from another thread while a seek decodes its range: the range still gets the
// frames it needs and the seek ends (the port stays paused). The seek runs on a thread of the
// layer, so the clock can settle on the moment it waits for its range's first frames.
TEST_F(Seek, APauseWhileTheSeekDecodesDoesNotHoldItUp) {
  const WrittenStream s = SmallRecording(kFrames, 5);
  TempFile f(s.bytes);
  Open(f);
  PlayAndPause();
  std::atomic<int32_t> result{-1};
  plat::Thread seek;
  ASSERT_TRUE(seek.Start([&] {
    result = KQ_PLAY_SetPlayTime(kPort, 1000);
    return 0u;
  }));
  ASSERT_TRUE(testing::Settled(clock_)) << "the seek waits for its range's first frames";
  ASSERT_EQ(result, -1);
  ASSERT_EQ(KQ_PLAY_Pause(kPort), 1);
  const bool ended = testing::DriveUntil(
      clock_, [&] { return result != -1; }, 2000);
  if (!ended) Player()->bPaused = 0;  // lets the seek end, so that its thread can be joined
  ASSERT_TRUE(DriveUntil(clock_, [&] { return result != -1; }));
  ASSERT_TRUE(seek.Join(10000));
  EXPECT_TRUE(ended) << "the seek waited for frames that the paused read thread never read";
  EXPECT_EQ(result, 1);
  EXPECT_EQ(LastShown(), 1000u);
}

TEST_F(Seek, RacingControlCallsNeverDeadlock) {
  const WrittenStream s = SmallRecording(kFrames, 5);
  TempFile f(s.bytes);
  Open(f);
  std::atomic<int> running{4};
  std::vector<std::thread> hosts;
  for (int id = 0; id < 4; ++id) {
    hosts.emplace_back([&, id] {
      std::mt19937 rng(id);
      for (int i = 0; i < 40; ++i) {
        switch (rng() % 7) {
          case 0:
            KQ_PLAY_Play(kPort, wnd_);
            break;
          case 1:
            KQ_PLAY_Pause(kPort);
            break;
          case 2:
            KQ_PLAY_Stop(kPort);
            break;
          case 3:
            KQ_PLAY_OneByOne(kPort);
            break;
          case 4:
            KQ_PLAY_SetPlayTime(kPort, rng() % 1200);
            break;
          case 5:
            KQ_PLAY_SetCurrentFrameNum(kPort, rng() % kFrames);
            break;
          case 6:
            KQ_PLAY_SetPlayPos(kPort, float(rng() % 100) / 100.0f);
            break;
        }
      }
      --running;
    });
  }
  const bool ended = DriveUntil(
      clock_, [&] { return running == 0; }, 600000);
  for (auto& t : hosts) t.join();
  ASSERT_TRUE(ended);
  ASSERT_EQ(KQ_PLAY_Stop(kPort), 1);
  const size_t before = shown_.Count();
  ASSERT_EQ(KQ_PLAY_Play(kPort, wnd_), 1);
  ASSERT_TRUE(DriveUntil(clock_, [&] { return shown_.Count() >= before + kFrames; }));
  auto ts = shown_.TimeStamps();
  EXPECT_EQ(std::vector<uint32_t>(ts.begin() + before, ts.end()), VideoTimeStamps(s));
}

}  // namespace
}  // namespace kq
