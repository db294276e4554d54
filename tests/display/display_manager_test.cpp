/*
 * Drives the display manager's present thread with a clock moved by hand, and checks when queued
 * pictures are drawn and that each accepted one is released exactly once. The fixture's draw
 * callback notes the current picture and the clock, its release callback counts, and both write to
 * one shared log. A test queues pictures, calls Flush so that the thread has taken them up, then
 * moves the clock with Step and reads the log. Deleting the manager releases what is still on
 * screen or waiting, so final counts are read after that. A separate test covers the results of
 * Create.
 */
#include "display/display_manager.h"

#include <gtest/gtest.h>

#include <map>
#include <mutex>

#include "display/display_test_util.h"
#include "platform/ddraw/ddraw.h"
#include "platform/sync.h"
#include "platform/thread.h"

namespace kq {
namespace {

// What the manager did, as its callbacks saw it.
struct Log {
  // Guards the lists below, which the callbacks fill on the present thread while the test thread
  // copies them through Shown.
  std::mutex mu;
  CDisplayManager* manager = nullptr;
  std::vector<std::pair<const uint8_t*, int64_t>> shown;  // picture and clock at its draw
  std::map<const void*, int> releases;
  int releaseCalls = 0;

  static void KQ_STDCALL Release(void* data, uintptr_t user) {
    auto* log = reinterpret_cast<Log*>(user);
    std::lock_guard lk(log->mu);
    ++log->releases[data];
    ++log->releaseCalls;
  }
  static void KQ_STDCALL Draw(uint32_t, HDC, uintptr_t user) {
    auto* log = reinterpret_cast<Log*>(user);
    PictureDescriptor now;
    // Asked before mu is taken: the callbacks do not call into the manager while holding mu, which
    // keeps the order of the two locks fixed.
    log->manager->GetCurrentPicture(&now);  // the lock is recursive: callbacks may call back
    std::lock_guard lk(log->mu);
    log->shown.emplace_back(now.pData, plat::QueryPerformanceCounter());
  }
};

class Manager : public testing::Test {
 protected:
  plat::TestClock clock;
  test::TestWindow win{8, 8};
  Log log;
  CDisplayManager* m = nullptr;
  // The descriptors point into these bytes, and the manager hands back the same pointers, so the
  // bytes have to stay until it has released its pictures.
  std::vector<std::vector<uint8_t>> pictures;

