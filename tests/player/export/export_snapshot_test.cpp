// Snapshots of the picture on screen of a port playing a written recording into a memory
// window: what they hold, when they are refused, and calls from inside the port's callbacks
// and from the host's thread while a callback runs.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "kqplay.h"
#include "player/export/export_test_util.h"

namespace kq {
namespace {

using testing::CheckBmp;
using testing::DriveUntil;
using testing::Exists;
using testing::Identify;
using testing::PlayingPort;
using testing::ReadBytes;
using testing::TempPath;

constexpr uint32_t kPort = 21;

// The snapshot holds the picture on screen converted by the formulas, as an independent
// reader sees it: at its own size, enlarged from 256 x 208, and larger than 1920 x 1080.
TEST(Snapshot, HoldsThePictureOnScreen) {
  struct Case {
    int width, height;
    const char* mode;
    int savedWidth, savedHeight;
  } cases[] = {
      {176, 144, "yuy2", 176, 144},
      {256, 208, "yuy2-352x288", 352, 288},
      {1920, 1088, "yuy2", 1920, 1088},
  };
  plat::TestClock clock;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    PlayingPort playing(clock, kPort, c.width, c.height, 4);
    ASSERT_TRUE(playing.PlayAndHold(3));
    uint32_t w = 0, h = 0;
    const std::vector<uint8_t> screen = playing.Screen(&w, &h);
    ASSERT_EQ(w, static_cast<uint32_t>(c.width));
    ASSERT_EQ(h, static_cast<uint32_t>(c.height));
    TempPath file("snapshot.bmp");
    ASSERT_EQ(KQ_PLAY_SnapShot(kPort, file.Wide().c_str()), 1);
    EXPECT_EQ(CheckBmp(file.Path(), c.mode, screen, w, h),
              "ok 24 " + std::to_string(c.savedWidth) + " " + std::to_string(c.savedHeight));
    EXPECT_EQ(Identify(file.Path()), "BMP3 " + std::to_string(c.savedWidth) + " " + std::to_string(c.savedHeight));
  }
}

// A wide path reaches the file system as UTF-8.
TEST(Snapshot, AWidePathIsWrittenAsUtf8) {
  plat::TestClock clock;
  PlayingPort playing(clock, kPort, 176, 144, 3);
  ASSERT_TRUE(playing.PlayAndHold(2));
  TempPath base("wide");
  const std::wstring wide = base.Wide() + L"_\u00e9\u6444.bmp";
  const std::string utf8 = base.Path() + "_\xc3\xa9\xe6\x91\x84.bmp";
  ASSERT_EQ(KQ_PLAY_SnapShot(kPort, wide.c_str()), 1);
  EXPECT_EQ(ReadBytes(utf8).size(), 54u + 176 * 144 * 3);
  std::remove(utf8.c_str());
}

TEST(Snapshot, RefusalsWriteNoFile) {
  plat::TestClock clock;
  TempPath file("refused.bmp");
  EXPECT_EQ(KQ_PLAY_SnapShot(kMaxPorts, file.Wide().c_str()), 0);
  EXPECT_EQ(KQ_PLAY_SnapShot(kPort, file.Wide().c_str()), 0) << "a port that is not open";
  PlayingPort playing(clock, kPort, 176, 144, 3);
  ASSERT_TRUE(playing.Play());
  // Playing, with the clock standing: nothing has been shown yet, and the file says so.
  ASSERT_EQ(KQ_PLAY_SnapShot(kPort, file.Wide().c_str()), 1);
  const std::vector<uint8_t> empty = ReadBytes(file.Path());
  ASSERT_EQ(empty.size(), 54u);
  EXPECT_EQ(std::vector<uint8_t>(empty.begin() + 18, empty.begin() + 26), std::vector<uint8_t>(8, 0)) << "0 x 0";
  std::remove(file.Path().c_str());
  EXPECT_EQ(KQ_PLAY_SnapShot(kPort, nullptr), 0);
  EXPECT_EQ(KQ_PLAY_SnapShot(kPort, L""), 0);
  EXPECT_EQ(KQ_PLAY_SnapShot(kPort, L"/tmp"), 0) << "a path that cannot be opened";
  EXPECT_EQ(KQ_PLAY_SnapShot(kPort, L"/dev/full"), 0) << "a file that takes no byte";
  ASSERT_TRUE(DriveUntil(playing.clock_, [&] { return playing.shown_.Count() >= 2; }));
  ASSERT_EQ(KQ_PLAY_Stop(kPort), 1);
  EXPECT_EQ(KQ_PLAY_SnapShot(kPort, file.Wide().c_str()), 0) << "a port that does not play";
  EXPECT_FALSE(Exists(file.Path()));
}

// What a host callback does: takes a snapshot itself, or waits until the host's own thread
// has taken one. A snapshot that waited for a lock held across the callback would never
// come, and the callback would give up after a long while.
struct CallbackProbe {
  uint32_t port = kPort;
  bool snapshotInside = false;
  bool waitForHost = false;
  std::wstring path;
  std::function<bool()> pictureOnScreen;
  std::atomic<int> insideResult{-1};
  std::mutex mu;
  std::condition_variable cv;
  bool waiting = false, released = false, gaveUp = false;

