// The play speed through the exported interface: the factor that Fast, Slow and
// SetPlaySpeed leave, whether sound may play at it, the refusals (with the debugger line
// for a speed that is not one), stream ports, and what a factor does to a playing file.
#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "api/port_table.h"
#include "platform/debug_output.h"
#include "player/play/play_host.h"
#include "player/player.h"
#include "player/test_points.h"

namespace kq {
namespace {

using testing::DriveUntil;
using testing::LetTimePass;
using testing::SmallRecording;
using testing::TempFile;
using testing::WrittenStream;

// Drives one port through the exported speed calls and checks what each leaves behind: the return
// value, the player's factor, its sound permission and the debug text. The factor scales the time
// a picture takes, so 0.5 is twice as fast and 2.0 is half speed. Two tests give RunSteps a table
// in which each row starts from the state the row before it left, so rows cannot be reordered
// freely. The others cover ports that are not open, which pictures reach the screen at a quarter,
// and two threads changing the speed at once.
constexpr uint32_t kPort = 31;
// Compared with the whole captured text, newline included, so a line written twice would fail as
// well as a missing one.
constexpr wchar_t kSpeedError[] = L"KQ_PLAY_SetPlaySpeed fail ============ Speed value error!\n";

// One row of a table. The expectations are the state after the call, not the change it makes: a
// refused call repeats the factor and permission of the row before.
struct SpeedStep {
  const char* what;
  std::function<int32_t()> call;
  int32_t result;
  float factor;    // the factor afterwards
  // This is the player's bNormalSpeed, a permission and not whether sound is switched on. In the
  // tables it is true exactly where the factor is 1.0.
  bool sound;      // sound may play afterwards
  bool debugLine;  // the call wrote the speed error
};

// Reads the player itself, as no exported call used here returns the factor. PortPlayer's result
// is used unchecked, so call this and SoundAllowed only once the port has been opened.
float Factor() { return PortPlayer(kPort)->fSpeedFactor; }
bool SoundAllowed() { return PortPlayer(kPort)->bNormalSpeed != 0; }

// The checks do not stop at a failing row, so one wrong factor can make the rows after it fail
// too; look at the first failure.
void RunSteps(const std::vector<SpeedStep>& steps) {
  plat::DebugCapture debug;
  for (const SpeedStep& s : steps) {
    SCOPED_TRACE(s.what);
    // Leaves only this step's text in the capture; without it, a row that expects silence would
    // see the error of an earlier one.
    debug.Clear();
    EXPECT_EQ(s.call(), s.result);
    // An exact comparison of floats holds here because the expected factors are powers of two,
    // from 1/16 to 16, which a float stores without rounding.
    EXPECT_EQ(Factor(), s.factor);
    EXPECT_EQ(SoundAllowed(), s.sound);
    EXPECT_EQ(debug.Text(), s.debugLine ? std::wstring(kSpeedError) : std::wstring());
  }
}

int32_t Fast() { return KQ_PLAY_Fast(kPort); }
int32_t Slow() { return KQ_PLAY_Slow(kPort); }
// Captures by copy, because the call is made long after these parameters are gone. With `slow`
// zero the factor becomes 1/speed, otherwise speed itself: (4, 0) gives 0.25 and (4, 1) gives 4.0.
std::function<int32_t()> SetSpeed(uint32_t speed, uint32_t slow) {
  return [=] { return KQ_PLAY_SetPlaySpeed(kPort, speed, slow); };
}

// Serves file and stream ports alike: TearDown tries both closes and ignores their results, since
// a test opens one kind at most. The port is closed before its window is destroyed, also when an
// ASSERT has ended the test early.
class Speed : public ::testing::Test {
 protected:
  void SetUp() override { wnd_ = KQ_WINDOW_CreateMemory(176, 144, 1); }
  void TearDown() override {
    KQ_PLAY_CloseFile(kPort);
    KQ_PLAY_CloseStream(kPort);
    KQ_WINDOW_Destroy(wnd_);
  }
  plat::TestClock clock_;
  HWND wnd_ = nullptr;
};

// A playing file port, the steps one after the other: each leaves the factor and the
// sound permission of the row.
TEST_F(Speed, FastSlowAndSetPlaySpeedOnAFilePort) {
  const WrittenStream s = SmallRecording(20, 5);
  TempFile f(s.bytes);
  ASSERT_NE(KQ_PLAY_OpenFileA(kPort, f.Path().c_str()), 0);
  ASSERT_EQ(KQ_PLAY_Play(kPort, wnd_), 1);
  LetTimePass(clock_, 100);
  // Fast halves and Slow doubles the current factor, and at 1/16 or 16 a further step returns 0
  // and changes nothing. SetPlaySpeed ignores the current factor: from 16.0, a fast 4 goes
  // straight to 0.25. The row with 7 shows that the slow flag need not be 1. The refused speeds 3,
  // 0 and 32 keep the 2.0 set just before them. Pause and Stop leave the factor alone; Play resets
  // it to 1.0.
  RunSteps({
      {.what = "Fast", .call = Fast, .result = 1, .factor = 0.5f, .sound = false, .debugLine = false},
      {.what = "Fast", .call = Fast, .result = 1, .factor = 0.25f, .sound = false, .debugLine = false},
      {.what = "Fast", .call = Fast, .result = 1, .factor = 0.125f, .sound = false, .debugLine = false},
      {.what = "Fast to 1/16", .call = Fast, .result = 1, .factor = 0.0625f, .sound = false, .debugLine = false},
      {.what = "a fifth Fast", .call = Fast, .result = 0, .factor = 0.0625f, .sound = false, .debugLine = false},
      {.what = "Slow", .call = Slow, .result = 1, .factor = 0.125f, .sound = false, .debugLine = false},
      {.what = "Slow", .call = Slow, .result = 1, .factor = 0.25f, .sound = false, .debugLine = false},
      {.what = "Slow", .call = Slow, .result = 1, .factor = 0.5f, .sound = false, .debugLine = false},
      {.what = "Slow at 1/2: normal, with sound",
       .call = Slow,
       .result = 1,
       .factor = 1.0f,
       .sound = true,
       .debugLine = false},
      {.what = "Slow", .call = Slow, .result = 1, .factor = 2.0f, .sound = false, .debugLine = false},
      {.what = "Fast after Slow: normal again",
       .call = Fast,
       .result = 1,
       .factor = 1.0f,
       .sound = true,
       .debugLine = false},
      {.what = "Slow", .call = Slow, .result = 1, .factor = 2.0f, .sound = false, .debugLine = false},
      {.what = "Slow", .call = Slow, .result = 1, .factor = 4.0f, .sound = false, .debugLine = false},
      {.what = "Slow", .call = Slow, .result = 1, .factor = 8.0f, .sound = false, .debugLine = false},
      {.what = "Slow to 16", .call = Slow, .result = 1, .factor = 16.0f, .sound = false, .debugLine = false},
      {.what = "a fifth Slow", .call = Slow, .result = 0, .factor = 16.0f, .sound = false, .debugLine = false},
      {.what = "SetPlaySpeed 4 fast",
       .call = SetSpeed(4, 0),
       .result = 1,
       .factor = 0.25f,
       .sound = false,
       .debugLine = false},
      {.what = "SetPlaySpeed 4 slow",
       .call = SetSpeed(4, 1),
       .result = 1,
       .factor = 4.0f,
       .sound = false,
       .debugLine = false},
      {.what = "SetPlaySpeed 16 fast",
       .call = SetSpeed(16, 0),
       .result = 1,
       .factor = 0.0625f,
       .sound = false,
       .debugLine = false},
      {.what = "SetPlaySpeed 1 fast",
       .call = SetSpeed(1, 0),
       .result = 1,
       .factor = 1.0f,
       .sound = true,
       .debugLine = false},
      {.what = "SetPlaySpeed 8 slow",
       .call = SetSpeed(8, 7),
       .result = 1,
       .factor = 8.0f,
       .sound = false,
       .debugLine = false},
      {.what = "SetPlaySpeed 1 slow",
       .call = SetSpeed(1, 1),
       .result = 1,
       .factor = 1.0f,
       .sound = true,
       .debugLine = false},
      {.what = "SetPlaySpeed 2 slow",
       .call = SetSpeed(2, 1),
       .result = 1,
       .factor = 2.0f,
       .sound = false,
       .debugLine = false},
      {.what = "SetPlaySpeed 3",
       .call = SetSpeed(3, 0),
       .result = 0,
       .factor = 2.0f,
       .sound = false,
       .debugLine = true},
      {.what = "SetPlaySpeed 0",
       .call = SetSpeed(0, 1),
       .result = 0,
       .factor = 2.0f,
       .sound = false,
       .debugLine = true},
      {.what = "SetPlaySpeed 32",
       .call = SetSpeed(32, 0),
       .result = 0,
       .factor = 2.0f,
       .sound = false,
       .debugLine = true},
      {.what = "SetPlaySpeed 8 fast",
       .call = SetSpeed(8, 0),
       .result = 1,
       .factor = 0.125f,
       .sound = false,
       .debugLine = false},
      {.what = "Pause keeps the factor",
       .call = [] { return KQ_PLAY_Pause(kPort); },
       .result = 1,
       .factor = 0.125f,
       .sound = false,
       .debugLine = false},
      {.what = "Play brings normal speed back",
       .call = [this] { return KQ_PLAY_Play(kPort, wnd_); },
       .result = 1,
       .factor = 1.0f,
       .sound = true,
       .debugLine = false},
      {.what = "SetPlaySpeed 2 slow",
       .call = SetSpeed(2, 1),
       .result = 1,
       .factor = 2.0f,
       .sound = false,
       .debugLine = false},
      {.what = "Stop keeps the factor",
       .call = [] { return KQ_PLAY_Stop(kPort); },
       .result = 1,
       .factor = 2.0f,
       .sound = false,
       .debugLine = false},
      {.what = "and Play puts it back",
       .call = [this] { return KQ_PLAY_Play(kPort, wnd_); },
       .result = 1,
       .factor = 1.0f,
       .sound = true,
       .debugLine = false},
  });
}

// Stream ports: no fixed speed at all; halving and doubling only in open mode 2 (a live
// stream in mode 1 keeps up with its source).
TEST_F(Speed, StreamPortsTakeFastAndSlowInModeTwoOnly) {
  const WrittenStream s = SmallRecording(2, 5);
  // Only the first 64 bytes of the recording are handed over and no data follows, so this test is
  // about the speed state and not about pictures.
  ASSERT_NE(KQ_PLAY_OpenStream(kPort, s.bytes.data(), 64, 0), 0);
  ASSERT_EQ(KQ_PLAY_Play(kPort, wnd_), 1);
  // The first three rows run in the mode a newly opened stream has. A valid speed is refused
  // silently on a stream, while 3 still writes the error line: the value is checked before the
  // kind of port.
  RunSteps({
      {.what = "mode 1: Fast", .call = Fast, .result = 0, .factor = 1.0f, .sound = true, .debugLine = false},
      {.what = "mode 1: Slow", .call = Slow, .result = 0, .factor = 1.0f, .sound = true, .debugLine = false},
      {.what = "mode 1: SetPlaySpeed",
       .call = SetSpeed(2, 0),
       .result = 0,
       .factor = 1.0f,
       .sound = true,
       .debugLine = false},
      {.what = "mode 2",
       .call = [] { return KQ_PLAY_SetStreamOpenMode(kPort, 2); },
       .result = 1,
       .factor = 1.0f,
       .sound = true,
       .debugLine = false},
      {.what = "mode 2: Fast", .call = Fast, .result = 1, .factor = 0.5f, .sound = false, .debugLine = false},
      {.what = "mode 2: Slow", .call = Slow, .result = 1, .factor = 1.0f, .sound = true, .debugLine = false},
      {.what = "mode 2: SetPlaySpeed",
       .call = SetSpeed(2, 1),
       .result = 0,
       .factor = 1.0f,
       .sound = true,
       .debugLine = false},
      {.what = "mode 2: SetPlaySpeed 3 is still reported",
       .call = SetSpeed(3, 1),
       .result = 0,
       .factor = 1.0f,
       .sound = true,
       .debugLine = true},
  });
}

// A wrong speed is reported before the port is looked at: for ports that are not open too.
TEST_F(Speed, PortsThatAreNotOpen) {
  plat::DebugCapture debug;
  // Pairs a wrong and a valid speed with each port. All four calls return 0, so only the debug
  // line tells the two reasons for refusal apart.
  const struct {
    uint32_t port, speed;
    bool line;
  } cases[] = {{4096, 3, true}, {kPort, 5, true}, {4096, 2, false}, {kPort, 1, false}};
  for (const auto& c : cases) {
    debug.Clear();
    EXPECT_EQ(KQ_PLAY_SetPlaySpeed(c.port, c.speed, 0), 0) << c.port << " " << c.speed;
    EXPECT_EQ(debug.Text(), c.line ? std::wstring(kSpeedError) : std::wstring()) << c.port << " " << c.speed;
  }
  for (uint32_t port : {kPort, 4096u}) {
    EXPECT_EQ(KQ_PLAY_Fast(port), 0);
    EXPECT_EQ(KQ_PLAY_Slow(port), 0);
  }
  // The last row above cleared the capture and expected no text, so an empty capture here means
  // that Fast and Slow wrote nothing.
  EXPECT_TRUE(debug.Text().empty());
}

// At a quarter of the time a picture: every picture reaches the display callback, in
// order, and one in four (the fourth, eighth, ...) becomes the picture on screen.
TEST_F(Speed, AtAQuarterOnePictureInFourIsShownAndEveryOneDelivered) {
  const WrittenStream s = SmallRecording(16, 5);
  TempFile f(s.bytes);
  testing::Shown shown;
  // Guards onScreen, which the picture hook fills during play and the test reads at the end.
  std::mutex mu;
  std::set<uint32_t> onScreen;
  // Samples the number on screen at each delivery. The set folds repeats: while picture 3 stays on
  // screen, the deliveries that follow add nothing new.
  shown.onPicture = [&] {
    std::lock_guard l(mu);
    onScreen.insert(KQ_PLAY_GetCurrentFrameNum(kPort));
  };
  testing::g_shown = &shown;
  ASSERT_NE(KQ_PLAY_OpenFileA(kPort, f.Path().c_str()), 0);
  ASSERT_EQ(KQ_PLAY_SetDisplayCallBack(kPort, &testing::RecordPicture), 1);
  ASSERT_EQ(KQ_PLAY_Play(kPort, wnd_), 1);
  // Has to come after Play, which would put the factor back to 1.0.
  ASSERT_EQ(KQ_PLAY_SetPlaySpeed(kPort, 4, 0), 1);
  EXPECT_TRUE(DriveUntil(clock_, [&] { return shown.Count() >= 16; })) << shown.Count();
  // Gives a surplus delivery time to show up; the exact comparison of time stamps below would then
  // fail.
  LetTimePass(clock_, 200);
  EXPECT_EQ(shown.TimeStamps(), testing::VideoTimeStamps(s));
  {
    std::lock_guard l(mu);
    onScreen.erase(0);  // nothing shown yet (frame 0 itself is passed over)
    // Takes in the last picture shown, in case the number changed only after the final delivery
    // had been sampled. Numbers start at 0, so the fourth picture is 3 and the sixteenth 15.
    onScreen.insert(KQ_PLAY_GetCurrentFrameNum(kPort));
    EXPECT_EQ(onScreen, (std::set<uint32_t>{3, 7, 11, 15}));
  }
  // `shown` ends with this test, but the port is closed only afterwards, in TearDown.
  testing::g_shown = nullptr;
}

// A speed change held inside its change while another host thread changes the speed: the
// change that came second is the one left, with its own sound permission (never the
// first's factor with the second's permission, or the other way round).
TEST_F(Speed, TwoThreadsChangingTheSpeedLeaveTheLastChangeWhole) {
  const WrittenStream s = SmallRecording(20, 5);
  TempFile f(s.bytes);
  ASSERT_NE(KQ_PLAY_OpenFileA(kPort, f.Path().c_str()), 0);
  ASSERT_EQ(KQ_PLAY_Play(kPort, wnd_), 1);
  // The expected values are those of first, then second, starting from 2.0. Slow gives 4.0 and
  // SetPlaySpeed(1) then 1.0; the other way round would end at 2.0. Likewise SetPlaySpeed(1), then
  // Fast ends at 0.5, and reversed at 1.0.
  const struct {
    const char* what;
    std::function<int32_t()> first, second;
    float factor;
    bool sound;
  } cases[] = {
      {"Fast, then SetPlaySpeed(1)", Fast, SetSpeed(1, 0), 1.0f, true},
      {"Slow, then SetPlaySpeed(1)", Slow, SetSpeed(1, 1), 1.0f, true},
      {"SetPlaySpeed(1), then Fast", SetSpeed(1, 0), Fast, 0.5f, false},
      {"SetPlaySpeed(4), then SetPlaySpeed(1)", SetSpeed(4, 0), SetSpeed(1, 0), 1.0f, true},
  };
  for (int round = 0; round < 50; ++round) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.what);
      ASSERT_EQ(KQ_PLAY_SetPlaySpeed(kPort, 2, 1), 1);  // a factor neither case starts from
      std::atomic<bool> calling{false};
      // Declared outside the latch's block so that they outlive it: joining inside would wait for
      // a thread the latch still holds.
      std::thread first, second;
      {
        // Must exist before the first thread starts, or that thread could run through the change
        // without being held.
        testing::PointLatch latch(TestPoint::kSpeedChange, PortPlayer(kPort), 1);
        first = std::thread([&] { EXPECT_EQ(c.first(), 1); });
        ASSERT_TRUE(latch.WaitHeld(1));
        second = std::thread([&] {
          // Set just before the call, so the test knows only that the second is about to enter,
          // not that it already waits. The first is inside its change by then; the repeated rounds
          // vary how close the two come.
          calling = true;
          EXPECT_EQ(c.second(), 1);
        });
        while (!calling) std::this_thread::yield();
      }  // lets the first go on
      first.join();
      second.join();
      // Read after both joins, when neither thread can be halfway through a change.
      EXPECT_EQ(Factor(), c.factor);
      EXPECT_EQ(SoundAllowed(), c.sound);
    }
  }
}

}  // namespace
}  // namespace kq
