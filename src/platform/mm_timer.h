// The multimedia timer: periodic callbacks on a timer thread, scheduled from their
// start so that they do not drift.
#pragma once

#include <cstdint>
#include <optional>

namespace kq::plat {

using TimerProc = void (*)(uint32_t timerId, uint32_t msg, uintptr_t user, uintptr_t dw1, uintptr_t dw2);

struct TimeCaps {
  uint32_t wPeriodMin;
  uint32_t wPeriodMax;
};

constexpr uint32_t kTimerNoError = 0;
constexpr uint32_t kTimerNoCanDo = 97;
constexpr uint32_t kTimeOneShot = 0x0000;
constexpr uint32_t kTimePeriodic = 0x0001;
constexpr uint32_t kTimeCallbackFunction = 0x0000;

uint32_t TimeGetDevCaps(TimeCaps* caps, uint32_t size);
uint32_t TimeBeginPeriod(uint32_t period);
uint32_t TimeEndPeriod(uint32_t period);
// Returns the timer's id, 0 when it cannot be started.
uint32_t TimeSetEvent(uint32_t delayMs, uint32_t resolutionMs, TimerProc proc, uintptr_t user, uint32_t flags);
// Stops the timer; when a callback of it is running on another thread, waits for it.
uint32_t TimeKillEvent(uint32_t timerId);

// For tests: the capabilities the device reports (nullopt: the real ones; a failed
// query when failQuery), whether starting a timer fails, and the periods requested.
void SetTimerCapsForTest(std::optional<TimeCaps> caps, bool failQuery = false);
void SetTimerStartFailsForTest(bool fails);
int TimerPeriodsRequested();
// Number of multimedia timers running now.
int TimersRunning();

}  // namespace kq::plat