  void OnCallback() {
    // The display callback's first pictures may come before one is on screen.
    if (!pictureOnScreen()) return;
    if (snapshotInside && insideResult == -1) insideResult = KQ_PLAY_SnapShot(port, path.c_str());
    if (!waitForHost) return;
    std::unique_lock l(mu);
    if (waiting) return;
    waiting = true;
    cv.notify_all();
    gaveUp = !cv.wait_for(l, std::chrono::minutes(2), [&] { return released; });
  }
  bool Waiting() {
    std::lock_guard l(mu);
    return waiting;
  }
  void Release() {
    std::lock_guard l(mu);
    released = true;
    cv.notify_all();
  }
};
CallbackProbe* g_probe = nullptr;

void KQ_STDCALL DrawProbe(uint32_t, HDC, uintptr_t) { g_probe->OnCallback(); }

// The display callback runs on the decode thread with the picture queue's lock held; the
// draw callback on the display's thread with the display's lock held.
TEST(Snapshot, FromInsideTheCallbacksAndWhileTheyRun) {
  enum class Where { kDisplay, kDraw };
  plat::TestClock clock;
  for (Where where : {Where::kDisplay, Where::kDraw}) {
    for (bool inside : {true, false}) {
      SCOPED_TRACE(std::string(where == Where::kDisplay ? "display" : "draw") +
                   (inside ? " callback takes a snapshot" : " callback waits for the host's snapshot"));
      TempPath file("from_callback.bmp");
      CallbackProbe probe;
      probe.snapshotInside = inside;
      probe.waitForHost = !inside;
      probe.path = file.Wide();
      g_probe = &probe;
      PlayingPort playing(clock, kPort, 176, 144, 12);
      probe.pictureOnScreen = [&] { return playing.HasPicture(); };
      if (where == Where::kDisplay) playing.shown_.onPicture = [&] { probe.OnCallback(); };
      ASSERT_TRUE(playing.Play());
      if (where == Where::kDraw) {
        ASSERT_EQ(KQ_PLAY_RegisterDrawDCFun(kPort, &DrawProbe, 0), 1);
      }
      if (inside) {
        ASSERT_TRUE(DriveUntil(playing.clock_, [&] { return probe.insideResult != -1; }));
        EXPECT_EQ(probe.insideResult, 1);
      } else {
        ASSERT_TRUE(DriveUntil(playing.clock_, [&] { return probe.Waiting(); }));
        EXPECT_EQ(KQ_PLAY_SnapShot(kPort, file.Wide().c_str()), 1);
        probe.Release();
      }
      // Played on to its end, so the callback has returned before the probe goes.
      ASSERT_TRUE(DriveUntil(playing.clock_, [&] { return playing.shown_.Count() >= 12; }));
      EXPECT_EQ(KQ_PLAY_Stop(kPort), 1);
      EXPECT_FALSE(probe.gaveUp) << "the snapshot waited for the callback";
      EXPECT_EQ(CheckBmp(file.Path(), "header", {}, 176, 144), "ok 24 176 144");
      g_probe = nullptr;
    }
  }
}

}  // namespace
}  // namespace kq
