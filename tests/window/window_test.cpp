/*
 * Checks the memory windows' geometry, visibility and handles, their message queues, the
 * per-thread hooks and the choice of monitor. The Window helper ties a window's life to a scope,
 * and DrainAll empties its queue so that a test starts from a known state. The two hook procedures
 * report through shared atomic counters. Hooks and the monitor list outlive a single call, so
 * their tests put them back before they end.
 */
#include "platform/window/window.h"

#include <gtest/gtest.h>

#include <atomic>

#include "kqwindow.h"
#include "platform/thread.h"

namespace kq::plat {
namespace {

struct Window {
  HWND hwnd;
  explicit Window(int32_t w = 16, int32_t h = 8, bool visible = true, HWND parent = nullptr)
      : hwnd(CreateMemoryWindow(w, h, visible, parent)) {}
  ~Window() { DestroyWindow(hwnd); }
};

void DrainAll(HWND hwnd) {
  Msg m;
  while (PeekWindowMessage(hwnd, &m, true)) {
  }
}

TEST(Window, GeometryVisibilityAndLifetime) {
  // The child is declared last, so it is destroyed first, while its parent still exists.
  Window parent(100, 50), child(16, 8, true, parent.hwnd);
  RECT r;
  ASSERT_TRUE(GetClientRect(child.hwnd, &r));
  EXPECT_EQ(r.right, 16);
  EXPECT_EQ(r.bottom, 8);
  EXPECT_TRUE(IsWindowVisible(child.hwnd));
  ShowWindow(parent.hwnd, false);
  EXPECT_FALSE(IsWindowVisible(child.hwnd)) << "a hidden parent hides its child";
  ShowWindow(parent.hwnd, true);
  SetWindowPos(child.hwnd, 300, 200);
  // The window rectangle is in screen coordinates, so its bottom is 200 + 8 = 208; the client
  // rectangle above gave just the size.
  ASSERT_TRUE(GetWindowRect(child.hwnd, &r));
  EXPECT_EQ(r.left, 300);
  EXPECT_EQ(r.bottom, 208);
  EXPECT_EQ(GetWindowThreadProcessId(child.hwnd, nullptr), CurrentThreadId());

  HWND gone = CreateMemoryWindow(4, 4, true);
  ASSERT_TRUE(DestroyWindow(gone));
  EXPECT_FALSE(IsWindow(gone));
  EXPECT_FALSE(IsWindowVisible(gone));
  EXPECT_EQ(GetWindowThreadProcessId(gone, nullptr), 0u);
  HWND next = CreateMemoryWindow(4, 4, true);
  EXPECT_NE(next, gone) << "handles are not reused";
  DestroyWindow(next);
  EXPECT_EQ(CreateMemoryWindow(4, 4, true, gone), nullptr) << "a stale parent";
}

TEST(Window, MessagesGoToTheWindowsQueueAndPaintsAreCoalesced) {
  Window w;
  DrainAll(w.hwnd);
  ASSERT_TRUE(PostMessage(w.hwnd, 1178, 7, -3));
  ASSERT_TRUE(PostThreadMessage(CurrentThreadId(), 0x500, 0, 0));
  // No paint is taken between these two calls, so they merge into one, delivered behind the posted
  // message.
  InvalidateRect(w.hwnd, nullptr, false);
  InvalidateRect(w.hwnd, nullptr, false);
  KQ_WINDOW_MSG m;
  ASSERT_EQ(KQ_WINDOW_PeekMessage(w.hwnd, &m, 1), 1);
  EXPECT_EQ(m.message, 1178u);
  EXPECT_EQ(m.wParam, 7u);
  EXPECT_EQ(m.lParam, -3);
  ASSERT_EQ(KQ_WINDOW_PeekMessage(w.hwnd, &m, 1), 1);
  EXPECT_EQ(m.message, kWmPaint);
  EXPECT_EQ(KQ_WINDOW_PeekMessage(w.hwnd, &m, 1), 0) << "one paint, and the thread message is not the window's";
  Msg t;
  ASSERT_TRUE(PeekMessage(&t, kThreadMessagesOnly, true));
  EXPECT_EQ(t.message, 0x500u);
  KQ_WINDOW_Invalidate(w.hwnd);
  EXPECT_EQ(KQ_WINDOW_PeekMessage(w.hwnd, &m, 0), 1);
  EXPECT_EQ(m.message, kWmPaint) << "a new paint after the last was taken";
  EXPECT_FALSE(PostMessage(reinterpret_cast<HWND>(0x5), 1, 0, 0));
}

std::atomic<int> g_removed{0}, g_peeked{0}, g_sent{0};
// For this hook wParam tells a removing peek from one that leaves the message queued, so each
// paint is counted by how it was read.
intptr_t GetMsgProc(int code, uintptr_t wParam, intptr_t lParam) {
  const Msg* m = reinterpret_cast<const Msg*>(lParam);
  if (code == kHcAction && m->message == kWmPaint) ++(wParam == kPmRemove ? g_removed : g_peeked);
  return CallNextHookEx(nullptr, code, wParam, lParam);
}
intptr_t CallWndProc(int code, uintptr_t wParam, intptr_t lParam) {
  if (reinterpret_cast<const CWPSTRUCT*>(lParam)->message == kWmPaint) ++g_sent;
  return CallNextHookEx(nullptr, code, wParam, lParam);
}

TEST(Hooks, SeeTheOwnerThreadsMessages) {
  Window mine;
  HWND theirs = nullptr;
  Event made(true), finish(true);
  Thread other;
  // The thread blocks until finish is set, which keeps the window's owner alive; it captures
  // locals by reference, so it must be joined before they go.
  other.Start([&] {
    theirs = CreateMemoryWindow(4, 4, true);
    made.Set();
    finish.Wait();
    return 0u;
  });
  made.Wait();
  EXPECT_EQ(SetWindowsHookEx(kWhGetMessage, GetMsgProc, nullptr, 0), nullptr);
  const int before = HooksInstalled();
  HHOOK get = SetWindowsHookEx(kWhGetMessage, GetMsgProc, nullptr, CurrentThreadId());
  HHOOK call = SetWindowsHookEx(kWhCallWndProc, CallWndProc, nullptr, CurrentThreadId());
  ASSERT_NE(get, nullptr);
  ASSERT_NE(call, nullptr);
  EXPECT_EQ(HooksInstalled(), before + 2);
  DrainAll(mine.hwnd);
  // The drain above already ran through the hooks, so counting starts here.
  g_removed = g_peeked = g_sent = 0;

  InvalidateRect(mine.hwnd, nullptr, false);
  InvalidateRect(theirs, nullptr, false);
  Msg m;
  ASSERT_TRUE(PeekWindowMessage(mine.hwnd, &m, false));
  ASSERT_TRUE(PeekWindowMessage(mine.hwnd, &m, true));
  ASSERT_TRUE(PeekWindowMessage(theirs, &m, true));  // another thread's window: not hooked here
  SendMessage(mine.hwnd, kWmPaint, 0, 0);
  SendMessage(theirs, kWmPaint, 0, 0);
  EXPECT_EQ(g_peeked.load(), 1);
  EXPECT_EQ(g_removed.load(), 1);
  EXPECT_EQ(g_sent.load(), 1);

  EXPECT_TRUE(UnhookWindowsHookEx(get));
  EXPECT_TRUE(UnhookWindowsHookEx(call));
  EXPECT_FALSE(UnhookWindowsHookEx(get));
  // This paint is taken after unhooking, so the count must stay at 1.
  InvalidateRect(mine.hwnd, nullptr, false);
  DrainAll(mine.hwnd);
  EXPECT_EQ(g_removed.load(), 1);
  EXPECT_EQ(HooksInstalled(), before);
  finish.Set();
  other.Join();
  DestroyWindow(theirs);
}

TEST(Monitors, WindowBelongsToTheMonitorHoldingMostOfIt) {
  // The monitors meet at x = 1920 and get handles 1 and 2 in list order.
  SetMonitorsForTest({RECT{0, 0, 1920, 1080}, RECT{1920, 0, 3200, 1024}});
  Window w(400, 300);
  // The window is 400 wide: at x 1800 it has 120 columns on the first monitor and 280 on the
  // second, at 1600 it has 320 and 80. At 5000 and -900 it touches neither, so the nearest one is
  // expected.
  const struct {
    int32_t x, y;
    uintptr_t monitor;
  } cases[] = {{100, 100, 1}, {1800, 100, 2}, {1600, 100, 1}, {5000, 100, 2}, {-900, 500, 1}};
  for (const auto& c : cases) {
    SetWindowPos(w.hwnd, c.x, c.y);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(MonitorFromWindow(w.hwnd, kMonitorDefaultToNearest)), c.monitor)
        << c.x << "," << c.y;
  }
  MONITORINFO info;
  ASSERT_TRUE(GetMonitorInfo(reinterpret_cast<HMONITOR>(2), &info));
  EXPECT_EQ(info.rcMonitor.left, 1920);
  EXPECT_FALSE(info.primary);
  EXPECT_FALSE(GetMonitorInfo(reinterpret_cast<HMONITOR>(3), &info));
  // An empty list brings back a single monitor, so later tests do not inherit this layout.
  SetMonitorsForTest({});
  EXPECT_EQ(MonitorCount(), 1);
}

}  // namespace
}  // namespace kq::plat
