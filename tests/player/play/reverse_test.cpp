// Reverse play and backward steps through the exported interface, with the clock driven by
// hand. Reverse play calls no picture callback, so what it shows is read where the display
// draws it: the host's draw callback takes the picture on screen each time one is drawn,
// and each is looked up, byte for byte, among the pictures of a forward play of the file.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include "api/port_table.h"
#include "display/display_manager.h"
#include "platform/mm_timer.h"
#include "player/decoded_picture.h"
#include "player/input_source.h"
#include "player/play/play_host.h"
#include "player/player.h"
#include "player/video_render.h"

namespace kq {
namespace {

using testing::DriveUntil;
using testing::LetTimePass;
using testing::SmallRecording;
using testing::TempFile;
using testing::WrittenStream;

constexpr uint32_t kPort = 13;
constexpr uint32_t kFrameMs = 40;

// The pictures a port handed to the display callback (forward play) and those its display
// drew (either direction), each as its packed bytes.
struct Pictures {
  std::mutex mu;
  std::vector<uint32_t> forwardTimes;
  std::vector<std::vector<uint8_t>> forward;
  std::vector<std::vector<uint8_t>> drawn;
  std::vector<int64_t> drawnAt;  // clock ticks of the draws
  CPlayer* player = nullptr;

  size_t ForwardCount() {
    std::lock_guard l(mu);
    return forward.size();
  }
  size_t DrawnCount() {
    std::lock_guard l(mu);
    return drawn.size();
  }
};
Pictures* g_pictures = nullptr;

void KQ_STDCALL RecordForward(uint32_t, uint8_t* buf, uint32_t size, uint32_t w, uint32_t h, uint32_t ts, uint32_t,
                              uint32_t) {
  const size_t bytes = std::min<size_t>(size, size_t{w} * h * 2);
  std::lock_guard l(g_pictures->mu);
  g_pictures->forwardTimes.push_back(ts);
  g_pictures->forward.emplace_back(buf, buf + bytes);
}

void KQ_STDCALL RecordDraw(uint32_t, HDC, uintptr_t user) {
  auto* pictures = reinterpret_cast<Pictures*>(user);
  std::vector<uint8_t> px;
  uint32_t w = 0, h = 0;
  if (!pictures->player->pVideoRender->GrabPicture(&px, &w, &h)) return;
  px.resize(size_t{w} * h * 2);
  std::lock_guard l(pictures->mu);
  pictures->drawn.push_back(std::move(px));
  pictures->drawnAt.push_back(plat::QueryPerformanceCounter());
}

struct FileCase {
  const char* name;
  int frames;
  int gop;
  std::vector<int> keyFrames;  // besides those of the GOP
};

const FileCase kFiles[] = {
    {"equal groups", 30, 5, {}},
    {"uneven groups", 30, 100, {4, 11, 12, 21}},
    {"short first group", 24, 8, {2}},
};

std::vector<int> KeyFrames(const WrittenStream& s) {
  std::vector<int> keys;
  for (size_t i = 0; i < s.frames.size(); ++i)
    if (s.frames[i].frameType == 0x2000) keys.push_back(static_cast<int>(i));
  return keys;
}

std::vector<int> Countdown(int from, int n) {
  std::vector<int> v;
  for (int i = 0; i < n; ++i) v.push_back(from - i);
  return v;
}

class Reverse : public ::testing::Test {
 protected:
  void SetUp() override {
    g_pictures = &pictures_;
    wnd_ = KQ_WINDOW_CreateMemory(176, 144, 1);
  }
  void TearDown() override {
    KQ_PLAY_CloseFile(kPort);
    g_pictures = nullptr;
    KQ_WINDOW_Destroy(wnd_);
  }
  CPlayer* Player() { return PortPlayer(kPort); }
  void Open(const TempFile& f) {
    ASSERT_NE(KQ_PLAY_OpenFileA(kPort, f.Path().c_str()), 0);
    pictures_.player = Player();
    KQ_PLAY_SetDisplayCallBack(kPort, &RecordForward);
    ASSERT_TRUE(DriveUntil(clock_, [&] { return Player()->pInputFile->Index().Complete(); }));
  }
  // Plays the whole file forwards: every picture of it becomes the reference, and the
  // last stays on screen.
  void PlayForwardThrough(size_t frames) {
    ASSERT_EQ(KQ_PLAY_Play(kPort, wnd_), 1);
    ASSERT_EQ(KQ_PLAY_RegisterDrawDCFun(kPort, &RecordDraw, reinterpret_cast<uintptr_t>(&pictures_)), 1);
    ASSERT_TRUE(DriveUntil(clock_, [&] { return pictures_.ForwardCount() >= frames; }));
    Settle();
    ASSERT_EQ(pictures_.ForwardCount(), frames);
    for (size_t i = 0; i < frames; ++i) reference_[pictures_.forward[i]] = static_cast<int>(i);
    ASSERT_EQ(reference_.size(), frames) << "the pictures of the file differ from each other";
  }
  void Settle(uint32_t ms = 400) { LetTimePass(clock_, ms); }
  // The frames drawn since the last call, by the reference (-1: a picture no forward play
  // showed).
  std::vector<int> TakeDrawn() {
    std::lock_guard l(pictures_.mu);
    std::vector<int> out;
    for (const auto& px : pictures_.drawn) {
      auto it = reference_.find(px);
      out.push_back(it == reference_.end() ? -1 : it->second);
    }
    pictures_.drawn.clear();
    return out;
  }
  int OnScreen() { return static_cast<int>(KQ_PLAY_GetCurrentFrameNum(kPort)); }
  // Runs a host call on a thread of its own while the clock is driven; its result.
  int32_t Driven(const std::function<int32_t()>& call) { return testing::DrivenCall(clock_, call); }
  // Steps the clock until the picture on screen is `frame` and the display has drawn it.
  bool ReachOnScreen(int frame) {
    return DriveUntil(clock_, [&] {
      std::lock_guard l(pictures_.mu);
      auto it = pictures_.drawn.empty() ? reference_.end() : reference_.find(pictures_.drawn.back());
      return OnScreen() == frame && it != reference_.end() && it->second == frame;
    });
  }

