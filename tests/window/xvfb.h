// The tests' private X server, and pumping a window of it as a host does.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "kqwindow.h"
#include "window/xvfb_server.h"

namespace kq::test {

// Whether the X server has had its time: a minute of real time without the answer it owes
// is a hang, however busy the machine (the server answers in milliseconds).
class ServerPatience {
 public:
  bool Left() const { return std::chrono::steady_clock::now() < end_; }

 private:
  std::chrono::steady_clock::time_point end_ = std::chrono::steady_clock::now() + std::chrono::minutes(1);
};

// Pumps the window and reads its messages, as a host's loop does, until a paint has
// been taken (or the server has had its time to answer), looking every 10 ms.
inline bool PumpUntilPainted(HWND hwnd) {
  for (ServerPatience patience; patience.Left();) {
    KQ_WINDOW_PumpEvents(hwnd);
    KQ_WINDOW_MSG m;
    bool painted = false;
    while (KQ_WINDOW_PeekMessage(hwnd, &m, 1))
      if (m.message == 0x000F) painted = true;
    if (painted) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// A suite of tests sharing one server of the default size; they are skipped when none
// can be started.
class XServerTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { server_ = new Xvfb(); }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override {
    if (server_->Display().empty()) GTEST_SKIP() << "no X server could be started";
  }
  static inline Xvfb* server_ = nullptr;
};

}  // namespace kq::test
