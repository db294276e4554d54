// The index exports as a host uses them: a file port opened by path, its index announced
// and queried through the exported functions.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <mutex>
#include <vector>

#include "api/port_table.h"
#include "kqplay.h"
#include "platform/thread.h"
#include "platform/window/window.h"
#include "player/index/index_recording.h"
#include "player/player.h"

namespace kq {
namespace {

struct Announced {
  std::atomic<int> calls{0};
  std::atomic<uint32_t> thread{0};
  plat::Event done{true};
  uint32_t port = 0;
  std::atomic<int32_t> closeInside{-2};
  bool tryClose = false;
  static void KQ_STDCALL Call(uint32_t, uintptr_t user) {
    auto* self = reinterpret_cast<Announced*>(user);
    self->thread = plat::CurrentThreadId();
    if (self->tryClose) self->closeInside = KQ_PLAY_CloseFile(self->port);
    ++self->calls;
    self->done.Set();
  }
  uintptr_t User() { return reinterpret_cast<uintptr_t>(this); }
};

size_t CompleteMessages(HWND wnd, intptr_t key) {
  size_t n = 0;
  plat::Msg m;
  while (plat::PeekWindowMessage(wnd, &m, true)) {
    if (m.message == KQ_INDEX_COMPLETE_MESSAGE && m.wParam == 1 && m.lParam == key) ++n;
  }
  return n;
}

class IndexPort : public ::testing::Test {
 protected:
  static constexpr uint32_t kPort = 211;
  IndexPort() : file_(test::MeasuredRecording(2000)) {}
  void TearDown() override {
    if (PortPlayer(kPort)) KQ_PLAY_CloseFile(kPort);
  }
  bool Open() { return KQ_PLAY_OpenFileA(kPort, file_.Path().c_str()) != 0; }
  // Registers at once after the open, racing the scan, and waits for the announcement.
  void OpenAndWaitForIndex(Announced& a) {
    ASSERT_TRUE(Open());
    ASSERT_EQ(KQ_PLAY_SetIndexInfoCallBack(kPort, &Announced::Call, a.User()), 1);
    ASSERT_TRUE(a.done.Wait());
  }
  void ShowPicture(uint32_t frameNo, uint32_t timeStamp) {
    CPlayer* p = PortPlayer(kPort);
    std::lock_guard l(p->csPictures);
    DecodedPicture pic{};
    pic.dwFrameNo = frameNo;
    pic.dwTimeStamp = timeStamp;
    p->SetCurPicture(pic);
  }