  // Steps the clock until the display has drawn `frame` (while playing on).
  bool ReachDrawn(int frame) {
    return DriveUntil(clock_, [&] {
      std::lock_guard l(pictures_.mu);
      for (const auto& px : pictures_.drawn) {
        auto it = reference_.find(px);
        if (it != reference_.end() && it->second == frame) return true;
      }
      return false;
    });
  }

  plat::TestClock clock_;
  Pictures pictures_;
  std::map<std::vector<uint8_t>, int> reference_;
  HWND wnd_ = nullptr;
};

// The whole file backwards from its last picture: every picture once, newest first, each
// the forward decode's picture byte for byte, ending on the first.
TEST_F(Reverse, WholeFileBackwardsShowsEveryPictureOnceInReverse) {
  for (const FileCase& c : kFiles) {
    SCOPED_TRACE(c.name);
    const WrittenStream s = SmallRecording(c.frames, c.gop, {.keyFrames = c.keyFrames});
    if (c.keyFrames.size() > 0) ASSERT_GT(KeyFrames(s).size(), 2u);
    TempFile f(s.bytes);
    Open(f);
    PlayForwardThrough(c.frames);
    TakeDrawn();
    ASSERT_EQ(OnScreen(), c.frames - 1);
    ASSERT_EQ(KQ_PLAY_PlayBack(kPort), 1);
    ASSERT_TRUE(ReachOnScreen(0));
    Settle();
    EXPECT_EQ(TakeDrawn(), Countdown(c.frames - 2, c.frames - 1));
    EXPECT_EQ(OnScreen(), 0) << "the first picture stays on screen";
    EXPECT_EQ(pictures_.ForwardCount(), size_t(c.frames)) << "reverse play calls no picture callback";
    // Forward again from the first picture.
    ASSERT_EQ(Driven([&] { return KQ_PLAY_Play(kPort, nullptr); }), 1);
    ASSERT_TRUE(ReachOnScreen(c.frames - 1));
    std::vector<int> onwards;
    for (int i = 1; i < c.frames; ++i) onwards.push_back(i);
    EXPECT_EQ(TakeDrawn(), onwards);
    KQ_PLAY_CloseFile(kPort);
    reference_.clear();
    std::lock_guard l(pictures_.mu);
    pictures_.forward.clear();
    pictures_.forwardTimes.clear();
  }
}

// Backward steps from picture k show k-1, k-2, ... one per call, across group boundaries,
// and stand still in between.
TEST_F(Reverse, BackwardStepsShowOnePictureEach) {
  for (const FileCase& c : kFiles) {
    SCOPED_TRACE(c.name);
    const WrittenStream s = SmallRecording(c.frames, c.gop, {.keyFrames = c.keyFrames});
    TempFile f(s.bytes);
    Open(f);
    PlayForwardThrough(c.frames);
    const int k = c.frames - 3;
    ASSERT_EQ(KQ_PLAY_Pause(kPort), 1);
    ASSERT_EQ(Driven([&] { return KQ_PLAY_SetPlayTime(kPort, k * kFrameMs); }), 1);
    ASSERT_TRUE(ReachOnScreen(k));
    Settle();
    TakeDrawn();
    const int n = c.frames - 6;
    for (int i = 1; i <= n; ++i) {
      ASSERT_EQ(KQ_PLAY_OneByOneBack(kPort), 1);
      ASSERT_TRUE(ReachOnScreen(k - i)) << "step " << i;
      Settle(200);
      ASSERT_EQ(OnScreen(), k - i) << "it stands still after step " << i;
    }
    EXPECT_EQ(TakeDrawn(), Countdown(k - 1, n));
    KQ_PLAY_CloseFile(kPort);
    reference_.clear();
    std::lock_guard l(pictures_.mu);
    pictures_.forward.clear();
  }
}

class ReverseTransitions : public Reverse {
 protected:
  void SetUp() override {
    Reverse::SetUp();
    s_ = SmallRecording(kFiles[0].frames, kFiles[0].gop);
    file_ = std::make_unique<TempFile>(s_.bytes);
    Open(*file_);
    PlayForwardThrough(kFiles[0].frames);
    // From the middle of the file, reverse play running.
    ASSERT_EQ(KQ_PLAY_Pause(kPort), 1);
    ASSERT_EQ(Driven([&] { return KQ_PLAY_SetPlayTime(kPort, 22 * kFrameMs); }), 1);
    ASSERT_TRUE(ReachOnScreen(22));
    ASSERT_EQ(KQ_PLAY_PlayBack(kPort), 1);
    ASSERT_TRUE(ReachDrawn(19));
    forwardShown_ = pictures_.ForwardCount();
    TakeDrawn();
  }
  // Drawn pictures must count down one by one (reverse) or up (forward).
  static bool Consecutive(const std::vector<int>& v, int step) {
    for (size_t i = 1; i < v.size(); ++i)
      if (v[i] != v[i - 1] + step) return false;
    return true;
  }

