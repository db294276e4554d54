// A host of the exported interface for the play tests: a memory window, a port playing a
// written recording, and what the host's callbacks saw, with the clock driven by hand.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "clock_drive.h"
#include "kqplay.h"
#include "kqwindow.h"
#include "platform/sync.h"
#include "platform/thread.h"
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

// Runs a host call that decodes on its calling thread (a seek, a step, leaving reverse
// play) on a thread of its own while the clock is driven: its result, or -1 (and a test
// failure) when it did not end. The thread is one of the layer's, so each step of the
// clock also waits for it to take the pulse it was given.
inline int32_t DrivenCall(plat::TestClock& clock, const std::function<int32_t()>& call) {
  std::atomic<bool> done{false};
  std::atomic<int32_t> r{-1};
  plat::Thread t;
  if (!t.Start([&] {
        r = call();
        done = true;
        return 0u;
      })) {
    ADD_FAILURE() << "no thread for the call";
    return -1;
  }
  const bool ended = DriveUntil(
      clock, [&] { return done.load(); }, 60000);
  t.Join();
  EXPECT_TRUE(ended) << "the call did not end";
  return ended ? r.load() : -1;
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
