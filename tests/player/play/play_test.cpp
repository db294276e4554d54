// Playing ports through the exported interface as a host does: files to their end with
// one file-end message, Stop and Play again, Pause, live streams fed by InputData, the
// stream open modes, and calls from inside the port's own callbacks.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>

#include "api/port_table.h"
#include "display/display_manager.h"
#include "platform/mm_timer.h"
#include "player/play/play_host.h"
#include "player/player.h"

namespace kq {
namespace {

using testing::DriveUntil;
using testing::g_shown;
using testing::LetTimePass;
using testing::Shown;
using testing::SmallRecording;
using testing::TakeMessages;
using testing::TempFile;
using testing::VideoTimeStamps;
using testing::WriteStream;
using testing::WrittenStream;

constexpr uint32_t kPort = 7;
constexpr uint32_t kFileEndMsg = 0x0400 + 77;

class Play : public ::testing::Test {
 protected:
  void SetUp() override {
    g_shown = &shown_;
    wnd_ = KQ_WINDOW_CreateMemory(176, 144, 1);
    ASSERT_NE(wnd_, nullptr);
  }
  void TearDown() override {
    KQ_PLAY_CloseFile(kPort);
    KQ_PLAY_CloseStream(kPort);
    g_shown = nullptr;
    KQ_WINDOW_Destroy(wnd_);
  }
  void OpenFile(const TempFile& f) {
    ASSERT_NE(KQ_PLAY_OpenFileA(kPort, f.Path().c_str()), 0);
    ASSERT_EQ(KQ_PLAY_SetDisplayCallBack(kPort, &testing::RecordPicture), 1);
    ASSERT_EQ(KQ_PLAY_SetFileEndMsg(kPort, wnd_, kFileEndMsg), 1);
  }
  // Plays until every picture has been shown and the file-end message has come.
  void PlayThrough(size_t pictures, std::vector<KQ_WINDOW_MSG>* ends) {
    ASSERT_EQ(KQ_PLAY_Play(kPort, wnd_), 1);
    ASSERT_TRUE(DriveUntil(clock_,
                           [&] {
                             auto m = TakeMessages(wnd_, kFileEndMsg);
                             ends->insert(ends->end(), m.begin(), m.end());
                             return shown_.Count() >= pictures && !ends->empty();
                           }))
        << shown_.Count() << " of " << pictures << " pictures, " << ends->size() << " file-end messages";
    // Nothing further comes once the file is through.
    LetTimePass(clock_, 400);
    auto m = TakeMessages(wnd_, kFileEndMsg);
    ends->insert(ends->end(), m.begin(), m.end());
  }

