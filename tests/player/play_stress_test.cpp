// 64 ports playing, seeking, stepping and closing at once from 8 host threads, for a
// bounded number of rounds, while the clock runs: every call returns, every port ends
// free, every pulse reference and every picture goes back. KQ_STRESS_ROUNDS=n runs n
// rounds instead of 4: a longer soak without a rebuild.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <random>
#include <thread>
#include <vector>

#include "api/port_table.h"
#include "display/display_manager.h"
#include "kqplay.h"
#include "kqwindow.h"
#include "platform/sync.h"
#include "player/player_streams.h"
#include "player/pulse.h"

namespace kq {
namespace {

constexpr uint32_t kPorts = 64;
constexpr int kThreads = 8;
constexpr int kDefaultRounds = 4;

// The round count: KQ_STRESS_ROUNDS when it is a number from 1 to a million.
int Rounds() {
  const char* v = std::getenv("KQ_STRESS_ROUNDS");
  if (!v || !*v) return kDefaultRounds;
  char* end = nullptr;
  const unsigned long n = std::strtoul(v, &end, 10);
  return *end == '\0' && n >= 1 && n <= 1'000'000 ? static_cast<int>(n) : kDefaultRounds;
}

TEST(PlayStress, PortsPlaySeekAndCloseFromManyThreads) {
  const testing::WrittenStream s = testing::SmallRecording(10, 3);
  testing::TempFile file(s.bytes);
  const int32_t pulsesBefore = SharedPulseRefCount();
  plat::TestClock clock;
  HWND wnd = KQ_WINDOW_CreateMemory(176, 144, 1);
  ASSERT_NE(wnd, nullptr);

  const int rounds = Rounds();
  std::cout << "[ ROUNDS   ] " << rounds << "\n";
  std::atomic<int> running{kThreads}, failedCloses{0}, progress{0};
  auto body = [&](int id) {
    std::mt19937 rng(static_cast<uint32_t>(id));
    for (int round = 0; round < rounds; ++round) {
      // Each thread owns 8 ports; the kinds and the calls differ by thread and round.
      for (uint32_t k = 0; k < kPorts / kThreads; ++k) {
        const uint32_t port = uint32_t(id) * (kPorts / kThreads) + k;
        const bool asFile = (port + uint32_t(round)) % 4 != 0;
        if (asFile ? !KQ_PLAY_OpenFileA(port, file.Path().c_str()) : !KQ_PLAY_OpenStream(port, s.bytes.data(), 64, 0))
          continue;
        if (!asFile) KQ_PLAY_SetStreamOpenMode(port, 2);
        KQ_PLAY_Play(port, wnd);
        if (!asFile) KQ_PLAY_InputData(port, s.bytes.data() + 64, static_cast<uint32_t>(s.bytes.size() - 64), 0);
        for (int c = 0; c < 6; ++c) {
          switch (rng() % 6) {
            case 0:
              KQ_PLAY_Pause(port);
              break;
            case 1:
              KQ_PLAY_OneByOne(port);
              break;
            case 2:
              KQ_PLAY_SetPlayTime(port, rng() % 400);
              break;
            case 3:
              KQ_PLAY_SetCurrentFrameNum(port, rng() % 10);
              break;
            case 4:
              KQ_PLAY_Play(port, nullptr);
              break;
            case 5:
              KQ_PLAY_Stop(port);
              break;
          }
          ++progress;
        }
        if ((asFile ? KQ_PLAY_CloseFile(port) : KQ_PLAY_CloseStream(port)) != 1) ++failedCloses;
        ++progress;
      }
    }
    --running;
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) threads.emplace_back(body, t);
  // The clock runs while the hosts work, a pulse at a time, each step giving the woken
  // threads a moment to settle. However slowly the hosts go, the run ends when they do; only
  // two minutes of real time in which no call returned count as a hang (a hung host thread
  // cannot be joined).
  int calls = progress.load();
  auto lastProgress = std::chrono::steady_clock::now();
  while (running > 0) {
    clock.Advance(5);
    clock.Settle(1);
    if (progress.load() != calls) {
      calls = progress.load();
      lastProgress = std::chrono::steady_clock::now();
    } else if (std::chrono::steady_clock::now() - lastProgress > std::chrono::minutes(2)) {
      std::fprintf(stderr, "no call returned in two minutes: a host thread hangs\n");
      std::abort();
    }
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failedCloses, 0);
  for (uint32_t p = 0; p < kPorts; ++p) EXPECT_EQ(PortPlayer(p), nullptr) << p;
  EXPECT_EQ(SharedPulseRefCount(), pulsesBefore);
  EXPECT_EQ(CDisplayManager::ManagersAlive(), 0u);
  KQ_WINDOW_Destroy(wnd);
}

}  // namespace
}  // namespace kq
