// Real X windows under a private Xvfb: the picture is checked on the server's own
// screen, through a screenshot taken by xwd.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "display/display_manager.h"
#include "display/display_test_util.h"
#include "kqwindow.h"
#include "platform/window/window.h"
#include "window/xvfb.h"
// Last: Xlib's macros (None, Bool, Status) would clash with the headers above. The tests
// below act as another client of the server, to send keys.
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace kq {
namespace {

using test::PumpUntilPainted;

// A manager showing one YUY2 picture of one colour in the window, for good.
struct Showing {
  CDisplayManager* m = nullptr;
  std::vector<uint8_t> bytes;
  Showing(HWND hwnd, uint16_t w, uint16_t h, uint8_t y, uint8_t u, uint8_t v) : bytes(test::Yuy2Fill(w, h, y, u, v)) {
    const DisplayBlock block = test::Region(hwnd);
    EXPECT_EQ(CDisplayManager::Create(DMF_GDI, &block, &m), DM_OK);
    if (!m) return;
    const PictureDescriptor p = test::Describe(kFourCCYuy2, w, h, bytes, 100000);
    EXPECT_EQ(m->QueuePicture(&p), DM_OK);
    EXPECT_TRUE(m->Flush());
  }
  ~Showing() { delete m; }
};

class X11Window : public test::XServerTest {};

// 0x00RRGGBB of BT.601 (81, 90, 240): red 254.
constexpr uint32_t kRed = 0xFE0000;

TEST_F(X11Window, PictureReachesTheScreenAndReturnsAfterAnExpose) {
  HWND win = KQ_WINDOW_CreateX11(server_->Display().c_str(), "video", 64, 48, 1);
  ASSERT_NE(win, nullptr);
  PumpUntilPainted(win);
  Showing red(win, 64, 48, 81, 90, 240);
  ASSERT_NE(red.m, nullptr);
  EXPECT_EQ(server_->ScreenPixel(10, 10), kRed);
  EXPECT_EQ(server_->ScreenPixel(63, 47), kRed);
  EXPECT_EQ(server_->ScreenPixel(64, 48), 0u) << "nothing outside the window";

  // Another window on top, then gone: the server clears the uncovered area and sends
  // an Expose, which must bring the picture back.
  HWND cover = KQ_WINDOW_CreateX11(server_->Display().c_str(), "cover", 64, 48, 1);
  ASSERT_NE(cover, nullptr);
  EXPECT_EQ(server_->ScreenPixel(10, 10), 0u);
  KQ_WINDOW_Destroy(cover);
  ASSERT_TRUE(PumpUntilPainted(win));
  ASSERT_TRUE(red.m->Flush());
  EXPECT_EQ(server_->ScreenPixel(10, 10), kRed);
  KQ_WINDOW_Destroy(win);
}

// The window's pixels are the segment the server reads (MIT-SHM) where it offers one, or
// go through the connection from where they lie; either way the picture reaches the
// screen, and again after the window grows and its store is made anew.
TEST_F(X11Window, ThePictureReachesTheScreenWithAndWithoutSharedMemory) {
  for (bool shared : {true, false}) {
    SCOPED_TRACE(shared ? "shared memory" : "through the connection");
    plat::AllowX11SharedMemoryForTest(shared);
    HWND win = KQ_WINDOW_CreateX11(server_->Display().c_str(), "video", 64, 48, 1);
    ASSERT_NE(win, nullptr);
    EXPECT_EQ(plat::WindowStoreSharedWithServer(win), shared);
    PumpUntilPainted(win);
    Showing red(win, 64, 48, 81, 90, 240);
    ASSERT_NE(red.m, nullptr);
    EXPECT_EQ(server_->ScreenPixel(0, 0), kRed);
    EXPECT_EQ(server_->ScreenPixel(63, 47), kRed);
    ASSERT_EQ(KQ_WINDOW_SetClientSize(win, 96, 72), 1);
    ASSERT_TRUE(PumpUntilPainted(win));
    ASSERT_TRUE(red.m->Flush());
    EXPECT_EQ(plat::WindowStoreSharedWithServer(win), shared);
    EXPECT_EQ(server_->ScreenPixel(95, 71), kRed) << "drawn again at the new size";
    EXPECT_EQ(server_->ScreenPixel(96, 72), 0u);
    KQ_WINDOW_Destroy(win);
  }
  plat::AllowX11SharedMemoryForTest(true);
}

// A window wholly covered by another costs no drawing: the renderers see it as not
// visible until it is uncovered, when the Expose repaints it.
TEST_F(X11Window, AWhollyCoveredWindowIsNotDrawnUntilItIsUncovered) {
  struct Draws {
    std::atomic<int> n{0};
    static void KQ_STDCALL Count(uint32_t, HDC, uintptr_t user) { ++reinterpret_cast<Draws*>(user)->n; }
  } draws;
  HWND win = KQ_WINDOW_CreateX11(server_->Display().c_str(), "video", 64, 48, 1);
  ASSERT_NE(win, nullptr);
  PumpUntilPainted(win);
  DisplayBlock block = test::Region(win);
  block.pfnDrawDC = &Draws::Count;
  block.pDrawDCUser = reinterpret_cast<uintptr_t>(&draws);
  CDisplayManager* m = nullptr;
  ASSERT_EQ(CDisplayManager::Create(DMF_GDI, &block, &m), DM_OK);
  std::unique_ptr<CDisplayManager> owner(m);
  const std::vector<uint8_t> bytes = test::Yuy2Fill(64, 48, 81, 90, 240);
  const PictureDescriptor p = test::Describe(kFourCCYuy2, 64, 48, bytes, 100000);
  ASSERT_EQ(m->QueuePicture(&p), DM_OK);
  ASSERT_TRUE(m->Flush());
  ASSERT_EQ(draws.n.load(), 1);

  HWND cover = KQ_WINDOW_CreateX11(server_->Display().c_str(), "cover", 64, 48, 1);
  ASSERT_NE(cover, nullptr);
  for (test::ServerPatience patience; patience.Left() && plat::IsWindowVisible(win);) {
    KQ_WINDOW_PumpEvents(win);  // until the server's word that it is covered arrives
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_FALSE(plat::IsWindowVisible(win));
  ASSERT_TRUE(plat::PostThreadMessage(m->PresentThreadId(), DMM_REDRAW_REGION, 0, 0));
  ASSERT_TRUE(m->Flush());
  EXPECT_EQ(draws.n.load(), 1) << "nothing drawn into a covered window";

  KQ_WINDOW_Destroy(cover);
  ASSERT_TRUE(PumpUntilPainted(win));
  ASSERT_TRUE(m->Flush());
  EXPECT_TRUE(plat::IsWindowVisible(win));
  EXPECT_EQ(draws.n.load(), 2);
  EXPECT_EQ(server_->ScreenPixel(10, 10), kRed);
  owner.reset();
  KQ_WINDOW_Destroy(win);
}

TEST_F(X11Window, WrappedHostWindowShowsThePicture) {
  // The host's own window, made here through a second connection.
  HWND host = KQ_WINDOW_CreateX11(server_->Display().c_str(), "host", 40, 30, 1);
  ASSERT_NE(host, nullptr);
  HWND wrapped = KQ_WINDOW_WrapX11(server_->Display().c_str(), KQ_WINDOW_GetX11Id(host));
  ASSERT_NE(wrapped, nullptr);
  int32_t w = 0, h = 0;
  ASSERT_EQ(KQ_WINDOW_GetClientSize(wrapped, &w, &h), 1);
  EXPECT_EQ(w, 40);
  EXPECT_EQ(h, 30);
  EXPECT_EQ(KQ_WINDOW_WrapX11(server_->Display().c_str(), 0x7FFFFF), nullptr) << "no such window";

  Showing grey(wrapped, 20, 16, 128, 128, 128);
  ASSERT_NE(grey.m, nullptr);
  EXPECT_EQ(server_->ScreenPixel(39, 29), 0x828282u) << "scaled to the host window's size";
  KQ_WINDOW_Destroy(wrapped);
  KQ_WINDOW_Destroy(host);
}

// Keys typed into a window the layer made, sent by another client as the server would
// deliver them.
TEST_F(X11Window, KeysArriveAsKeyMessagesWithTheCharacterOrTheCursorCode) {
  HWND win = KQ_WINDOW_CreateX11(server_->Display().c_str(), "keys", 64, 48, 1);
  ASSERT_NE(win, nullptr);
  PumpUntilPainted(win);
  Display* dpy = XOpenDisplay(server_->Display().c_str());
  ASSERT_NE(dpy, nullptr);
  const ::Window xid = KQ_WINDOW_GetX11Id(win);
  struct Case {
    KeySym sym;
    uintptr_t key;  // 0: no message
  };
  const Case cases[] = {{XK_space, ' '},
                        {XK_q, 'q'},
                        {XK_bracketleft, '['},
                        {XK_Shift_L, 0},
                        {XK_Escape, 27},
                        {XK_9, '9'},
                        {XK_Left, KQ_WINDOW_KEY_LEFT},
                        {XK_Right, KQ_WINDOW_KEY_RIGHT},
                        {XK_Up, KQ_WINDOW_KEY_UP},
                        {XK_Down, KQ_WINDOW_KEY_DOWN},
                        {XK_period, '.'}};
  std::vector<uintptr_t> expected;
  for (const Case& c : cases) {
    XKeyEvent e{};
    e.type = KeyPress;
    e.display = dpy;
    e.window = xid;
    e.root = DefaultRootWindow(dpy);
    e.keycode = XKeysymToKeycode(dpy, c.sym);
    e.same_screen = True;
    ASSERT_NE(e.keycode, 0u) << "the server's keymap has no key for " << c.sym;
    XSendEvent(dpy, xid, True, KeyPressMask, reinterpret_cast<XEvent*>(&e));
    if (c.key) expected.push_back(c.key);
  }
  XFlush(dpy);
  std::vector<uintptr_t> got;
  for (test::ServerPatience patience; patience.Left() && got.size() < expected.size();) {
    KQ_WINDOW_PumpEvents(win);
    KQ_WINDOW_MSG m;
    while (KQ_WINDOW_PeekMessage(win, &m, 1))
      if (m.message == KQ_WINDOW_KEY_MESSAGE) got.push_back(m.wParam);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(got, expected);
  XCloseDisplay(dpy);
  KQ_WINDOW_Destroy(win);
}

// Without a window manager (as here) full screen covers the screen, and off restores.
TEST_F(X11Window, FullScreenCoversTheScreenAndOffGivesTheSizeBack) {
  HWND win = KQ_WINDOW_CreateX11(server_->Display().c_str(), "full", 64, 48, 1);
  ASSERT_NE(win, nullptr);
  PumpUntilPainted(win);
  auto sizeBecomes = [&](int32_t w, int32_t h) {
    int32_t cw = 0, ch = 0;
    for (test::ServerPatience patience; patience.Left();) {
      KQ_WINDOW_PumpEvents(win);
      KQ_WINDOW_MSG m;
      while (KQ_WINDOW_PeekMessage(win, &m, 1)) {
      }
      KQ_WINDOW_GetClientSize(win, &cw, &ch);
      if (cw == w && ch == h) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ADD_FAILURE() << "client size " << cw << "x" << ch << ", expected " << w << "x" << h;
    return false;
  };
  EXPECT_EQ(KQ_WINDOW_SetFullscreen(win, 1), 1);
  EXPECT_TRUE(sizeBecomes(320, 240));
  EXPECT_EQ(KQ_WINDOW_SetFullscreen(win, 1), 1) << "asked twice: stays";
  EXPECT_EQ(KQ_WINDOW_SetFullscreen(win, 0), 1);
  EXPECT_TRUE(sizeBecomes(64, 48));

  HWND wrapped = KQ_WINDOW_WrapX11(server_->Display().c_str(), KQ_WINDOW_GetX11Id(win));
  ASSERT_NE(wrapped, nullptr);
  EXPECT_EQ(KQ_WINDOW_SetFullscreen(wrapped, 1), 0) << "a host's own window is the host's to size";
  HWND memory = KQ_WINDOW_CreateMemory(64, 48, 1);
  EXPECT_EQ(KQ_WINDOW_SetFullscreen(memory, 1), 0);
  EXPECT_EQ(KQ_WINDOW_SetFullscreen(nullptr, 1), 0);
  KQ_WINDOW_Destroy(memory);
  KQ_WINDOW_Destroy(wrapped);
  KQ_WINDOW_Destroy(win);
}

}  // namespace
}  // namespace kq
