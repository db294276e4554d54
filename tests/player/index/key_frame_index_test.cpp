#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <thread>
#include <vector>

#include "platform/debug_output.h"
#include "platform/window/window.h"
#include "player/index/index_recording.h"
#include "player/index/indexed_file.h"
#include "player/key_frame_index.h"

namespace kq {
namespace {

using test::ChunkKind;
using test::IndexChunk;
using test::IndexRecording;

bool SameEntries(const KeyFrameIndexEntry* got, uint32_t count, const std::vector<KeyFrameIndexEntry>& want) {
  if (count != want.size()) return false;
  for (uint32_t i = 0; i < count; ++i) {
    if (got[i].qwFilePos != want[i].qwFilePos || got[i].dwFrameNo != want[i].dwFrameNo ||
        got[i].dwTimeStamp != want[i].dwTimeStamp) {
      return false;
    }
  }
  return true;
}

// Every 1178 message waiting for the window, as (wParam, lParam).
std::vector<std::pair<uintptr_t, intptr_t>> CompleteMessages(HWND wnd) {
  std::vector<std::pair<uintptr_t, intptr_t>> v;
  plat::Msg m;
  while (plat::PeekWindowMessage(wnd, &m, true)) {
    if (m.message == kIndexCompleteMessage) v.emplace_back(m.wParam, m.lParam);
  }
  return v;
}

struct CallCount {
  std::atomic<int> calls{0};
  std::atomic<uint32_t> key{0};
  static void KQ_STDCALL Count(uint32_t key, uintptr_t user) {
    auto* self = reinterpret_cast<CallCount*>(user);
    self->key = key;
    ++self->calls;
  }
  uintptr_t User() { return reinterpret_cast<uintptr_t>(this); }
};

// A scan taken a step at a time, as the index thread takes one per pulse.
class ScanByHand : public ::testing::Test {
 protected:
  // A scan not begun yet.
  void Prepare(const IndexRecording& r, uint32_t streamType = 6) {
    file_ = std::make_unique<test::TempRecording>(r.bytes);
    ASSERT_TRUE(recording_.Open(file_->Path()));
    scan_ = std::make_unique<CIndexScan>(recording_, recording_.Size(), streamType, stop_, index_);
  }
  void Open(const IndexRecording& r) {
    Prepare(r);
    ASSERT_TRUE(scan_->Begin());
  }
  // Steps to the end; the offsets after each step.
  std::vector<uint64_t> Run() {
    std::vector<uint64_t> offsets;
    IndexStep s;
    do {
      s = scan_->Step();
      offsets.push_back(scan_->Offset());
    } while (s == IndexStep::kMore);
    last_ = s;
    return offsets;
  }

