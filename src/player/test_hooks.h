// Points at which a test can hold a thread of the module, so that a race the test is about
// is met every time instead of by chance. Production code never sets a hook; a point then
// costs one atomic load.
#pragma once

#include <atomic>

namespace kq {

enum class TestPoint {
  kPortFound,     // an export or dispatcher call holds its port's player, before its work
  kSpeedChange,   // a change of the speed and the sound permission, before it is stored
  kRangePulse,    // a seek's or step's range has waited for a pulse, before its step
  kControlTaken,  // a control call (Play, Stop, a seek, a step) has the player's control lock
};

// Called with the point and what it is about (the player, or null).
using TestHook = void (*)(TestPoint point, const void* subject);

inline std::atomic<TestHook> g_testHook{nullptr};

inline void AtTestPoint(TestPoint point, const void* subject) {
  if (TestHook hook = g_testHook.load(std::memory_order_acquire)) hook(point, subject);
}

}  // namespace kq