  WrittenStream s_;
  std::unique_ptr<TempFile> file_;
  size_t forwardShown_ = 0;
};

TEST_F(ReverseTransitions, PauseHoldsAndPlayBackResumes) {
  ASSERT_EQ(KQ_PLAY_Pause(kPort), 1);
  Settle();
  const int held = OnScreen();
  TakeDrawn();
  Settle(1000);
  EXPECT_EQ(OnScreen(), held);
  EXPECT_TRUE(TakeDrawn().empty()) << "nothing drawn while held";
  ASSERT_EQ(KQ_PLAY_PlayBack(kPort), 1);
  ASSERT_TRUE(ReachDrawn(held - 6));
  const auto drawn = TakeDrawn();
  ASSERT_FALSE(drawn.empty());
  EXPECT_EQ(drawn.front(), held - 1);
  EXPECT_TRUE(Consecutive(drawn, -1));
  EXPECT_EQ(pictures_.ForwardCount(), forwardShown_) << "no picture callback in reverse play";
}

// Steps from running reverse play: each shows the next older picture, across groups of
// five, and holds there.
TEST_F(ReverseTransitions, BackwardStepsFromReversePlayCrossGroups) {
  ASSERT_EQ(KQ_PLAY_OneByOneBack(kPort), 1);
  Settle();
  const int at = OnScreen();
  TakeDrawn();
  for (int i = 1; i <= 7; ++i) {
    ASSERT_EQ(KQ_PLAY_PlayBySingleFrameBack(kPort), 1);
    ASSERT_TRUE(ReachOnScreen(at - i)) << "step " << i;
  }
  Settle();
  EXPECT_EQ(TakeDrawn(), Countdown(at - 1, 7));
  EXPECT_EQ(pictures_.ForwardCount(), forwardShown_);
}

// With the display off reverse play moves the picture on screen backwards, drawing
// nothing; a step moves it by one.
TEST_F(ReverseTransitions, WithDisplayOffThePictureOnScreenMovesBack) {
  ASSERT_EQ(KQ_PLAY_Pause(kPort), 1);
  Settle();
  ASSERT_EQ(KQ_PLAY_SetPlayOption(kPort, 0, 1), 1);
  const int at = OnScreen();
  TakeDrawn();
  ASSERT_EQ(KQ_PLAY_OneByOneBack(kPort), 1);
  ASSERT_TRUE(DriveUntil(clock_, [&] { return OnScreen() == at - 1; }));
  Settle();
  EXPECT_EQ(OnScreen(), at - 1) << "a step ends with its one picture, shown or not";
  ASSERT_EQ(KQ_PLAY_PlayBack(kPort), 1);
  ASSERT_TRUE(DriveUntil(clock_, [&] { return OnScreen() == 0; }));
  EXPECT_TRUE(TakeDrawn().empty());
  EXPECT_EQ(pictures_.ForwardCount(), forwardShown_);
}

TEST_F(ReverseTransitions, PlayGoesForwardFromThePictureOnScreen) {
  ASSERT_EQ(KQ_PLAY_Pause(kPort), 1);
  Settle();
  const int at = OnScreen();
  TakeDrawn();
  ASSERT_EQ(Driven([&] { return KQ_PLAY_Play(kPort, nullptr); }), 1);
  ASSERT_TRUE(DriveUntil(clock_, [&] { return pictures_.ForwardCount() >= forwardShown_ + 4; }));
  std::lock_guard l(pictures_.mu);
  const std::vector<uint32_t> times(pictures_.forwardTimes.begin() + forwardShown_,
                                    pictures_.forwardTimes.begin() + forwardShown_ + 4);
  EXPECT_EQ(times, (std::vector<uint32_t>{(at + 1) * kFrameMs, (at + 2) * kFrameMs, (at + 3) * kFrameMs,
                                          (at + 4) * kFrameMs}));
}

TEST_F(ReverseTransitions, ForwardStepShowsThePictureAfterTheOneOnScreen) {
  const int at = OnScreen();
  ASSERT_EQ(Driven([&] { return KQ_PLAY_OneByOne(kPort); }), 1);
  ASSERT_TRUE(DriveUntil(clock_, [&] { return pictures_.ForwardCount() > forwardShown_; }));
  Settle();
  EXPECT_EQ(pictures_.ForwardCount(), forwardShown_ + 1) << "one picture, then it stands still";
  EXPECT_EQ(pictures_.forwardTimes.back(), (at + 1) * kFrameMs);
  // Backwards again from there, step by step.
  TakeDrawn();
  ASSERT_EQ(KQ_PLAY_OneByOneBack(kPort), 1);
  ASSERT_TRUE(ReachOnScreen(at));
  ASSERT_EQ(KQ_PLAY_OneByOneBack(kPort), 1);
  ASSERT_TRUE(ReachOnScreen(at - 1));
  EXPECT_EQ(TakeDrawn(), (std::vector<int>{at, at - 1}));
}

// A forward step not yet shown when reverse play takes over is dropped with the decode
// thread: forward play afterwards goes on, it does not stop after one picture.
TEST_F(ReverseTransitions, AForwardStepOvertakenByReversePlayIsDropped) {
  ASSERT_EQ(Driven([&] { return KQ_PLAY_Play(kPort, nullptr); }), 1);
  ASSERT_EQ(KQ_PLAY_Pause(kPort), 1);
  Settle();
  const int at = OnScreen();
  ASSERT_EQ(KQ_PLAY_OneByOne(kPort), 1);  // no pulse yet: not shown
  ASSERT_EQ(KQ_PLAY_PlayBack(kPort), 1);
  ASSERT_TRUE(ReachDrawn(at - 2));
  const size_t before = pictures_.ForwardCount();
  ASSERT_EQ(Driven([&] { return KQ_PLAY_Play(kPort, nullptr); }), 1);
  EXPECT_TRUE(DriveUntil(clock_, [&] { return pictures_.ForwardCount() >= before + 4; }));
}

TEST_F(ReverseTransitions, SeeksGoOnBackwardsFromTheNewPlace) {
  ASSERT_EQ(Driven([&] { return KQ_PLAY_SetPlayTime(kPort, 27 * kFrameMs); }), 1);
  ASSERT_TRUE(ReachDrawn(23));
  auto drawn = TakeDrawn();
  auto at = std::find(drawn.begin(), drawn.end(), 27);
  ASSERT_NE(at, drawn.end()) << "the seek shows the picture it found";
  // (The display may have drawn one more by the time the test looks.)
  ASSERT_GE(drawn.end() - at, 5);
  EXPECT_EQ(std::vector<int>(at, at + 5), Countdown(27, 5));
  // A frame seek: the pictures that follow are those before the frame.
  ASSERT_EQ(Driven([&] { return KQ_PLAY_SetCurrentFrameNum(kPort, 12); }), 1);
  ASSERT_TRUE(ReachDrawn(8));
  drawn = TakeDrawn();
  at = std::find(drawn.begin(), drawn.end(), 11);
  ASSERT_NE(at, drawn.end());
  ASSERT_GE(drawn.end() - at, 4);
  EXPECT_EQ(std::vector<int>(at, at + 4), Countdown(11, 4));
}

// The display draws each picture when the one before has had its time: the clock times of
// the draws tell each picture's duration.
TEST_F(ReverseTransitions, SlowReversePlayStretchesEachPicture) {
  ASSERT_EQ(KQ_PLAY_Slow(kPort), 1);
  ASSERT_EQ(KQ_PLAY_Slow(kPort), 1);  // four times as long: 160 ms a picture
  // The pictures queued before go at their own pace.
  testing::LetTimePass(clock_, 200);
  TakeDrawn();
  {
    std::lock_guard l(pictures_.mu);
    pictures_.drawnAt.clear();
  }
  // Each step of the clock waits for the threads to settle, so the draws fall due exactly.
  ASSERT_TRUE(testing::DriveUntil(
      clock_, [&] { return pictures_.DrawnCount() >= 8; }, 5000));
  std::lock_guard l(pictures_.mu);
  const int64_t perMs = plat::QueryPerformanceFrequency() / 1000;
  const auto& at = pictures_.drawnAt;
  for (size_t i = 1; i < at.size(); ++i) EXPECT_EQ((at[i] - at[i - 1]) / perMs, 160) << "picture " << i;
}

// Stop returns without a single pulse from every state reverse play can be in.
TEST_F(ReverseTransitions, StopReturnsFromEveryStateWithoutAPulse) {
  enum class State { kPlaying, kHeld, kStepPending, kSeekPending, kStartReached };
  for (State st : {State::kPlaying, State::kHeld, State::kStepPending, State::kSeekPending, State::kStartReached}) {
    SCOPED_TRACE(static_cast<int>(st));
    if (OnScreen() == 0 || !Player()->bReversePlaying) {
      ASSERT_EQ(KQ_PLAY_Play(kPort, wnd_), 1);
      ASSERT_TRUE(DriveUntil(clock_, [&] { return OnScreen() >= 20; }));
      ASSERT_EQ(KQ_PLAY_PlayBack(kPort), 1);
      ASSERT_TRUE(DriveUntil(clock_, [&] { return OnScreen() > 0 && OnScreen() < 18; }));
    }
    std::thread seeker;
    switch (st) {
      case State::kPlaying:
        break;
      case State::kHeld:
        ASSERT_EQ(KQ_PLAY_Pause(kPort), 1);
        break;
      case State::kStepPending:
        ASSERT_EQ(KQ_PLAY_OneByOneBack(kPort), 1);
        break;
      case State::kSeekPending:
        // A seek that waits for its pulses on another host thread.
        seeker = std::thread([] { KQ_PLAY_SetPlayTime(kPort, 25 * kFrameMs); });
        // Under way once it holds the port's control (until its range is decoded).
        while (Player()->csControl.try_lock()) {
          Player()->csControl.unlock();
          std::this_thread::yield();
        }
        break;
      case State::kStartReached:
        // (Stop took the draw callback away with the display.)
        ASSERT_TRUE(DriveUntil(clock_, [&] { return OnScreen() == 0; }));
        Settle();
        break;
    }
    EXPECT_EQ(KQ_PLAY_Stop(kPort), 1);  // the clock stands still meanwhile
    if (seeker.joinable()) seeker.join();
    EXPECT_EQ(Player()->hReverseThread, nullptr);
    EXPECT_EQ(Player()->bReversePlaying, 0u);
    EXPECT_EQ(Player()->hReadThread, nullptr);
  }
}

// Without a pulse (the system's timer too coarse) reverse play paces itself, and held
// it is still stopped at once.
TEST(ReverseWithoutPulse, HeldReversePlayStops) {
  plat::TestClock clock;
  plat::SetTimerCapsForTest(plat::TimeCaps{5, 1000});
  const WrittenStream s = SmallRecording(kFiles[0].frames, kFiles[0].gop);
  TempFile f(s.bytes);
  ASSERT_NE(KQ_PLAY_OpenFileA(kPort, f.Path().c_str()), 0);
  plat::SetTimerCapsForTest(std::nullopt);
  HWND wnd = KQ_WINDOW_CreateMemory(176, 144, 1);
  CPlayer* p = PortPlayer(kPort);
  ASSERT_EQ(p->pPulse, nullptr);
  ASSERT_TRUE(DriveUntil(clock, [&] { return p->pInputFile->Index().Complete(); }));
  ASSERT_EQ(KQ_PLAY_Play(kPort, wnd), 1);
  ASSERT_TRUE(DriveUntil(clock, [&] { return KQ_PLAY_GetCurrentFrameNum(kPort) >= 20; }));
  ASSERT_EQ(KQ_PLAY_PlayBack(kPort), 1);
  ASSERT_TRUE(DriveUntil(clock, [&] { return KQ_PLAY_GetCurrentFrameNum(kPort) < 18; }));
  ASSERT_EQ(KQ_PLAY_Pause(kPort), 1);
  EXPECT_EQ(KQ_PLAY_Stop(kPort), 1);
  EXPECT_EQ(p->hReverseThread, nullptr);
  KQ_PLAY_CloseFile(kPort);
  KQ_WINDOW_Destroy(wnd);
}

TEST_F(Reverse, RefusedWithoutFilePortIndexOrPictureBefore) {
  const WrittenStream s = SmallRecording(kFiles[0].frames, kFiles[0].gop);
  // A stream port.
  ASSERT_NE(KQ_PLAY_OpenStream(kPort, s.bytes.data(), 64, 0), 0);
  EXPECT_EQ(KQ_PLAY_PlayBack(kPort), 0);
  EXPECT_EQ(KQ_PLAY_OneByOneBack(kPort), 0);
  EXPECT_EQ(KQ_PLAY_PlayBySingleFrameBack(kPort), 0);
  KQ_PLAY_CloseStream(kPort);
  EXPECT_EQ(KQ_PLAY_PlayBack(kPort), 0) << "a port that is not open";
  // A file whose index is still being built, then complete.
  TempFile f(s.bytes);
  ASSERT_NE(KQ_PLAY_OpenFileA(kPort, f.Path().c_str()), 0);
  EXPECT_EQ(KQ_PLAY_PlayBack(kPort), 0);
  ASSERT_TRUE(DriveUntil(clock_, [&] { return Player()->pInputFile->Index().Complete(); }));
  EXPECT_EQ(KQ_PLAY_PlayBack(kPort), 1) << "not playing: nothing starts";
  EXPECT_EQ(Player()->hReverseThread, nullptr);
  // Playing, but before its first picture: no group to go back through.
  ASSERT_EQ(KQ_PLAY_Play(kPort, wnd_), 1);
  EXPECT_EQ(KQ_PLAY_PlayBack(kPort), 1) << "the first key frame is frame 0: the first picture itself";
  KQ_PLAY_Stop(kPort);
  KQ_PLAY_CloseFile(kPort);
  const WrittenStream later = SmallRecording(10, 5, {.firstSeqNo = 100});
  TempFile g(later.bytes, "_later");
  ASSERT_NE(KQ_PLAY_OpenFileA(kPort, g.Path().c_str()), 0);
  ASSERT_TRUE(DriveUntil(clock_, [&] { return Player()->pInputFile->Index().Complete(); }));
  ASSERT_EQ(KQ_PLAY_Play(kPort, wnd_), 1);
  EXPECT_EQ(KQ_PLAY_PlayBack(kPort), 0) << "no picture on screen yet";
  EXPECT_EQ(KQ_PLAY_OneByOneBack(kPort), 0);
  EXPECT_EQ(Player()->bReversePlaying, 0u);
  ASSERT_TRUE(DriveUntil(clock_, [&] { return KQ_PLAY_GetCurrentFrameNum(kPort) >= 103; }));
  EXPECT_EQ(KQ_PLAY_PlayBack(kPort), 1);
}

}  // namespace
}  // namespace kq

