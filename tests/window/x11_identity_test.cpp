// What window managers and task lists read of the layer's X11 windows: the class, the
// process, the title in UTF-8, and a second window placed beside the first.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <string>

#include "platform/window/window.h"
#include "window/xvfb.h"
// Last: Xlib's macros would clash with the headers above. The test reads the windows as
// another client of the server.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace kq {
namespace {

class X11Identity : public test::XServerTest {
 protected:
  void SetUp() override {
    test::XServerTest::SetUp();
    if (IsSkipped()) return;
    dpy_ = XOpenDisplay(server_->Display().c_str());
    ASSERT_NE(dpy_, nullptr);
  }
  void TearDown() override {
    if (dpy_) XCloseDisplay(dpy_);
  }
  // A property's bytes and type; empty when the window has none.
  std::string Property(unsigned long win, const char* name, Atom* type = nullptr) {
    Atom actual = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::string bytes;
    if (XGetWindowProperty(dpy_, win, XInternAtom(dpy_, name, False), 0, 4096, False, AnyPropertyType, &actual, &format,
                           &count, &after, &data) == Success &&
        data) {
      bytes.assign(reinterpret_cast<const char*>(data), count * (format == 32 ? sizeof(long) : format / 8));
      XFree(data);
    }
    if (type) *type = actual;
    return bytes;
  }
  // The window's place on the screen and its size.
  XRectangle Place(unsigned long win) {
    ::Window root = 0, child = 0;
    int x = 0, y = 0, rx = 0, ry = 0;
    unsigned w = 0, h = 0, border = 0, depth = 0;
    XGetGeometry(dpy_, win, &root, &x, &y, &w, &h, &border, &depth);
    XTranslateCoordinates(dpy_, win, root, 0, 0, &rx, &ry, &child);
    return XRectangle{static_cast<short>(rx), static_cast<short>(ry), static_cast<unsigned short>(w),
                      static_cast<unsigned short>(h)};
  }
  Display* dpy_ = nullptr;
};

TEST_F(X11Identity, WindowsCarryTheirClassProcessAndUtf8Title) {
  const std::string title = "kqplay - /tmp/caf\xC3\xA9 \xE6\x91\x84\xE5\x83\x8F.kq";
  HWND hwnd = plat::CreateX11Window(server_->Display().c_str(), title.c_str(), 64, 48, true);
  ASSERT_NE(hwnd, nullptr);
  const unsigned long win = plat::GetX11WindowId(hwnd);

  XClassHint hint{};
  ASSERT_TRUE(XGetClassHint(dpy_, win, &hint));
  const std::string name = program_invocation_short_name;
  EXPECT_EQ(std::string(hint.res_name), name);
  EXPECT_EQ(std::string(hint.res_class), static_cast<char>(std::toupper(name[0])) + name.substr(1));
  XFree(hint.res_name);
  XFree(hint.res_class);

  Atom type = 0;
  const std::string pid = Property(win, "_NET_WM_PID", &type);
  ASSERT_EQ(pid.size(), sizeof(long));
  EXPECT_EQ(type, XA_CARDINAL);
  EXPECT_EQ(*reinterpret_cast<const long*>(pid.data()), static_cast<long>(getpid()));
  EXPECT_FALSE(Property(win, "WM_CLIENT_MACHINE").empty()) << "_NET_WM_PID goes with the machine's name";

  EXPECT_EQ(Property(win, "_NET_WM_NAME", &type), title);
  EXPECT_EQ(type, XInternAtom(dpy_, "UTF8_STRING", False));
  // WM_NAME, as older window managers read it, is the same text in their own encoding.
  XTextProperty text{};
  ASSERT_TRUE(XGetWMName(dpy_, win, &text));
  char** list = nullptr;
  int count = 0;
  ASSERT_EQ(Xutf8TextPropertyToTextList(dpy_, &text, &list, &count), Success);
  ASSERT_EQ(count, 1);
  EXPECT_EQ(std::string(list[0]), title);
  XFreeStringList(list);
  XFree(text.value);
  plat::DestroyWindow(hwnd);
}

TEST_F(X11Identity, ATitleThatIsNotUtf8IsMadeValid) {
  HWND hwnd = plat::CreateX11Window(server_->Display().c_str(),
                                    "a\xFF"
                                    "b\xC3",
                                    32, 32, false);
  ASSERT_NE(hwnd, nullptr);
  EXPECT_EQ(Property(plat::GetX11WindowId(hwnd), "_NET_WM_NAME"),
            "a\xEF\xBF\xBD"
            "b\xEF\xBF\xBD");
  plat::DestroyWindow(hwnd);
}

// A window opens where it is asked to: beside another, to its right or, where the screen
// ends, below it; without a neighbour, where the server puts it.
TEST_F(X11Identity, AWindowOpensBesideTheOneGiven) {
  const char* display = server_->Display().c_str();
  HWND main = plat::CreateX11Window(display, "main", 100, 80, true);
  HWND second = plat::CreateX11Window(display, "second", 60, 40, true, main);
  ASSERT_NE(main, nullptr);
  ASSERT_NE(second, nullptr);
  const XRectangle a = Place(plat::GetX11WindowId(main)), b = Place(plat::GetX11WindowId(second));
  EXPECT_EQ(b.x, a.x + a.width) << "right of the first";
  EXPECT_EQ(b.y, a.y);
  // No room on the right of the 320-pixel screen: below it instead.
  HWND third = plat::CreateX11Window(display, "third", 200, 40, true, second);
  ASSERT_NE(third, nullptr);
  const XRectangle c = Place(plat::GetX11WindowId(third));
  EXPECT_EQ(c.x, b.x);
  EXPECT_EQ(c.y, b.y + b.height);
  HWND alone = plat::CreateX11Window(display, "alone", 20, 20, true);
  ASSERT_NE(alone, nullptr);
  const XRectangle d = Place(plat::GetX11WindowId(alone));
  EXPECT_EQ(d.x, 0);
  EXPECT_EQ(d.y, 0);
  HWND memory = plat::CreateMemoryWindow(20, 20, true);
  HWND besideMemory = plat::CreateX11Window(display, "beside memory", 20, 20, true, memory);
  ASSERT_NE(besideMemory, nullptr) << "no X11 neighbour: placed by the server";
  EXPECT_EQ(Place(plat::GetX11WindowId(besideMemory)).x, 0);
  for (HWND w : {besideMemory, memory, alone, third, second, main}) plat::DestroyWindow(w);
  EXPECT_EQ(plat::CreateX11Window(display, "beside nothing", 20, 20, true, main), nullptr) << "a window gone";
}

}  // namespace
}  // namespace kq