  std::unique_ptr<test::TempRecording> file_;
  plat::RecordingFile recording_;
  plat::Event stop_{true};
  CKeyFrameIndex index_;
  std::unique_ptr<CIndexScan> scan_;
  IndexStep last_ = IndexStep::kMore;
};

TEST_F(ScanByHand, OneViewOfAtMostOneMegabytePerStepAndEveryKeyFrame) {
  // About 2.5 MB of 4 KB chunks, ending in a key frame: the parsers release the file's last
  // chunk only at the end of the data.
  auto chunks = test::Groups(7, 1000, 620, 25, 4096);
  chunks.push_back({ChunkKind::kAudio, 0, 25900, 320});
  chunks.push_back({ChunkKind::kKey, 627, 26000, 4096});
  const IndexRecording r = test::WriteIndexRecording(chunks);
  ASSERT_GT(r.bytes.size(), 2 * kIndexViewSize + kIndexViewSize / 4);
  ASSERT_LT(r.bytes.size(), 3 * kIndexViewSize);
  Open(r);

  EXPECT_EQ(Run(), (std::vector<uint64_t>{kIndexViewSize, 2 * kIndexViewSize, r.bytes.size()}));
  EXPECT_EQ(last_, IndexStep::kComplete);
  scan_->Finish(true);
  ASSERT_TRUE(index_.Complete());
  EXPECT_TRUE(SameEntries(index_.Entries(), index_.Count(), r.keys));
  EXPECT_EQ(index_.FirstKeyFrame().dwFrameNo, 7u);
  EXPECT_EQ(index_.FirstKeyFrame().dwTimeStamp, 1000u);
  EXPECT_EQ(index_.FirstKeyFrame().pBuffer, nullptr);  // the frame itself went back
  EXPECT_EQ(index_.LastFrame().dwFrameNo, 627u);
  EXPECT_EQ(index_.LastFrame().dwTimeStamp, 26000u);
}

TEST_F(ScanByHand, TableGrowsPast1024KeyFrames) {
  std::vector<IndexChunk> chunks;
  for (uint32_t i = 0; i < 1500; ++i) chunks.push_back({ChunkKind::kKey, i, i * 40, 16});
  const IndexRecording r = test::WriteIndexRecording(chunks);
  Open(r);
  Run();
  scan_->Finish(true);
  ASSERT_TRUE(index_.Complete());
  EXPECT_TRUE(SameEntries(index_.Entries(), index_.Count(), r.keys));
}

TEST_F(ScanByHand, StoppedScanIsNeverCompleteNorAnnounced) {
  const IndexRecording r = test::WriteIndexRecording(test::Groups(0, 0, 600, 10, 4096));
  Open(r);
  CallCount cb;
  const HWND wnd = plat::CreateMemoryWindow(16, 16, false);
  index_.SetInfoCallBack(&CallCount::Count, cb.User(), 3, nullptr, nullptr);
  index_.SetMsgWnd(wnd, 3);
  ASSERT_EQ(scan_->Step(), IndexStep::kMore);
  stop_.Set();
  EXPECT_EQ(scan_->Step(), IndexStep::kStopped);
  scan_->Finish(false);
  EXPECT_FALSE(index_.Complete());
  EXPECT_GT(index_.Count(), 0u);  // the count is stored however the scan ended
  EXPECT_EQ(cb.calls, 0);
  EXPECT_TRUE(CompleteMessages(wnd).empty());
  plat::DestroyWindow(wnd);
}

TEST_F(ScanByHand, FileWithoutKeyFramesCompletesEmpty) {
  std::vector<IndexChunk> chunks;
  for (uint32_t i = 0; i < 50; ++i) chunks.push_back({ChunkKind::kPredicted, i + 1, i * 40});
  Open(test::WriteIndexRecording(chunks));
  Run();
  scan_->Finish(true);
  EXPECT_TRUE(index_.Complete());
  EXPECT_EQ(index_.Count(), 0u);
  EXPECT_EQ(index_.FirstFrameNo(), 0u);
  EXPECT_EQ(index_.LastFrame().dwFrameNo, 50u);
}

// Who registered when: the scan announces to what is registered when it completes, a
// setter after completion announces at once, and each registration hears it once.
TEST_F(ScanByHand, CompletionAnnouncedOncePerRegistration) {
  Open(test::WriteIndexRecording(test::Groups(0, 0, 30, 10)));
  const HWND wnd = plat::CreateMemoryWindow(16, 16, false);
  CallCount cb;
  index_.SetMsgWnd(wnd, 0x51);
  index_.SetInfoCallBack(&CallCount::Count, cb.User(), 0x52, nullptr, nullptr);
  EXPECT_EQ(cb.calls, 0);
  EXPECT_TRUE(CompleteMessages(wnd).empty());

  Run();
  scan_->Finish(true);
  EXPECT_EQ(cb.calls, 1);
  EXPECT_EQ(cb.key, 0x52u);  // the key of the latest setting
  const std::vector<std::pair<uintptr_t, intptr_t>> once{{1, 0x52}};
  EXPECT_EQ(CompleteMessages(wnd), once);

  // Registered after completion: at once, on this thread.
  CallCount late;
  index_.SetInfoCallBack(&CallCount::Count, late.User(), 0x53, nullptr, nullptr);
  EXPECT_EQ(late.calls, 1);
  EXPECT_EQ(late.key, 0x53u);
  index_.SetMsgWnd(wnd, 0x54);
  const std::vector<std::pair<uintptr_t, intptr_t>> atOnce{{1, 0x54}};
  EXPECT_EQ(CompleteMessages(wnd), atOnce);
  index_.SetMsgWnd(nullptr, 0x55);
  index_.SetInfoCallBack(nullptr, 0, 0x55, nullptr, nullptr);
  EXPECT_EQ(cb.calls + late.calls, 2);
  EXPECT_EQ(cb.calls, 1);
  plat::DestroyWindow(wnd);
}

// The wrapper the registering side gave makes every call, the scan's and the setter's.
TEST_F(ScanByHand, CallsGoThroughTheRegisteredWrapper) {
  Open(test::WriteIndexRecording(test::Groups(0, 0, 10, 5)));
  struct Wrapped {
    int calls = 0;
    static void Wrap(void* context, IndexInfoCallBack fn, uint32_t key, uintptr_t user) {
      ++static_cast<Wrapped*>(context)->calls;
      fn(key, user);
    }
  } wrapped;
  CallCount cb;
  index_.SetInfoCallBack(&CallCount::Count, cb.User(), 1, &Wrapped::Wrap, &wrapped);
  Run();
  scan_->Finish(true);
  index_.SetInfoCallBack(&CallCount::Count, cb.User(), 1, &Wrapped::Wrap, &wrapped);
  EXPECT_EQ(wrapped.calls, 2);
  EXPECT_EQ(cb.calls, 2);
}

// The host registers on its thread while the scan completes on another: whichever comes
// first, the callback runs exactly once and one message is posted.
TEST(IndexAnnouncement, RegisteringWhileTheScanCompletesAnnouncesExactlyOnce) {
  const HWND wnd = plat::CreateMemoryWindow(16, 16, false);
  for (int round = 0; round < 300; ++round) {
    CKeyFrameIndex index;
    ASSERT_TRUE(index.BeginTable());
    CallCount cb;
    std::barrier start(2);
    std::thread scanner([&] {
      start.arrive_and_wait();
      index.EndScan(true);
    });
    start.arrive_and_wait();
    index.SetMsgWnd(wnd, 9);
    index.SetInfoCallBack(&CallCount::Count, cb.User(), 9, nullptr, nullptr);
    scanner.join();
    ASSERT_EQ(cb.calls, 1) << "round " << round;
    ASSERT_EQ(CompleteMessages(wnd).size(), 1u) << "round " << round;
  }
  plat::DestroyWindow(wnd);
}

// The index thread over a real file source, paced by the process's pulse.
TEST(IndexThread, OpenedFileIsIndexedInTheBackground) {
  IndexRecording r = test::WriteIndexRecording(test::Groups(40, 500, 900, 25, 3000));
  test::IndexedFile f(r.bytes);
  const CKeyFrameIndex& index = f.Input().Index();
  ASSERT_TRUE(index.Complete());
  EXPECT_TRUE(SameEntries(index.Entries(), index.Count(), r.keys));
  EXPECT_EQ(index.LastFrame().dwFrameNo, 40u + 899u);
}

// The thread's own pacing when the process has no pulse.
TEST_F(ScanByHand, WithoutAPulseTheThreadStillScans) {
  const IndexRecording r = test::WriteIndexRecording(test::Groups(0, 0, 700, 25, 4096));
  Prepare(r);
  EXPECT_EQ(IndexThreadMain(*scan_, nullptr, stop_), 1u);
  EXPECT_TRUE(index_.Complete());
  EXPECT_TRUE(SameEntries(index_.Entries(), index_.Count(), r.keys));
}

TEST_F(ScanByHand, NothingToScanWithoutADemultiplexer) {
  Prepare(test::WriteIndexRecording(test::Groups(0, 0, 10, 5)), 0xBAD);
  EXPECT_EQ(IndexThreadMain(*scan_, nullptr, stop_), 0u);
  EXPECT_FALSE(index_.Complete());
}

// With the clock held still no pulse comes: closing the file must still end the scan,
// and nothing is announced for an index that never completed.
TEST(IndexThread, ClosingMidScanEndsTheThreadSilently) {
  plat::TestClock clock;
  const IndexRecording r = test::WriteIndexRecording(test::Groups(0, 0, 1000, 25, 4096));
  test::TempRecording file(r.bytes);
  CallCount cb;
  const HWND wnd = plat::CreateMemoryWindow(16, 16, false);
  {
    CInputFile input;
    ASSERT_EQ(input.InputFileOpenPrefixed(file.Path().c_str(), nullptr), 1);
    input.Index().SetInfoCallBack(&CallCount::Count, cb.User(), 1, nullptr, nullptr);
    input.Index().SetMsgWnd(wnd, 1);
    clock.Advance(5);
    EXPECT_FALSE(input.Index().Complete());
  }
  EXPECT_EQ(cb.calls, 0);
  EXPECT_TRUE(CompleteMessages(wnd).empty());
  plat::DestroyWindow(wnd);
}

TEST(IndexThread, SwitchedOffForFilesOpenedLater) {
  const IndexRecording r = test::WriteIndexRecording(test::Groups(0, 0, 10, 5));
  test::IndexedFile f(r.bytes, /*build=*/false);
  EXPECT_FALSE(f.Input().Index().Complete());
  EXPECT_EQ(f.Input().Index().Count(), 0u);
}

}  // namespace
}  // namespace kq
