// Calls in flight and the close of their port: a host that closes a port while its other
// threads still call it. Each call is held at the test point between finding the port and
// doing its work, the close is made while they are held, and the calls go on only once the
// close has taken the port away: the race is met on every round, not by chance. Under the
// sanitizers a call that worked on a destroyed player would be reported.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "api/port_table.h"
#include "kqplay.h"
#include "kqwindow.h"
#include "player/input_source.h"
#include "player/player.h"
#include "player/player_streams.h"
#include "player/test_points.h"

namespace kq {
namespace {

using testing::PointLatch;
using testing::TempFile;

constexpr uintptr_t kKey = 7;

// Host threads, one per call, each making its call once per Go(), all in flight together.
class Callers {
 public:
  explicit Callers(std::vector<std::function<void()>> calls) : calls_(std::move(calls)) {
    for (size_t i = 0; i < calls_.size(); ++i) threads_.emplace_back([this, i] { Run(i); });
  }
  ~Callers() {
    {
      std::lock_guard l(mu_);
      quit_ = true;
    }
    cv_.notify_all();
    for (auto& t : threads_) t.join();
  }
  size_t Size() const { return calls_.size(); }
  void Go() {
    std::lock_guard l(mu_);
    ++round_;
    done_ = 0;
    cv_.notify_all();
  }
  void WaitDone() {
    std::unique_lock l(mu_);
    cv_.wait(l, [&] { return done_ == calls_.size(); });
  }

 private:
  void Run(size_t i) {
    uint64_t seen = 0;
    for (;;) {
      {
        std::unique_lock l(mu_);
        cv_.wait(l, [&] { return quit_ || round_ != seen; });
        if (quit_) return;
        seen = round_;
      }
      calls_[i]();
      std::lock_guard l(mu_);
      ++done_;
      cv_.notify_all();
    }
  }

  std::vector<std::function<void()>> calls_;
  std::vector<std::thread> threads_;
  std::mutex mu_;
  std::condition_variable cv_;
  uint64_t round_ = 0;
  size_t done_ = 0;
  bool quit_ = false;
};

uint32_t PortOf(const void* handle) {
  for (uint32_t p = 0; p < kMaxPorts; ++p)
    if (PortPlayer(p) == handle) return p;
  return kMaxPorts;
}

class PortUseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    wnd_ = KQ_WINDOW_CreateMemory(176, 144, 1);
    // A port kept open throughout, so the process's pulse is not started for every round.
    stream_ = testing::SmallRecording(2, 2);
    ASSERT_NE(KQ_PLAY_OpenStream(kKeptPort, stream_.bytes.data(), 64, 0), 0);
  }
  void TearDown() override {
    KQ_PLAY_EnableIndexThread(1);
    KQ_PLAY_CloseStream(kKeptPort);
    KQ_WINDOW_Destroy(wnd_);
  }
  static constexpr uint32_t kKeptPort = 4000;
  testing::WrittenStream stream_;
  HWND wnd_ = nullptr;
};

// Getters, seeks, steps, a snapshot and dispatcher codes on a port, each held after finding
// it while another thread closes the port (by the plain export or the dispatcher, round by
// round); every few rounds the port plays with a complete index, so that the seeks and
// steps decode. While the close waits, a new call finds no port and the port cannot be
// opened again; the held calls then end on the player they found, and the close after them.
TEST_F(PortUseTest, CallsInFlightEndBeforeTheirPortIsDestroyed) {
  const testing::WrittenStream s = testing::SmallRecording(10, 5);
  TempFile f(s.bytes);
  TempFile snap({}, "_snap.bmp");
  const std::wstring path = f.WidePath(), snapPath = snap.WidePath();
  std::atomic<uint32_t> port{kMaxPorts};
  std::atomic<void*> handle{nullptr};
  Callers callers({
      [&] { KQ_PLAY_GetPlayedFrames(port); },
      [&] { KQ_PLAY_GetPlayPos(port); },
      [&] { KQ_PLAY_GetCurrFrameRate(port); },
      [&] {
        uint32_t w, h;
        KQ_PLAY_GetPictureSize(port, &w, &h);
      },
      [&] { KQ_PLAY_SetPlayTime(port, 200); },
      [&] { KQ_PLAY_SetCurrentFrameNum(port, 7); },
      [&] { KQ_PLAY_OneByOne(port); },
      [&] { KQ_PLAY_SnapShot(port, snapPath.c_str()); },
      [&] {
        void* h = handle;
        uint32_t played;
        KQ_DecProc(&h, 0x13004, kKey, &played);
      },
      [&] {
        void* h = handle;
        KQ_DecProc(&h, 0x12003, kKey, nullptr);  // pause
      },
  });
  PointLatch latch(TestPoint::kPortFound, nullptr, 0);
  constexpr int kRounds = 2000;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    const bool playing = round % 20 == 0;
    KQ_PLAY_EnableIndexThread(playing ? 1 : 0);
    void* h = nullptr;
    ASSERT_EQ(KQ_DecProc(&h, 0x1201e, kKey, const_cast<wchar_t*>(path.c_str())), 0);
    CPlayer* player = static_cast<CPlayer*>(h);
    handle = h;
    port = PortOf(h);
    ASSERT_LT(port, kMaxPorts);
    if (playing) {
      while (!player->pInputFile->Index().Complete()) std::this_thread::yield();
      ASSERT_EQ(KQ_PLAY_Play(port, wnd_), 1);
      ASSERT_EQ(KQ_PLAY_Pause(port), 1);
    }
    latch.Retarget(player, callers.Size());
    callers.Go();
    ASSERT_TRUE(latch.WaitHeld(callers.Size()));

    std::atomic<int32_t> closed{-1};
    std::thread closer([&, round] {
      if (round % 2)
        closed = KQ_PLAY_CloseFile(port);
      else
        closed = KQ_DecProc(&h, 0x12001, kKey, nullptr) == 0 ? 1 : 0;
    });
    while (PortPlayer(port) != nullptr) std::this_thread::yield();
    EXPECT_EQ(KQ_PLAY_GetPlayedFrames(port), 0xFFFFFFFFu) << "a call after the close began found the port";
    EXPECT_EQ(KQ_PLAY_OpenStream(port, stream_.bytes.data(), 64, 0), 0) << "opened while its close waits";
    EXPECT_EQ(closed, -1) << "the close did not wait for the calls in flight";
    latch.Release();
    callers.WaitDone();
    closer.join();
    EXPECT_EQ(closed, 1);
    EXPECT_EQ(KQ_PLAY_GetPlayedFrames(port), 0xFFFFFFFFu);
    if (::testing::Test::HasFailure()) break;
  }
}