  plat::TestClock clock_;
  Shown shown_;
  HWND wnd_ = nullptr;
};

TEST_F(Play, FilePlaysToItsEndInOrderWithOneFileEndMessage) {
  const WrittenStream s = SmallRecording(12, 5, {.audio = true});
  TempFile f(s.bytes);
  OpenFile(f);
  std::vector<KQ_WINDOW_MSG> ends;
  PlayThrough(12, &ends);
  EXPECT_EQ(shown_.TimeStamps(), VideoTimeStamps(s)) << "every picture, the last one too, in stream order";
  ASSERT_EQ(ends.size(), 1u);
  EXPECT_EQ(ends[0].wParam, 0u) << "the caller key of a plain open";
  EXPECT_EQ(ends[0].lParam, 0);
  // The pictures were drawn into the window.
  std::vector<uint32_t> px(176 * 144);
  ASSERT_EQ(KQ_WINDOW_ReadPixels(wnd_, px.data(), px.size() * 4, 176 * 4), px.size() * 4);
  EXPECT_NE(std::count(px.begin(), px.end(), 0u), static_cast<long>(px.size())) << "the window is still black";
}

// A recorder that puts 4 bytes behind every chunk puts them behind the last one too: that
// chunk's picture is still played and indexed.
TEST_F(Play, LastChunkFollowedByItsGapIsPlayedAndIndexed) {
  for (const int gapEvery : {0, 1}) {
    SCOPED_TRACE(gapEvery);
    mux::ChunkStreamOptions o;
    o.width = 176;
    o.height = 144;
    o.frames = 100;
    o.gop = 25;
    o.gapEvery = gapEvery;
    const WrittenStream s = WriteStream(o);
    TempFile f(s.bytes);
    OpenFile(f);
    ASSERT_TRUE(DriveUntil(clock_, [&] { return KQ_PLAY_GetFileTotalFrames(kPort) != 0; }));
    EXPECT_EQ(KQ_PLAY_GetFileTotalFrames(kPort), 100u);
    EXPECT_EQ(KQ_PLAY_GetFileTimeMilliSec(kPort), 99u * 40);
    std::vector<KQ_WINDOW_MSG> ends;
    {
      std::lock_guard l(shown_.mu);
      shown_.timeStamps.clear();
    }
    PlayThrough(100, &ends);
    EXPECT_EQ(shown_.TimeStamps(), VideoTimeStamps(s));
    EXPECT_EQ(KQ_PLAY_CloseFile(kPort), 1);
  }
}

TEST_F(Play, StopRewindsAndPlayWithoutStopStartsAgainAfterTheEnd) {
  const WrittenStream s = SmallRecording(8, 5);
  TempFile f(s.bytes);
  OpenFile(f);
  std::vector<KQ_WINDOW_MSG> ends;
  PlayThrough(8, &ends);
  // A port that has played its file through starts from the beginning on the next Play...
  PlayThrough(16, &ends);
  // ...and so does one that was stopped half-way.
  ASSERT_TRUE(DriveUntil(clock_, [] { return true; }));
  EXPECT_EQ(KQ_PLAY_Stop(kPort), 1);
  PlayThrough(24, &ends);
  std::vector<uint32_t> three = VideoTimeStamps(s);
  for (int i = 0; i < 2; ++i) three.insert(three.end(), three.begin(), three.begin() + 8);
  EXPECT_EQ(shown_.TimeStamps(), three);
  EXPECT_EQ(ends.size(), 3u) << "once per run through the file";
}

TEST_F(Play, PauseHoldsThePictureAndPlayResumesWhereItStood) {
  const WrittenStream s = SmallRecording(20, 5);
  TempFile f(s.bytes);
  OpenFile(f);
  ASSERT_EQ(KQ_PLAY_Play(kPort, wnd_), 1);
  ASSERT_TRUE(DriveUntil(clock_, [&] { return shown_.Count() >= 4; }));
  ASSERT_EQ(KQ_PLAY_Pause(kPort), 1);
  // A pass that was under way when Pause came may still hand one picture over.
  LetTimePass(clock_, 50);
  const size_t paused = shown_.Count();
  LetTimePass(clock_, 2000);
  EXPECT_EQ(shown_.Count(), paused) << "a paused port shows nothing new";
  EXPECT_TRUE(TakeMessages(wnd_, kFileEndMsg).empty());
  ASSERT_EQ(KQ_PLAY_Play(kPort, nullptr), 1);
  ASSERT_TRUE(DriveUntil(clock_, [&] { return shown_.Count() >= 20; }));
  EXPECT_EQ(shown_.TimeStamps(), VideoTimeStamps(s)) << "nothing skipped or repeated across the pause";
}

TEST_F(Play, LiveStreamPlaysWhatIsPushedAtOnce) {
  const WrittenStream s = SmallRecording(10, 5);
  ASSERT_NE(KQ_PLAY_OpenStream(kPort, s.bytes.data(), 64, 0), 0);
  KQ_PLAY_SetDisplayCallBack(kPort, &testing::RecordPicture);
  EXPECT_EQ(KQ_PLAY_InputData(kPort, s.bytes.data() + 64, 100, 0), 0) << "no demultiplexer before Play";
  ASSERT_EQ(KQ_PLAY_Play(kPort, wnd_), 1);
  ASSERT_EQ(KQ_PLAY_InputData(kPort, s.bytes.data() + 64, static_cast<uint32_t>(s.bytes.size() - 64), 0), 1);
  // The last chunk waits for the magic of the next, the frame before it for a successor.
  ASSERT_TRUE(DriveUntil(clock_, [&] { return shown_.Count() >= 8; }));
  LetTimePass(clock_, 400);
  std::vector<uint32_t> want = VideoTimeStamps(s);
  want.resize(want.size() - 2);
  EXPECT_EQ(shown_.TimeStamps(), want);
  EXPECT_EQ(KQ_PLAY_Stop(kPort), 1);
  EXPECT_EQ(KQ_PLAY_InputData(kPort, s.bytes.data() + 64, 100, 0), 0) << "none after Stop";
}

TEST_F(Play, LiveStreamRefusesBytesWhileItHoldsTooManyFrames) {
  const WrittenStream s = SmallRecording(4, 5);
  ASSERT_NE(KQ_PLAY_OpenStream(kPort, s.bytes.data(), 64, 0), 0);
  ASSERT_EQ(KQ_PLAY_Play(kPort, wnd_), 1);
  const std::vector<uint8_t> body(s.bytes.begin() + 64, s.bytes.end());
  // The decode thread waits for a pulse that the clock does not give: the frames stay queued.
  int taken = 0;
  while (taken < 100 && KQ_PLAY_InputData(kPort, body.data(), static_cast<uint32_t>(body.size()), 0)) ++taken;
  EXPECT_GT(taken, 0);
  EXPECT_LT(taken, 100) << "refused once more than 150 frames are queued";
  ASSERT_TRUE(DriveUntil(clock_, [&] {
    return KQ_PLAY_InputData(kPort, body.data(), static_cast<uint32_t>(body.size()), 0) == 1;
  })) << "taken again once the decode thread has drained the queue";
}

// A live stream in open mode 1 that lags shows its backlog at once; mode 2 keeps the
// stream's own pace (40 ms a picture: at most 15 in 600 ms, beside the display's queue of
// 3). Clock time only: each step lets the threads finish what it allows.
TEST_F(Play, OpenModeOneCatchesUpABacklog) {
  const WrittenStream s = SmallRecording(40, 5);
  for (uint32_t mode : {1u, 2u}) {
    SCOPED_TRACE(mode);
    {
      std::lock_guard l(shown_.mu);
      shown_.timeStamps.clear();
    }
    ASSERT_NE(KQ_PLAY_OpenStream(kPort, s.bytes.data(), 64, 0), 0);
    KQ_PLAY_SetDisplayCallBack(kPort, &testing::RecordPicture);
    ASSERT_EQ(KQ_PLAY_SetStreamOpenMode(kPort, mode), 1);
    ASSERT_EQ(KQ_PLAY_Play(kPort, wnd_), 1);
    ASSERT_EQ(KQ_PLAY_InputData(kPort, s.bytes.data() + 64, static_cast<uint32_t>(s.bytes.size() - 64), 0), 1);
    const auto start = clock_.Now();
    const bool caughtUp = DriveUntil(
        clock_, [&] { return shown_.Count() >= 20; }, 600);
    ASSERT_TRUE(testing::Settled(clock_)) << "the threads did not settle";
    EXPECT_EQ(caughtUp, mode == 1) << shown_.Count() << " pictures in " << (clock_.Now() - start) / 10000 << " ms";
    ASSERT_EQ(KQ_PLAY_CloseStream(kPort), 1);
  }
}

// Without a pulse (the system's timer too coarse) the play threads pace themselves: the
// file still plays to its end, a seek still ends, and Stop still returns.
TEST_F(Play, WithoutAPulseAFilePlaysAndStops) {
  plat::SetTimerCapsForTest(plat::TimeCaps{5, 1000});
  const WrittenStream s = SmallRecording(8, 5);
  TempFile f(s.bytes);
  OpenFile(f);
  plat::SetTimerCapsForTest(std::nullopt);
  ASSERT_EQ(PortPlayer(kPort)->pPulse, nullptr);
  std::vector<KQ_WINDOW_MSG> ends;
  PlayThrough(8, &ends);
  EXPECT_EQ(shown_.TimeStamps(), VideoTimeStamps(s));
  EXPECT_EQ(ends.size(), 1u);
  EXPECT_EQ(KQ_PLAY_Stop(kPort), 1);
}

struct ModeCase {
  bool filePort;
  uint32_t mode;
  int32_t setResult;
  int32_t modeAfter;
  int32_t pauseResult;
};

TEST_F(Play, StreamOpenModesAndWhoMayPause) {
  const WrittenStream s = SmallRecording(2, 5);
  TempFile f(s.bytes);
  const ModeCase cases[] = {
      {true, 1, 0, 0, 1},   // a file port keeps mode 0 and pauses
      {false, 0, 0, 1, 0},  // mode 0 is no stream mode; open mode 1 cannot pause
      {false, 3, 0, 1, 0}, {false, 2, 1, 2, 1}, {false, 1, 1, 1, 0},
  };
  for (const ModeCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << "file " << c.filePort << " mode " << c.mode);
    if (c.filePort)
      ASSERT_NE(KQ_PLAY_OpenFileA(kPort, f.Path().c_str()), 0);
    else
      ASSERT_NE(KQ_PLAY_OpenStream(kPort, s.bytes.data(), 64, 0), 0);
    EXPECT_EQ(KQ_PLAY_SetStreamOpenMode(kPort, c.mode), c.setResult);
    EXPECT_EQ(KQ_PLAY_GetStreamOpenMode(kPort), c.modeAfter);
    EXPECT_EQ(KQ_PLAY_Pause(kPort), c.pauseResult);
    c.filePort ? KQ_PLAY_CloseFile(kPort) : KQ_PLAY_CloseStream(kPort);
  }
  EXPECT_EQ(KQ_PLAY_Pause(kPort), 0) << "a port that is not open";
  EXPECT_EQ(KQ_PLAY_Stop(kPort), 0);
}

TEST_F(Play, SourceBufferThresholdIsAlwaysFive) {
  const WrittenStream s = SmallRecording(2, 5);
  ASSERT_NE(KQ_PLAY_OpenStream(kPort, s.bytes.data(), 64, 0), 0);
  ASSERT_EQ(KQ_PLAY_SetSourceBufferCB(
                kPort, 20, [](uint32_t, uint32_t, uintptr_t, uintptr_t) {}, 1, 2),
            1);
  EXPECT_EQ(PortPlayer(kPort)->Callbacks().dwSrcBufThreshold, 5u);
}

// The host stops and closes the port from inside its own display callback: refused at once,
// and the port goes on to play its file through.
TEST_F(Play, StopAndCloseFromInsideTheDisplayCallbackAreRefused) {
  const WrittenStream s = SmallRecording(6, 5);
  TempFile f(s.bytes);
  OpenFile(f);
  std::atomic<int> stops{-1}, closes{-1}, plays{-1};
  shown_.onPicture = [&] {
    stops = KQ_PLAY_Stop(kPort);
    closes = KQ_PLAY_CloseFile(kPort);
    plays = KQ_PLAY_Play(kPort, nullptr);
  };
  // The draw-DC callback runs on the display's own thread: a Stop there would join it.
  static std::atomic<int> drawStops{-1}, draws{0};
  drawStops = -1;
  draws = 0;
  std::vector<KQ_WINDOW_MSG> ends;
  ASSERT_EQ(KQ_PLAY_Play(kPort, wnd_), 1);
  ASSERT_EQ(KQ_PLAY_RegisterDrawDCFun(
                kPort,
                [](uint32_t, HDC, uintptr_t user) {
                  ++draws;
                  const auto port = static_cast<uint32_t>(user);
                  drawStops = KQ_PLAY_Stop(port);
                  // Settings asked for while the display holds its lock and the decode
                  // thread may be queueing the next picture.
                  uint32_t b = 0;
                  KQ_PLAY_GetVideoColor(port, &b, &b, &b, &b, 0);
                  KQ_PLAY_SetVideoColor(port, 64, 64, 64, 64, 0);
                },
                kPort),
            1);
  PlayThrough(6, &ends);
  EXPECT_EQ(stops, 0);
  EXPECT_EQ(closes, 0);
  EXPECT_EQ(plays, 0);
  EXPECT_GT(draws, 0);
  EXPECT_EQ(drawStops, 0);
  EXPECT_EQ(shown_.TimeStamps(), VideoTimeStamps(s));
}

// Parse-only ports hand every frame to the parse callback and decode none.
TEST_F(Play, ParseOnlySeesEveryFrameAndDecodesNone) {
  const WrittenStream s = SmallRecording(10, 5, {.audio = true});
  TempFile f(s.bytes);
  OpenFile(f);
  static std::atomic<int> parsed{0};
  parsed = 0;
  KQ_PLAY_SetParseCallBack(
      kPort, [](uint32_t, uint8_t*, uint32_t, uintptr_t, uint32_t, FrameTime) { ++parsed; }, 0, 0);
  ASSERT_EQ(KQ_PLAY_SetParseOnly(kPort, 1), 1);
  ASSERT_EQ(KQ_PLAY_Play(kPort, wnd_), 1);
  ASSERT_TRUE(DriveUntil(clock_, [&] { return parsed == static_cast<int>(s.frames.size()); })) << parsed;
  EXPECT_EQ(shown_.Count(), 0u);
  // Paused with frames left it idles on its pulses rather than spinning: Stop still ends it.
  EXPECT_EQ(KQ_PLAY_Pause(kPort), 1);
  EXPECT_EQ(KQ_PLAY_Stop(kPort), 1);
}

// A Stop on one thread waits for the decode thread while that thread is inside the host's
// display callback, which asks for the port's colour settings: the call must not wait for
// the Stop.
TEST_F(Play, SettingsFromACallbackDuringAStopDoNotWaitForIt) {
  const WrittenStream s = SmallRecording(6, 5);
  TempFile f(s.bytes);
  OpenFile(f);
  CPlayer* player = PortPlayer(kPort);
  std::atomic<bool> inside{false}, asked{false};
  std::atomic<int> first{0};
  shown_.onPicture = [&] {
    if (first++ != 0) return;
    inside = true;
    // Until the Stop holds the control.
    while (player->csControl.try_lock()) {
      player->csControl.unlock();
      std::this_thread::yield();
    }
    uint32_t b = 0;
    KQ_PLAY_GetVideoColor(kPort, &b, &b, &b, &b, 0);
    KQ_PLAY_SetVideoColor(kPort, 70, 64, 64, 64, 0);
    asked = true;
  };
  ASSERT_EQ(KQ_PLAY_Play(kPort, wnd_), 1);
  ASSERT_TRUE(DriveUntil(clock_, [&] { return inside.load(); }));
  EXPECT_EQ(KQ_PLAY_Stop(kPort), 1);
  EXPECT_TRUE(asked);
}

// Colour settings belong to the renderer holder that Play creates and Stop destroys.
TEST_F(Play, VideoColorNeedsPlayAndIsNeutralAgainAfterStop) {
  const WrittenStream s = SmallRecording(2, 5);
  TempFile f(s.bytes);
  OpenFile(f);
  uint32_t b = 0, c = 0, sa = 0, h = 0;
  EXPECT_EQ(KQ_PLAY_SetVideoColor(kPort, 70, 64, 64, 64, 0), 0) << "no display before Play";
  EXPECT_EQ(KQ_PLAY_GetVideoColor(kPort, &b, &c, &sa, &h, 0), 0);
  EXPECT_EQ(KQ_PLAY_RegisterDrawDCFun(kPort, nullptr, 0), 0);
  ASSERT_EQ(KQ_PLAY_Play(kPort, wnd_), 1);
  EXPECT_EQ(KQ_PLAY_SetVideoColor(kPort, 128, 64, 64, 64, 0), 0);
  EXPECT_EQ(KQ_PLAY_SetVideoColor(kPort, 64, 64, 64, 200, 0), 0);
  EXPECT_EQ(KQ_PLAY_SetVideoColor(kPort, 127, 0, 10, 100, 0), 1);
  EXPECT_EQ(KQ_PLAY_GetVideoColor(kPort, &b, &c, &sa, &h, 0), 1);
  EXPECT_EQ((std::vector<uint32_t>{b, c, sa, h}), (std::vector<uint32_t>{127, 0, 10, 100}));
  EXPECT_EQ(KQ_PLAY_RegisterDrawDCFun(kPort, nullptr, 0), 1);
  EXPECT_EQ(KQ_PLAY_GetOverlayMode(kPort), 0);
  EXPECT_EQ(KQ_PLAY_GetColorKey(kPort), 0);
  EXPECT_EQ(KQ_PLAY_SetOverlayMode(kPort, 1, 2), 0);
  EXPECT_EQ(KQ_PLAY_Stop(kPort), 1);
  ASSERT_EQ(KQ_PLAY_Play(kPort, wnd_), 1);
  EXPECT_EQ(KQ_PLAY_GetVideoColor(kPort, &b, &c, &sa, &h, 0), 1);
  EXPECT_EQ((std::vector<uint32_t>{b, c, sa, h}), (std::vector<uint32_t>{64, 64, 64, 64}));
}

}  // namespace
}  // namespace kq
