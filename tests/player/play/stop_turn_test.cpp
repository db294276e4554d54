// Stop and the closes while other host threads keep seeking, stepping or calling Play on
// the port: the port's control is handed over in the order it was asked for, and a seek
// under way ends at its next pulse when a stop is asked, so they return within a second of
// clock time however busy the port is kept.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "api/port_table.h"
#include "clock_drive.h"
#include "platform/sync.h"
#include "platform/thread.h"
#include "player/input_source.h"
#include "player/play/play_host.h"
#include "player/player.h"
#include "player/test_points.h"

namespace kq {
namespace {

using testing::DriveUntil;
using testing::LetTimePass;
using testing::TempFile;

constexpr uint32_t kPort = 23;
constexpr int kFrames = 250;  // 10 s in two groups: a seek may decode a hundred frames and more
constexpr int kGop = 125;
constexpr uint32_t kLimitMs = 1000;

enum class Busy { kSeekTime, kSeekFrame, kSeeks, kStep, kPlay };
enum class End { kStop, kCloseFile };

int32_t BusyCall(Busy busy, std::mt19937& rng) {
  if (busy == Busy::kSeeks) busy = rng() % 2 ? Busy::kSeekTime : Busy::kSeekFrame;
  switch (busy) {
    case Busy::kSeekTime:
      return KQ_PLAY_SetPlayTime(kPort, 4000 + rng() % 900);  // deep into a group
    case Busy::kSeekFrame:
      return KQ_PLAY_SetCurrentFrameNum(kPort, 100 + rng() % 24);
    case Busy::kStep:
      return KQ_PLAY_OneByOne(kPort);
    default:
      return KQ_PLAY_Play(kPort, nullptr);
  }
}

class StopTurn : public ::testing::Test {
 protected:
  void TearDown() override {
    KQ_PLAY_CloseFile(kPort);
    KQ_WINDOW_Destroy(wnd_);
  }
  // A playing port on a file with a complete index.
  void OpenAndPlay(const TempFile& f) {
    wnd_ = KQ_WINDOW_CreateMemory(176, 144, 1);
    ASSERT_NE(KQ_PLAY_OpenFileA(kPort, f.Path().c_str()), 0);
    ASSERT_TRUE(DriveUntil(clock_, [] { return PortPlayer(kPort)->pInputFile->Index().Complete(); }));
    ASSERT_EQ(KQ_PLAY_Play(kPort, wnd_), 1);
  }
  plat::TestClock clock_;
  HWND wnd_ = nullptr;
};

struct SeekCase {
  const char* what;
  Busy busy;
  End end;
};

void PrintTo(const SeekCase& c, std::ostream* os) { *os << c.what; }

class StopWhileSeeking : public StopTurn, public ::testing::WithParamInterface<SeekCase> {};

// Three threads of the layer seek back to back (each seek decodes a hundred frames and
// more, a pulse a frame), so the clock moves only once all of them wait. The Stop or the
// close comes in the middle; the clock time it takes is measured on its own thread.
TEST_P(StopWhileSeeking, ReturnsWithinASecond) {
  const SeekCase& c = GetParam();
  TempFile f(testing::SmallRecording(kFrames, kGop).bytes);
  OpenAndPlay(f);
  std::atomic<bool> quit{false};
  std::vector<std::unique_ptr<plat::Thread>> seekers;
  for (uint32_t id = 0; id < 3; ++id) {
    seekers.push_back(std::make_unique<plat::Thread>());
    ASSERT_TRUE(seekers.back()->Start([&, id] {
      std::mt19937 rng(id);
      while (!quit) BusyCall(c.busy, rng);
      return 0u;
    }));
  }
  LetTimePass(clock_, 300);  // a seek decoding, the others waiting their turn

  std::atomic<uint32_t> took{0xFFFFFFFFu};
  std::atomic<int32_t> result{-1};
  plat::Thread ender;
  ASSERT_TRUE(ender.Start([&] {
    const uint32_t start = plat::GetTickCount();
    result = c.end == End::kStop ? KQ_PLAY_Stop(kPort) : KQ_PLAY_CloseFile(kPort);
    took = plat::GetTickCount() - start;
    return 0u;
  }));
  // Once it has returned, the seekers' calls fail at once and they never wait again: the
  // look at `done` ends the drive then.
  const bool ended = DriveUntil(
      clock_, [&] { return took != 0xFFFFFFFFu; }, 10 * kLimitMs);
  quit = true;
  for (auto& t : seekers) EXPECT_TRUE(DriveUntil(clock_, [&] { return t->Wait(0); }));
  for (auto& t : seekers) t->Join();
  ASSERT_TRUE(ended) << "no return within " << 10 * kLimitMs << " ms of clock time";
  ASSERT_TRUE(ender.Join(10000));
  EXPECT_EQ(result, 1);
  EXPECT_LE(took, kLimitMs) << took << " ms of clock time";
}

INSTANTIATE_TEST_SUITE_P(Busy, StopWhileSeeking,
                         ::testing::Values(SeekCase{"stop_seeks_by_time", Busy::kSeekTime, End::kStop},
                                           SeekCase{"stop_seeks_by_frame", Busy::kSeekFrame, End::kStop},
                                           SeekCase{"stop_seeks", Busy::kSeeks, End::kStop},
                                           SeekCase{"close_seeks_by_time", Busy::kSeekTime, End::kCloseFile},
                                           SeekCase{"close_seeks", Busy::kSeeks, End::kCloseFile}),
                         [](const ::testing::TestParamInfo<SeekCase>& i) { return std::string(i.param.what); });

struct TurnCase {
  const char* what;
  Busy busy;
};

void PrintTo(const TurnCase& c, std::ostream* os) { *os << c.what; }

class StopTakesItsTurn : public StopTurn, public ::testing::WithParamInterface<TurnCase> {};

// A host thread that calls again the moment its call returns, and a Stop asked while it
// holds the control: the control goes to the Stop next, never to the busy thread's next
// call. The busy thread's call is held inside the control until the Stop waits for it.
TEST_P(StopTakesItsTurn, BeforeTheNextCallOfABusyThread) {
  const TurnCase& c = GetParam();
  TempFile f(testing::SmallRecording(kFrames, kGop).bytes);
  OpenAndPlay(f);
  CPlayer* player = PortPlayer(kPort);
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    if (!player->bPlaying) ASSERT_EQ(KQ_PLAY_Play(kPort, wnd_), 1);
    std::atomic<bool> quit{false};
    std::atomic<uint32_t> busyId{0}, stopId{0};
    std::thread stopper;
    {
      testing::PointLatch latch(TestPoint::kControlTaken, player, 1);
      std::thread busy([&] {
        busyId = plat::CurrentThreadId();
        std::mt19937 rng(round);
        while (!quit) BusyCall(c.busy, rng);
      });
      ASSERT_TRUE(latch.WaitHeld(1));
      stopper = std::thread([&] {
        stopId = plat::CurrentThreadId();
        EXPECT_EQ(KQ_PLAY_Stop(kPort), 1);
      });
      while (player->csControl.Waiting() == 0) std::this_thread::yield();
      latch.Release();
      stopper.join();
      quit = true;
      busy.join();
      const std::vector<uint32_t> hits = latch.Hits();
      ASSERT_GE(hits.size(), 2u);
      EXPECT_EQ(hits[0], busyId.load());
      EXPECT_EQ(hits[1], stopId.load()) << "the busy thread took the control before the Stop that waited";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Busy, StopTakesItsTurn,
                         ::testing::Values(TurnCase{"seeking", Busy::kSeeks}, TurnCase{"stepping", Busy::kStep},
                                           TurnCase{"playing", Busy::kPlay}),
                         [](const ::testing::TestParamInfo<TurnCase>& i) { return std::string(i.param.what); });

}  // namespace
}  // namespace kq
