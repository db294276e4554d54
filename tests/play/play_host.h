// A host of the exported interface for the play tests: a memory window, a port playing a
// written recording, and what the host's callbacks saw, with the clock driven by hand.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "kqplay.h"
#include "kqwindow.h"
#include "platform/sync.h"
#include "player/player_streams.h"

namespace kq::testing {

// What reached the display callback, in call order.
struct Shown {
  std::mutex mu;
  std::vector<uint32_t> timeStamps;
  std::function<void()> onPicture;  // runs inside the callback (without the lock)

  size_t Count() {
    std::lock_guard l(mu);
    return timeStamps.size();
  }
  std::vector<uint32_t> TimeStamps() {
    std::lock_guard l(mu);
    return timeStamps;
  }
};
inline Shown* g_shown = nullptr;  // the display callback carries no user word

inline void KQ_STDCALL RecordPicture(uint32_t, uint8_t*, uint32_t, uint32_t, uint32_t, uint32_t ts, uint32_t,
                                     uint32_t) {
  Shown* s = g_shown;
  if (!s) return;
  {
    std::lock_guard l(s->mu);
    s->timeStamps.push_back(ts);
  }
  if (s->onPicture) s->onPicture();
}

// Advances the clock a pulse at a time, letting the woken threads run, until `done` holds
// or `maxMs` of clock time have passed. The outcome never depends on how fast the threads
// run, only how many advances it takes.
inline bool DriveUntil(plat::TestClock& clock, const std::function<bool()>& done, uint32_t maxMs = 20000) {
  for (uint32_t t = 0; t < maxMs; t += 5) {
    if (done()) return true;
    clock.Advance(5);
    std::this_thread::sleep_for(std::chrono::microseconds(300));
  }
  return done();
}

// As DriveUntil, but after each step waits until the threads have done all that the
// clock's time lets them do: how much clock time `done` takes never depends on how fast
// the threads run (a sanitizer's build, a loaded machine). For tests that measure clock
// time; false also when the threads do not settle.
inline bool DriveSettled(plat::TestClock& clock, const std::function<bool()>& done, uint32_t maxMs) {
  for (uint32_t t = 0; t < maxMs; t += 5) {
    if (!clock.Settle()) return false;
    if (done()) return true;
    clock.Advance(5);
  }
  return clock.Settle() && done();
}

// Runs a host call that decodes on its calling thread (a seek, a step, leaving reverse
// play) on a thread of its own while the clock is driven: its result, or -1 (and a test
// failure) when it did not end.
inline int32_t DrivenCall(plat::TestClock& clock, const std::function<int32_t()>& call) {
  std::atomic<bool> done{false};
  int32_t r = -1;
  std::thread t([&] {
    r = call();
    done = true;
  });
  const bool ended = DriveUntil(
      clock, [&] { return done.load(); }, 60000);
  t.join();
  EXPECT_TRUE(ended) << "the call did not end";
  return ended ? r : -1;
}

// Messages of one number taken from a window's queue.
inline std::vector<KQ_WINDOW_MSG> TakeMessages(HWND wnd, uint32_t message) {
  std::vector<KQ_WINDOW_MSG> out;
  KQ_WINDOW_MSG m;
  std::vector<KQ_WINDOW_MSG> others;
  while (KQ_WINDOW_PeekMessage(wnd, &m, 1)) {
    if (m.message == message) out.push_back(m);
  }
  return out;
}

// The time stamps of the video frames of a written stream, in stream order.
inline std::vector<uint32_t> VideoTimeStamps(const WrittenStream& s) {
  std::vector<uint32_t> out;
  for (const auto& f : s.frames)
    if (f.frameType & 0x2000) out.push_back(f.timeStamp);
  return out;
}

}  // namespace kq::testing
