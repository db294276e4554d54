// Many threads opening and closing the same ports at once, on files and on stream
// headers: a port is never claimed twice, every close of the wrong kind fails, and at the
// end every port is free and every pulse reference given back.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "api/port_table.h"
#include "kqplay.h"
#include "player/player.h"
#include "player/player_streams.h"
#include "player/pulse.h"

namespace kq {
namespace {

constexpr uint32_t kPorts = 64;
constexpr int kThreads = 8;
constexpr int kRounds = 40;

TEST(PortStress, ConcurrentOpensAndClosesOnFilesAndStreams) {
  mux::ChunkStreamOptions o;
  o.frames = 2;
  const testing::WrittenStream s = testing::WriteStream(o);
  testing::TempFile file(s.bytes);
  const std::wstring path = file.WidePath();
  const int32_t pulsesBefore = SharedPulseRefCount();

  std::atomic<int> owner[kPorts];
  for (auto& a : owner) a = -1;
  std::atomic<int> doubleClaims{0}, wrongCloses{0}, lostCloses{0}, opens{0};

  auto body = [&](int id) {
    struct Held {
      uint32_t port;
      bool file;
    };
    std::vector<Held> mine;
    auto claim = [&](uint32_t port, bool isFile) {
      ++opens;
      int expected = -1;
      if (!owner[port].compare_exchange_strong(expected, id)) ++doubleClaims;
      mine.push_back({port, isFile});
    };
    for (int round = 0; round < kRounds; ++round) {
      // Every thread goes for every port, from a different starting point.
      for (uint32_t i = 0; i < kPorts; ++i) {
        const uint32_t port = (i + uint32_t(id) * 8) % kPorts;
        const bool asFile = (port + uint32_t(round)) % 2 == 0;
        const int32_t r =
            asFile ? KQ_PLAY_OpenFileW(port, path.c_str()) : KQ_PLAY_OpenStream(port, s.bytes.data(), 64, 0);
        if (r) claim(port, asFile);
      }
      // And OpenStreamEx, which hunts for the lowest free port itself.
      for (int k = 0; k < 2; ++k) {
        const int32_t port = KQ_PLAY_OpenStreamEx(s.bytes.data(), 64, 0);
        if (port < 0) continue;
        if (uint32_t(port) < kPorts) {
          claim(uint32_t(port), false);
        } else {
          ++opens;
          if (KQ_PLAY_CloseStream(uint32_t(port)) != 1) ++lostCloses;
        }
      }
      // Only the owner closes a port: the wrong close first, which must leave it open.
      for (const Held& h : mine) {
        if ((h.file ? KQ_PLAY_CloseStream(h.port) : KQ_PLAY_CloseFile(h.port)) != 0 || !PortPlayer(h.port))
          ++wrongCloses;
        owner[h.port] = -1;
        if ((h.file ? KQ_PLAY_CloseFile(h.port) : KQ_PLAY_CloseStream(h.port)) != 1) ++lostCloses;
      }
      mine.clear();
    }
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) threads.emplace_back(body, t);
  for (auto& t : threads) t.join();

  EXPECT_EQ(doubleClaims.load(), 0) << "two threads claimed one port";
  EXPECT_EQ(lostCloses.load(), 0);
  EXPECT_EQ(wrongCloses.load(), 0);
  EXPECT_GT(opens.load(), int(kPorts));
  for (uint32_t p = 0; p < kMaxPorts; ++p) EXPECT_EQ(PortPlayer(p), nullptr) << p;
  EXPECT_EQ(SharedPulseRefCount(), pulsesBefore);
}

}  // namespace
}  // namespace kq