  test::TempRecording file_;
};

TEST(IndexExports, PortThatIsNotOpen) {
  for (const uint32_t port : {5u, 4096u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(port);
    EXPECT_EQ(KQ_PLAY_GetFileTime(port), 0xFFFFFFFFu);
    EXPECT_EQ(KQ_PLAY_GetFileTimeMilliSec(port), 0xFFFFFFFFu);
    EXPECT_EQ(KQ_PLAY_GetFileTotalFrames(port), 0xFFFFFFFFu);
    EXPECT_EQ(KQ_PLAY_GetPlayedFrames(port), 0xFFFFFFFFu);
    EXPECT_EQ(KQ_PLAY_GetPlayedFrameNum(port), 0xFFFFFFFFu);
    EXPECT_EQ(KQ_PLAY_GetCurrFrameNum(port), 0xFFFFFFFFu);
    EXPECT_EQ(KQ_PLAY_GetCurrentFrameNum(port), 0u);
    EXPECT_EQ(KQ_PLAY_GetPlayPos(port), -1.0f);
    EXPECT_EQ(KQ_PLAY_GetPlayTime(port), 0u);
    KeyFrameIndexEntry e{};
    EXPECT_EQ(KQ_PLAY_GetKeyFramePos(port, 0, 2, &e), 0);
    EXPECT_EQ(KQ_PLAY_GetPriorKeyFramePos(port, 0, 2, &e), 0);
    EXPECT_EQ(KQ_PLAY_GetNextKeyFramePos(port, 0, 2, &e), 0);
    uint32_t size = 0;
    EXPECT_EQ(KQ_PLAY_GetIndexInfo(port, nullptr, &size), 0);
    EXPECT_EQ(KQ_PLAY_SetIndexInfoCallBack(port, &Announced::Call, 0), 0);
    EXPECT_EQ(KQ_PLAY_SetMsgWnd(port, nullptr), 0);
  }
}

TEST_F(IndexPort, CompleteIndexAnswersThroughThePort) {
  Announced a;
  OpenAndWaitForIndex(a);
  EXPECT_EQ(KQ_PLAY_GetFileTotalFrames(kPort), 300u);
  EXPECT_EQ(KQ_PLAY_GetFileTime(kPort), 60u);
  EXPECT_EQ(KQ_PLAY_GetFileTimeMilliSec(kPort), 60999u);
  KeyFrameIndexEntry e{}, next{};
  ASSERT_EQ(KQ_PLAY_GetKeyFramePos(kPort, 2500, 2, &e), 1);
  EXPECT_EQ(e.dwFrameNo, 150u);
  ASSERT_EQ(KQ_PLAY_GetPriorKeyFramePos(kPort, 60, 1, &e), 1);
  EXPECT_EQ(e.dwTimeStamp, 7000u);
  ASSERT_EQ(KQ_PLAY_GetNextKeyFramePos(kPort, 60, 1, &next), 1);
  EXPECT_EQ(next.dwFrameNo, 200u);
  EXPECT_GT(next.qwFilePos, e.qwFilePos);
  EXPECT_EQ(KQ_PLAY_GetKeyFramePos(kPort, 0, 3, &e), 0);
  uint32_t size = 0;
  ASSERT_EQ(KQ_PLAY_GetIndexInfo(kPort, nullptr, &size), 1);
  ASSERT_EQ(size, 48u);
  KeyFrameIndexEntry table[3];
  ASSERT_EQ(KQ_PLAY_GetIndexInfo(kPort, reinterpret_cast<uint8_t*>(table), &size), 1);
  EXPECT_EQ(table[0].dwFrameNo, 100u);
  EXPECT_EQ(table[2].dwTimeStamp, 9000u);

  // Nothing on screen yet, then frame 150 at 7000 ms.
  EXPECT_EQ(KQ_PLAY_GetPlayPos(kPort), 0.0f);
  EXPECT_EQ(KQ_PLAY_GetPlayedFrames(kPort), 0u);
  ShowPicture(150, 7000);
  EXPECT_EQ(KQ_PLAY_GetCurrFrameNum(kPort), 150u);
  EXPECT_EQ(KQ_PLAY_GetCurrentFrameNum(kPort), 150u);
  EXPECT_EQ(KQ_PLAY_GetPlayedFrames(kPort), 51u);
  EXPECT_EQ(KQ_PLAY_GetPlayedFrameNum(kPort), 51u);
  EXPECT_EQ(KQ_PLAY_GetPlayTime(kPort), 2000u);
  EXPECT_NEAR(KQ_PLAY_GetPlayPos(kPort), 2000.0 / 60999.0, 1e-5);
}

// However the host's registrations fall against the end of the scan, each one hears of
// the completion exactly once: from the index thread or at once from the setter.
TEST_F(IndexPort, AnnouncedExactlyOncePerRegistration) {
  const HWND wnd = plat::CreateMemoryWindow(16, 16, false);
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    Announced a;
    ASSERT_TRUE(Open());
    ASSERT_EQ(KQ_PLAY_SetMsgWnd(kPort, wnd), 1);
    ASSERT_EQ(KQ_PLAY_SetIndexInfoCallBack(kPort, &Announced::Call, a.User()), 1);
    ASSERT_TRUE(a.done.Wait());
    ASSERT_EQ(KQ_PLAY_CloseFile(kPort), 1);
    EXPECT_EQ(a.calls, 1);
    EXPECT_EQ(CompleteMessages(wnd, 0), 1u);
  }
  plat::DestroyWindow(wnd);
}

TEST_F(IndexPort, RegisteredAfterCompletionCalledAtOnceOnTheCallersThread) {
  Announced first;
  OpenAndWaitForIndex(first);
  Announced late;
  ASSERT_EQ(KQ_PLAY_SetIndexInfoCallBack(kPort, &Announced::Call, late.User()), 1);
  EXPECT_EQ(late.calls, 1);
  EXPECT_EQ(late.thread, plat::CurrentThreadId());
  const HWND wnd = plat::CreateMemoryWindow(16, 16, false);
  ASSERT_EQ(KQ_PLAY_SetMsgWnd(kPort, wnd), 1);
  EXPECT_EQ(CompleteMessages(wnd, 0), 1u);
  EXPECT_EQ(first.calls, 1);
  plat::DestroyWindow(wnd);
}

// Closing the port from inside the index callback would wait for the very thread that
// makes the call: it is refused, and the port closes normally afterwards.
TEST_F(IndexPort, PortCannotBeClosedFromInsideTheIndexCallback) {
  Announced a;
  a.port = kPort;
  a.tryClose = true;
  OpenAndWaitForIndex(a);
  EXPECT_EQ(a.closeInside, 0);
  EXPECT_NE(PortPlayer(kPort), nullptr);
  EXPECT_EQ(KQ_PLAY_CloseFile(kPort), 1);
}

TEST_F(IndexPort, IndexSwitchedOff) {
  KQ_PLAY_EnableIndexThread(0);
  const bool opened = Open();
  KQ_PLAY_EnableIndexThread(1);
  ASSERT_TRUE(opened);
  Announced a;
  EXPECT_EQ(KQ_PLAY_SetIndexInfoCallBack(kPort, &Announced::Call, a.User()), 1);
  EXPECT_EQ(KQ_PLAY_GetFileTotalFrames(kPort), 0u);
  EXPECT_EQ(KQ_PLAY_GetFileTime(kPort), 0u);
  uint32_t size = 0;
  EXPECT_EQ(KQ_PLAY_GetIndexInfo(kPort, nullptr, &size), 0);
  ShowPicture(120, 5800);
  EXPECT_EQ(KQ_PLAY_GetPlayPos(kPort), 0.0f);       // the read position is still at the start
  EXPECT_EQ(KQ_PLAY_GetPlayedFrames(kPort), 121u);  // no first key frame to count from
  ASSERT_EQ(KQ_PLAY_CloseFile(kPort), 1);
  EXPECT_EQ(a.calls, 0);
}

TEST(IndexExports, StreamPortHasNoIndex) {
  constexpr uint32_t kPort = 212;
  const std::vector<uint8_t> header = mux::ChunkStreamHeader(6);
  ASSERT_NE(KQ_PLAY_OpenStream(kPort, header.data(), static_cast<uint32_t>(header.size()), 0), 0);
  Announced a;
  EXPECT_EQ(KQ_PLAY_SetIndexInfoCallBack(kPort, &Announced::Call, a.User()), 0);
  EXPECT_EQ(KQ_PLAY_SetMsgWnd(kPort, nullptr), 0);
  EXPECT_EQ(KQ_PLAY_GetFileTotalFrames(kPort), 0u);
  EXPECT_EQ(KQ_PLAY_GetFileTimeMilliSec(kPort), 0u);
  EXPECT_EQ(KQ_PLAY_GetPlayPos(kPort), 0.0f);
  EXPECT_EQ(KQ_PLAY_GetPlayTime(kPort), 0u);
  PortPlayer(kPort)->dwDecodedFrames = 7;
  EXPECT_EQ(KQ_PLAY_GetPlayedFrames(kPort), 7u);
  EXPECT_EQ(KQ_PLAY_CloseStream(kPort), 1);
  EXPECT_EQ(a.calls, 0);
}

}  // namespace
}  // namespace kq
