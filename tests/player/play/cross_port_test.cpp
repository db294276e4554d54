// Ports whose callbacks stop, close, seek, step or play each other. Each port's picture
// callback (on its decode thread, with the port's picture lock held) waits until every
// other port's callback has been entered too, then makes its call on the next port: the
// calls meet while every callback runs, on every round. None waits for a thread that waits
// for it: a call that would is refused (0), and every callback ends.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "api/port_table.h"
#include "clock_drive.h"
#include "platform/sync.h"
#include "player/input_source.h"
#include "player/play/play_host.h"
#include "player/player.h"
#include "player/port_waits.h"

namespace kq {
namespace {

using testing::DriveUntil;
using testing::TempFile;

constexpr uint32_t kFirstPort = 41;

enum class Call { kStop, kClose, kSeek, kStep, kPlay };

int32_t MakeCall(Call call, uint32_t port) {
  switch (call) {
    case Call::kStop:
      return KQ_PLAY_Stop(port);
    case Call::kClose:
      return KQ_PLAY_CloseFile(port);
    case Call::kSeek:
      return KQ_PLAY_SetPlayTime(port, 0);
    case Call::kStep:
      return KQ_PLAY_OneByOne(port);
    default:
      return KQ_PLAY_Play(port, nullptr);
  }
}

// One round: which call, on how many ports.
struct Round {
  Call call;
  size_t ports;
  std::atomic<size_t> entered{0};
  plat::Event allIn{true};  // every port's callback has been entered
  std::array<std::atomic<int32_t>, 4> result{};
  std::atomic<size_t> done{0};
};
std::atomic<Round*> g_round{nullptr};

// The first picture of each port in the round: wait for the others' callbacks (a wait of
// the layer, so the clock goes on for the ports still to come), then call on the next port.
void KQ_STDCALL OnPicture(uint32_t, uint8_t*, uint32_t, FrameInfo* info, uintptr_t user, FrameTime*) {
  Round* r = g_round;
  const size_t me = user;
  if (!r || !info || info->dwWidth == 0 || r->result[me] != -1) return;
  r->result[me] = -2;  // entered
  if (++r->entered == r->ports) r->allIn.Set();
  r->allIn.Wait();
  r->result[me] = MakeCall(r->call, kFirstPort + static_cast<uint32_t>((me + 1) % r->ports));
  ++r->done;
}

struct CrossCase {
  const char* what;
  Call call;
  size_t ports;
  // Calls refused: each call that waits for the next port's threads waits in a circle, and
  // exactly one of the circle is refused. A step waits for nothing: it is refused only when
  // it happens to be made while the other one is being made.
  int refusedAtLeast, refusedAtMost;
};

void PrintTo(const CrossCase& c, std::ostream* os) { *os << c.what; }

class CrossPort : public ::testing::TestWithParam<CrossCase> {
 protected:
  void TearDown() override {
    g_round = nullptr;
    for (size_t i = 0; i < 4; ++i) KQ_PLAY_CloseFile(kFirstPort + static_cast<uint32_t>(i));
    for (HWND w : wnds_) KQ_WINDOW_Destroy(w);
  }
  plat::TestClock clock_;
  std::vector<HWND> wnds_;
};

TEST_P(CrossPort, CallbacksCallingEachOthersPortsAllEnd) {
  const CrossCase& c = GetParam();
  TempFile f(testing::SmallRecording(40, 10).bytes);
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    Round r;
    r.call = c.call;
    r.ports = c.ports;
    for (auto& v : r.result) v = -1;
    for (size_t i = 0; i < c.ports; ++i) {
      const uint32_t port = kFirstPort + static_cast<uint32_t>(i);
      KQ_PLAY_CloseFile(port);
      ASSERT_NE(KQ_PLAY_OpenFileA(port, f.Path().c_str()), 0);
      ASSERT_EQ(KQ_PLAY_SetDecCallBackEx(port, &OnPicture, i, 0, KQ_DATATYPE_YUY2), 1);
    }
    for (size_t i = 0; i < c.ports; ++i)
      ASSERT_TRUE(DriveUntil(clock_, [&] { return PortPlayer(kFirstPort + i)->pInputFile->Index().Complete(); }));
    g_round = &r;
    for (size_t i = 0; i < c.ports; ++i) {
      wnds_.push_back(KQ_WINDOW_CreateMemory(176, 144, 1));
      ASSERT_EQ(KQ_PLAY_Play(kFirstPort + static_cast<uint32_t>(i), wnds_.back()), 1);
    }
    const bool ended = DriveUntil(
        clock_, [&] { return r.done == c.ports; }, 20000);
    g_round = nullptr;
    ASSERT_TRUE(ended) << r.entered << " callbacks entered, " << r.done << " ended";
    int refused = 0;
    for (size_t i = 0; i < c.ports; ++i) {
      EXPECT_TRUE(r.result[i] == 0 || r.result[i] == 1) << i << ": " << r.result[i];
      refused += r.result[i] == 0 ? 1 : 0;
    }
    EXPECT_GE(refused, c.refusedAtLeast);
    EXPECT_LE(refused, c.refusedAtMost);
    // Nothing is left waiting, and the host's own closes end.
    for (size_t i = 0; i < c.ports; ++i) KQ_PLAY_CloseFile(kFirstPort + static_cast<uint32_t>(i));
    EXPECT_EQ(CrossPortWait::Registered(), 0u);
    for (HWND w : wnds_) KQ_WINDOW_Destroy(w);
    wnds_.clear();
  }
}

INSTANTIATE_TEST_SUITE_P(Waits, CrossPort,
                         ::testing::Values(CrossCase{"two_stop_each_other", Call::kStop, 2, 1, 1},
                                           CrossCase{"two_close_each_other", Call::kClose, 2, 1, 1},
                                           CrossCase{"two_seek_each_other", Call::kSeek, 2, 1, 1},
                                           CrossCase{"two_play_each_other", Call::kPlay, 2, 1, 1},
                                           CrossCase{"two_step_each_other", Call::kStep, 2, 0, 1},
                                           CrossCase{"three_stop_in_a_ring", Call::kStop, 3, 1, 1},
                                           CrossCase{"four_close_in_a_ring", Call::kClose, 4, 1, 1}),
                         [](const ::testing::TestParamInfo<CrossCase>& i) { return std::string(i.param.what); });

}  // namespace
}  // namespace kq