namespace kq {
namespace {

// Reverse play holds one group of pictures at a time: at 1080p with 50-picture groups the
// picture buffers handed out never exceed the group's pictures plus the display's queue.
TEST_F(Reverse, HoldsOneGroupOfPicturesAtATime) {
  const FileCase c{"1080p", 100, 50, {}};
  const WrittenStream s = SmallRecording(c.frames, c.gop, {.width = 1920, .height = 1080});
  ASSERT_EQ(KeyFrames(s), (std::vector<int>{0, 50}));
  TempFile f(s.bytes);
  Open(f);
  // 1080p decodes slowly under a sanitizer: each step of the clock waits for the threads.
  ASSERT_EQ(KQ_PLAY_Play(kPort, wnd_), 1);
  ASSERT_TRUE(testing::DriveUntil(
      clock_, [&] { return pictures_.ForwardCount() >= size_t(c.frames); }, 20000));
  testing::LetTimePass(clock_, 400);
  CBufferPool& pool = PicturePool(PictureSizeClass(1920 * 1080 * 2));
  pool.ResetPeakHandedOut();
  const int64_t before = pool.HandedOut();
  ASSERT_EQ(KQ_PLAY_PlayBack(kPort), 1);
  ASSERT_TRUE(testing::DriveUntil(
      clock_, [&] { return OnScreen() == 0; }, 60000));
  const int64_t peak = pool.PeakHandedOut();
  std::printf("1080p, 50-picture groups: %lld picture buffers at most in reverse play (%lld before it)\n",
              static_cast<long long>(peak), static_cast<long long>(before));
  EXPECT_LE(peak, int64_t{c.gop} + int64_t{kMaxQueuedPictures});
  EXPECT_GE(peak, int64_t{c.gop}) << "a whole group is decoded before it is shown";
}

}  // namespace
}  // namespace kq
