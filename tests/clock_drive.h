// Driving the test clock: steps of clock time after each of which the module's threads have
// done all that the time lets them do, so that a test's outcome never depends on how fast
// the threads run (a sanitizer's build, a loaded machine), only the real time it takes.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>

#include "platform/sync.h"

namespace kq::testing {

// Waits until the threads of the layer have done all that the present time lets them do
// (each of them waits with nothing to wake it), or until `done` holds: a thread that the
// test holds inside a callback, or that spins there until the test acts, never settles, and
// the test then goes on by the event it waits for. False when neither comes within
// `maxRealMs` of real time: a thread is stuck (a hang, not a slow machine).
inline bool SettleOrDone(plat::TestClock& clock, const std::function<bool()>& done, uint32_t maxRealMs = 120000) {
  constexpr uint32_t kSlice = 20;
  for (uint32_t waited = 0; waited < maxRealMs; waited += kSlice) {
    if (clock.Settle(kSlice) || done()) return true;
  }
  return false;
}

// The threads have done all that the present time lets them do.
inline bool Settled(plat::TestClock& clock) {
  return SettleOrDone(clock, [] { return false; });
}

// Advances the clock a pulse (5 ms) at a time until `done` holds or `maxMs` of clock time
// have passed. Before each look at `done` and each advance the threads settle: they have
// done all that the clock's time lets them do, so what `done` sees after so much clock time
// never depends on how fast the threads run (a sanitizer's build, a loaded machine); only
// the real time the test takes does.
inline bool DriveUntil(plat::TestClock& clock, const std::function<bool()>& done, uint32_t maxMs = 20000) {
  for (uint32_t t = 0;; t += 5) {
    if (!SettleOrDone(clock, done)) {
      ADD_FAILURE() << "the module's threads did not settle at " << t << " ms of clock time";
      return done();
    }
    if (done()) return true;
    if (t >= maxMs) return false;
    clock.Advance(5);
  }
}

// Lets `ms` of clock time pass (in whole pulses), the threads settling after each pulse: at
// the end they have done all that so much time lets them do, however fast they ran.
inline void LetTimePass(plat::TestClock& clock, uint32_t ms) {
  DriveUntil(
      clock, [] { return false; }, ms);
}

}  // namespace kq::testing