  void Make(uint32_t flags) {
    DisplayBlock b = test::Region(win);
    b.pfnDrawDC = &Log::Draw;
    b.pDrawDCUser = reinterpret_cast<uintptr_t>(&log);
    ASSERT_EQ(CDisplayManager::Create(flags, &b, &m), DM_OK);
    log.manager = m;
  }
  void SetUp() override {
    // Luma 40, 70, 100, 130 and 160 with neutral chroma: five greys that can be told apart in the
    // window.
    for (int i = 0; i < 5; ++i) pictures.push_back(test::Yuy2Fill(8, 8, uint8_t(40 + 30 * i), 128, 128));
  }
  void TearDown() override { delete m; }
  PictureDescriptor Picture(int i, uint32_t durationMs = 40) {
    PictureDescriptor d = test::Describe(kFourCCYuy2, 8, 8, pictures[i], durationMs);
    d.pfnRelease = &Log::Release;
    d.pReleaseUser = reinterpret_cast<uintptr_t>(&log);
    return d;
  }
  // Pictures queued before must have been taken up by the thread (Flush) first, or
  // their schedule starts after the clock has moved.
  void Step(uint32_t ms) {
    clock.Advance(ms);
    ASSERT_TRUE(m->Flush());
  }
  std::vector<std::pair<const uint8_t*, int64_t>> Shown() {
    std::lock_guard lk(log.mu);
    return log.shown;
  }
  // The clock counts in units of 100 ns, 10000 to the millisecond.
  int64_t Ms(int64_t ticks) const { return ticks / 10000; }
};

TEST_F(Manager, ThreePicturesArePacedFromTheFirstWithoutDrift) {
  Make(DMF_GDI | DMF_NO_PAINT_HOOK);
  const int64_t t0 = clock.Now();
  for (int i = 0; i < 3; ++i) {
    PictureDescriptor p = Picture(i);
    ASSERT_EQ(m->QueuePicture(&p), DM_OK);
  }
  ASSERT_TRUE(m->Flush());
  ASSERT_EQ(Shown().size(), 1u) << "the first is drawn at once";
  Step(39);
  EXPECT_EQ(Shown().size(), 1u);
  // The timer is served 5 ms late; the third is still due at 80, not 85.
  Step(6);
  ASSERT_EQ(Shown().size(), 2u);
  // 45 + 34 = 79, one short of the due time; the next millisecond makes it 80.
  Step(34);
  EXPECT_EQ(Shown().size(), 2u);
  Step(1);
  auto shown = Shown();
  ASSERT_EQ(shown.size(), 3u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(shown[i].first, pictures[i].data());
  EXPECT_EQ(Ms(shown[0].second - t0), 0);
  EXPECT_EQ(Ms(shown[1].second - t0), 45);
  EXPECT_EQ(Ms(shown[2].second - t0), 80);

  // At 120 the third's time runs out with nothing behind it: it stays on screen.
  Step(40);
  EXPECT_EQ(m->QueuedForTest(), 0u);
  PictureDescriptor current;
  m->GetCurrentPicture(&current);
  EXPECT_EQ(current.pData, pictures[2].data());
  {
    std::lock_guard lk(log.mu);
    EXPECT_EQ(log.releaseCalls, 2) << "the picture on screen is not released";
  }
  delete m;
  m = nullptr;
  EXPECT_EQ(log.releaseCalls, 3);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(log.releases[pictures[i].data()], 1) << i;
}

TEST_F(Manager, FourthPictureIsRefusedWithoutCallbacks) {
  Make(DMF_GDI | DMF_NO_PAINT_HOOK);
  for (int i = 0; i < 3; ++i) {
    PictureDescriptor p = Picture(i);
    ASSERT_EQ(m->QueuePicture(&p), DM_OK);
  }
  PictureDescriptor fourth = Picture(3);
  EXPECT_EQ(m->QueuePicture(&fourth), DM_E_QUEUE_FULL);
  PictureDescriptor bad = Picture(4);
  bad.dwDataSize = 1;
  // The queue is still full here, yet the answer is about the picture: its data size, 1 where 8 *
  // 8 * 2 = 128 bytes are needed, is checked before the room in the queue.
  EXPECT_EQ(m->QueuePicture(&bad), DM_E_BAD_PICTURE);
  delete m;
  m = nullptr;
  EXPECT_EQ(log.releaseCalls, 3) << "one on screen and two waiting, each once";
  // A refused picture stays with the caller, so its release callback must not run.
  EXPECT_EQ(log.releases.count(pictures[3].data()), 0u);
}

TEST_F(Manager, DurationsAreClampedToTheScheduleLimits) {
  Make(DMF_GDI | DMF_NO_PAINT_HOOK);
  PictureDescriptor now = Picture(0, 0), late = Picture(1, 200000), last = Picture(2);
  ASSERT_EQ(m->QueuePicture(&now), DM_OK);
  ASSERT_EQ(m->QueuePicture(&late), DM_OK);
  ASSERT_EQ(m->QueuePicture(&last), DM_OK);
  ASSERT_TRUE(m->Flush());
  Step(1);
  EXPECT_EQ(Shown().size(), 2u) << "a duration of 0 is due at once";
  // The zero duration counts as 1 ms, so the third picture is due at 1 + 100000 = 100001. This
  // step brings the clock to 100000, just short of it.
  Step(99999);
  EXPECT_EQ(Shown().size(), 2u);
  Step(1);
  EXPECT_EQ(Shown().size(), 3u) << "200000 ms is scheduled 100000 ms ahead";
}

TEST_F(Manager, PictureQueuedAsTheThreadTimesOutIsShownAndReleasedOnce) {
  Make(DMF_GDI | DMF_NO_PAINT_HOOK);
  PictureDescriptor a = Picture(0), b = Picture(1);
  ASSERT_EQ(m->QueuePicture(&a), DM_OK);
  ASSERT_TRUE(m->Flush());
  Step(40);  // a's time is over, the queue runs dry, a stays on screen
  ASSERT_EQ(m->QueuedForTest(), 0u);
  {
    // While the thread's idle wait times out, b arrives: whichever of the time-out step
    // and the posted request the thread serves first, b is shown once.
    std::lock_guard lk(m->Lock());
    // Holding the manager's lock keeps the thread from finishing its time-out step between the
    // clock's jump and the arrival of b, so that the two really meet.
    clock.Advance(6000);
    ASSERT_EQ(m->QueuePicture(&b), DM_OK);
  }
  ASSERT_TRUE(m->Flush());
  // A stray request for the picture already on screen changes nothing.
  ASSERT_TRUE(plat::PostThreadMessage(m->PresentThreadId(), DMM_PRESENT_NEXT, 0, 0));
  ASSERT_TRUE(m->Flush());
  auto shown = Shown();
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[1].first, pictures[1].data());
  EXPECT_EQ(log.releases[pictures[0].data()], 1);
  EXPECT_EQ(log.releases[pictures[1].data()], 0) << "b is on screen";
  delete m;
  m = nullptr;
  EXPECT_EQ(log.releases[pictures[1].data()], 1);
  EXPECT_EQ(log.releaseCalls, 2);
}

TEST_F(Manager, SyncQueueReturnsAtTheNextTimerStep) {
  Make(DMF_GDI | DMF_NO_PAINT_HOOK | DMF_SYNC_QUEUE);
  plat::Thread producer;
  // Starts at a value other than DM_OK, so the check at the end passes only once the second call
  // has stored its result.
  std::atomic<int32_t> second{1};
  producer.Start([&] {
    PictureDescriptor a = Picture(0), b = Picture(1);
    m->QueuePicture(&a);
    second = m->QueuePicture(&b);
    return 0u;
  });
  // The first call returns at the timer step 40 ms on, the second 40 ms later.
  while (Shown().empty()) plat::SwitchToThread();
  // The wait above makes sure that a is on screen and its schedule has begun; with the clock moved
  // sooner, its 40 ms would start late.
  Step(40);
  while (Shown().size() < 2) plat::SwitchToThread();
  ASSERT_TRUE(m->Flush());
  EXPECT_FALSE(producer.Wait(0)) << "the second call waits for the next timer step";
  Step(40);
  ASSERT_TRUE(producer.Join());
  EXPECT_EQ(second.load(), DM_OK);
}

TEST_F(Manager, ClearedRegionIsSkippedAndOthersStillDrawn) {
  Make(DMF_GDI | DMF_NO_PAINT_HOOK);
  test::TestWindow other(8, 8);
  DisplayBlock b = test::Region(other);
  ASSERT_EQ(m->SetRegion(2, &b), DM_OK);
  ASSERT_EQ(m->SetRegion(0, nullptr), DM_OK);
  EXPECT_EQ(m->SetRegion(4, &b), DM_E_BAD_REGION);
  PictureDescriptor p = Picture(2);
  ASSERT_EQ(m->QueuePicture(&p), DM_OK);
  ASSERT_TRUE(m->Flush());
  // Picture 2 has luma 40 + 30 * 2 = 100 and neutral chroma, so the other window shows that grey
  // while the cleared one keeps its 0.
  EXPECT_EQ(test::PixelAt(other, 3, 3), test::Bgrx(YuvToRgbBt601(100, 128, 128)));
  EXPECT_EQ(test::PixelAt(win, 3, 3), 0u);
}

TEST(ManagerCreate, FlagsAndRegionZero) {
  test::TestWindow win(8, 8);
  DisplayBlock good = test::Region(win), badType = good, noWindow = good;
  badType.dwType = 1;
  noWindow.hWnd = reinterpret_cast<HWND>(0x77);
  // A marker address that is compared but not dereferenced: a failed Create that wrote null or
  // anything else to m would show.
  CDisplayManager* m = reinterpret_cast<CDisplayManager*>(0x1);
  const uint32_t before = CDisplayManager::ManagersAlive();
  // Makes DMF_DDRAW7 alone come up with no renderer, whatever the machine offers. It must be
  // undone before the last Create, which expects renderer 2 to exist.
  plat::DDrawFailForTest(plat::DDrawCall::kCreate, plat::DDERR_NODIRECTDRAWHW);  // a machine without DirectDraw 7
  const struct {
    uint32_t flags;
    const DisplayBlock* block;
    int32_t rc;
  } cases[] = {
      {0x1000, &good, DM_E_NO_RENDERER},
      {0x8, &good, DM_E_NO_RENDERER},  // accepted by the flag test, but makes no
                                       // renderer
      {DMF_DDRAW7, &good, DM_E_NO_RENDERER},
      {DMF_GDI, &badType, DM_E_BAD_BLOCK},
      {DMF_GDI, &noWindow, DM_E_NO_WINDOW},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CDisplayManager::Create(c.flags, c.block, &m), c.rc) << std::hex << c.flags;
    EXPECT_EQ(m, reinterpret_cast<CDisplayManager*>(0x1)) << "out untouched on failure";
  }
  EXPECT_EQ(CDisplayManager::Create(DMF_GDI, &good, nullptr), DM_E_NULL_POINTER);
  EXPECT_EQ(CDisplayManager::ManagersAlive(), before);
  plat::DDrawResetForTest();

  // 15 sets the four lowest flag bits, 0x8 among them, and the null block makes a manager that has
  // no region yet.
  ASSERT_EQ(CDisplayManager::Create(15 | DMF_NO_PAINT_HOOK, nullptr, &m), DM_OK);
  EXPECT_NE(m->RendererForTest(3), nullptr);
  EXPECT_NE(m->RendererForTest(2), nullptr);
  EXPECT_EQ(m->RendererForTest(1) != nullptr, test::HaveHardwareD3D9())
      << "Direct3D 9 where EGL gives OpenGL ES 3 on graphics hardware";
  EXPECT_EQ(CDisplayManager::ManagersAlive(), before + 1);
  delete m;
  EXPECT_EQ(CDisplayManager::ManagersAlive(), before);
}

}  // namespace
}  // namespace kq
