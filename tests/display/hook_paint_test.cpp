/*
 * Checks that a paint message removed from a window's queue, or sent to the window, makes the
 * managers showing that window draw again. A test shows windows in regions, queues a picture,
 * empties the message queue and notes the draw counts; only then does it invalidate and compare.
 * HookPaint() is shared by the tests and keeps its thread records between them, so its list sizes
 * are compared with values taken at the start of a test.
 */
#include "display/hook_paint.h"

#include <gtest/gtest.h>

#include <atomic>

#include "display/display_manager.h"
#include "display/display_test_util.h"

namespace kq {
namespace {

// Counts the draws of each region of one manager.
struct Draws {
  // Atomic, so that a draw made on another thread can be counted while the test reads.
  std::atomic<int> region[4] = {0, 0, 0, 0};
  static void KQ_STDCALL Draw(uint32_t r, HDC, uintptr_t user) { ++reinterpret_cast<Draws*>(user)->region[r]; }
};

// Owns one manager together with the counter and the picture bytes it is given pointers to. The
// destructor deletes the manager before those members go, and the object must stay at one address,
// as Show hands out the address of draws.
struct ShownManager {
  CDisplayManager* m = nullptr;
  Draws draws;
  std::vector<uint8_t> bytes = test::Yuy2Fill(8, 8, 120, 128, 128);

  // EXPECT and not ASSERT, because a fatal assertion returns and a constructor cannot.
  explicit ShownManager(uint32_t flags = DMF_GDI) { EXPECT_EQ(CDisplayManager::Create(flags, nullptr, &m), DM_OK); }
  ~ShownManager() { delete m; }
  void Show(uint32_t region, HWND hwnd) {
    DisplayBlock b = test::Region(hwnd);
    b.pfnDrawDC = &Draws::Draw;
    b.pDrawDCUser = reinterpret_cast<uintptr_t>(&draws);
    ASSERT_EQ(m->SetRegion(region, &b), DM_OK);
  }
  void Queue() {
    // 100000 ms, far longer than a test runs.
    PictureDescriptor p = test::Describe(kFourCCYuy2, 8, 8, bytes, 100000);
    ASSERT_EQ(m->QueuePicture(&p), DM_OK);
    ASSERT_TRUE(m->Flush());
  }
  int Count(uint32_t r) {
    // Waits for draws under way, so that the count read next includes them.
    EXPECT_TRUE(m->Flush());
    return draws.region[r].load();
  }
};

// Takes every message of the window, as a host's loop would.
void Drain(HWND hwnd) {
  plat::Msg msg;
  while (plat::PeekWindowMessage(hwnd, &msg, true)) {
  }
}

TEST(HookPaint, PaintRedrawsEveryRegionShowingTheWindow) {
  test::TestWindow shared(8, 8), other(8, 8);
  ShownManager a, b;
  a.Show(0, shared);
  b.Show(2, shared);
  b.Show(1, other);
  a.Queue();
  b.Queue();
  Drain(shared);
  Drain(other);
  // Taken after draining, so paints left from creating and showing the windows are already
  // counted.
  const int a0 = a.Count(0), b2 = b.Count(2), b1 = b.Count(1);

  plat::InvalidateRect(shared, nullptr, false);
  plat::InvalidateRect(shared, nullptr, false);  // one paint waits at a time
  Drain(shared);
  EXPECT_EQ(a.Count(0), a0 + 1);
  EXPECT_EQ(b.Count(2), b2 + 1);
  EXPECT_EQ(b.Count(1), b1) << "the other window was not painted";
}

TEST(HookPaint, OnlyRemovedOrSentPaintsCount) {
  test::TestWindow win(8, 8);
  ShownManager a;
  a.Show(0, win);
  a.Queue();
  Drain(win);
  const int before = a.Count(0);
  plat::InvalidateRect(win, nullptr, false);
  plat::Msg msg;
  // The last argument false leaves the message in the queue; Drain below removes the same one, and
  // only that adds a draw.
  ASSERT_TRUE(plat::PeekWindowMessage(win, &msg, false));
  ASSERT_EQ(msg.message, plat::kWmPaint);
  EXPECT_EQ(a.Count(0), before) << "a paint only looked at";
  Drain(win);
  EXPECT_EQ(a.Count(0), before + 1);
  // Goes straight to the window procedure without passing through the queue.
  plat::SendMessage(win, plat::kWmPaint, 0, 0);
  EXPECT_EQ(a.Count(0), before + 2) << "a paint sent to the window procedure";
}

TEST(HookPaint, OneRecordPerThreadAndOneEntryPerManager) {
  const size_t threads = HookPaint().HookedThreadsForTest();
  const size_t managers = HookPaint().ManagersForTest();
  test::TestWindow w1(8, 8), w2(8, 8);
  {
    ShownManager a;
    a.Show(0, w1);
    a.Show(1, w2);
    // The same region and window again: still one entry for the manager.
    a.Show(1, w2);
    EXPECT_EQ(HookPaint().ManagersForTest(), managers + 1);
    // This thread may have been hooked by an earlier test already; it is hooked once.
    EXPECT_LE(HookPaint().HookedThreadsForTest(), threads + 1);
    const size_t hooked = HookPaint().HookedThreadsForTest();
    test::TestWindow w3(8, 8);
    a.Show(2, w3);
    EXPECT_EQ(HookPaint().HookedThreadsForTest(), hooked);
  }
  EXPECT_EQ(HookPaint().ManagersForTest(), managers) << "a destroyed manager leaves the list";
  EXPECT_GE(HookPaint().HookedThreadsForTest(), 1u) << "the thread stays hooked";
}

TEST(HookPaint, ManagerWithoutPaintHookIsNeverRedrawn) {
  test::TestWindow win(8, 8);
  const size_t managers = HookPaint().ManagersForTest();
  ShownManager a(DMF_GDI | DMF_NO_PAINT_HOOK);
  a.Show(0, win);
  a.Queue();
  Drain(win);
  const int before = a.Count(0);
  plat::InvalidateRect(win, nullptr, false);
  Drain(win);
  EXPECT_EQ(a.Count(0), before);
  // The manager was not put on the list at all.
  EXPECT_EQ(HookPaint().ManagersForTest(), managers);
}

TEST(HookPaint, WindowOfAnotherThreadIsWatchedThroughItsOwner) {
  ShownManager a;
  HWND win = nullptr;
  // made orders the write of win before its use here; finish keeps the owning thread alive until
  // the paint has been counted.
  plat::Event made(true), finish(true);
  plat::Thread owner;
  owner.Start([&] {
    win = plat::CreateMemoryWindow(8, 8, true);
    made.Set();
    finish.Wait();
    return 0u;
  });
  made.Wait();
  EXPECT_NE(plat::GetWindowThreadProcessId(win, nullptr), plat::CurrentThreadId());
  a.Show(3, win);
  a.Queue();
  // The owner only waits and takes no messages, so this thread empties the queue for it.
  Drain(win);
  const int before = a.Count(3);
  plat::InvalidateRect(win, nullptr, false);
  Drain(win);
  EXPECT_EQ(a.Count(3), before + 1);
  finish.Set();
  owner.Join();
  plat::DestroyWindow(win);
  EXPECT_EQ(HookPaint().Unregister(nullptr), DM_E_NULL_POINTER);
  EXPECT_EQ(HookPaint().HookThread(0), DM_E_BAD_PICTURE);
}

}  // namespace
}  // namespace kq