// A close from inside a call on its own port: it would wait for the call that makes it.
// The close is refused, and the port stays open.
TEST_F(PortUseTest, ACloseFromACallOnThePortIsRefused) {
  const testing::WrittenStream s = testing::SmallRecording(10, 5);
  TempFile f(s.bytes);
  constexpr uint32_t kPort = 5;
  ASSERT_NE(KQ_PLAY_OpenFileA(kPort, f.Path().c_str()), 0);
  static std::atomic<int32_t> inner;
  inner = -1;
  g_testHook = [](TestPoint point, const void* subject) {
    if (point == TestPoint::kPortFound && subject == PortPlayer(kPort) && inner == -1) {
      inner = 0;  // once only
      inner = KQ_PLAY_CloseFile(kPort);
    }
  };
  EXPECT_NE(KQ_PLAY_GetPlayedFrames(kPort), 0xFFFFFFFFu);
  g_testHook = nullptr;
  EXPECT_EQ(inner, 0) << "closed from inside a call on the port";
  EXPECT_NE(PortPlayer(kPort), nullptr);
  EXPECT_EQ(KQ_PLAY_CloseFile(kPort), 1);
}

#if !defined(__SANITIZE_THREAD__)
// A host that forks while one of its threads is in a call on a port and another closes the
// port (the close waits for the call): in the child neither goes on, so the child can open
// that port and close it again at once. Without ThreadSanitizer, which ends a forked child
// that starts threads (the child's first open starts its own monitor).
TEST_F(PortUseTest, AForkedChildCountsNoneOfItsParentsCallsOrCloses) {
  constexpr uint32_t kPort = 9;
  ASSERT_NE(KQ_PLAY_OpenStream(kPort, stream_.bytes.data(), 64, 0), 0);
  PointLatch latch(TestPoint::kPortFound, PortPlayer(kPort), 1);
  std::thread caller([] { KQ_PLAY_GetPlayedFrames(kPort); });
  ASSERT_TRUE(latch.WaitHeld(1));
  std::atomic<int32_t> closed{-1};
  std::thread closer([&] { closed = KQ_PLAY_CloseStream(kPort); });
  while (PortPlayer(kPort) != nullptr) std::this_thread::yield();

  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    g_testHook = nullptr;
    // 1: the port stays taken by the parent's close; 2: the close waits for the parent's call.
    if (KQ_PLAY_OpenStream(kPort, stream_.bytes.data(), 64, 0) == 0) _exit(1);
    std::thread watchdog([] {
      std::this_thread::sleep_for(std::chrono::seconds(30));
      _exit(2);
    });
    watchdog.detach();
    _exit(KQ_PLAY_CloseStream(kPort) == 1 ? 0 : 3);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << "status " << (WIFEXITED(status) ? WEXITSTATUS(status) : -1) << ", signal "
      << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  EXPECT_EQ(closed, -1);
  latch.Release();
  caller.join();
  closer.join();
  EXPECT_EQ(closed, 1);
}
#endif

}  // namespace
}  // namespace kq
