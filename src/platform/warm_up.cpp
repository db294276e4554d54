#include "platform/warm_up.h"

#include <pthread.h>

namespace kq::plat {
namespace detail {
void WarmUpWaveOut();
void WarmUpSync();
void WarmUpThread();
void WarmUpDebugOutput();
void WarmUpMmTimer();
void WarmUpNamedMapping();
void WarmUpCpuLoad();
void WarmUpDDraw();

void WaveOutForkPrepare();
void WaveOutForkRelease(bool child);
void MmTimerForkPrepare();
void MmTimerForkRelease(bool child);
void ThreadForkPrepare();
void ThreadForkRelease(bool child);
void NamedMappingForkPrepare();
void NamedMappingForkRelease(bool child);
void DebugOutputForkPrepare();
void DebugOutputForkRelease(bool child);
void CpuLoadForkPrepare();
void CpuLoadForkRelease(bool child);
void SyncForkPrepare();
void SyncForkRelease(bool child);
void WindowForkPrepare();
void WindowForkRelease();
void ExitOrderForkPrepare();
void ExitOrderForkRelease();
}  // namespace detail

namespace {

// A process that forks while the module's threads run: the child gets a copy of every lock
// as it stood, held ones included, and none of the threads that would let them go. The
// layer's locks are held only for a few steps at a time, so fork takes them all (outermost
// first, as the layer nests them) and gives them back on both sides: the child finds them
// free and what they guard whole, and then forgets what belonged to the parent's threads.
void ForkPrepare() {
  detail::ExitOrderForkPrepare();
  detail::WaveOutForkPrepare();
  detail::MmTimerForkPrepare();
  detail::ThreadForkPrepare();
  detail::NamedMappingForkPrepare();
  detail::DebugOutputForkPrepare();
  detail::CpuLoadForkPrepare();
  detail::WindowForkPrepare();
  detail::SyncForkPrepare();
}

void ForkRelease(bool child) {
  detail::SyncForkRelease(child);
  detail::WindowForkRelease();
  detail::CpuLoadForkRelease(child);
  detail::DebugOutputForkRelease(child);
  detail::NamedMappingForkRelease(child);
  detail::ThreadForkRelease(child);
  detail::MmTimerForkRelease(child);
  detail::WaveOutForkRelease(child);
  detail::ExitOrderForkRelease();
}

}  // namespace

void WarmUpPlatform() {
  detail::WarmUpWaveOut();
  detail::WarmUpSync();
  detail::WarmUpThread();
  detail::WarmUpDebugOutput();
  detail::WarmUpMmTimer();
  detail::WarmUpNamedMapping();
  detail::WarmUpCpuLoad();
  detail::WarmUpDDraw();
  // Registered with the library, so unloading it takes them away again.
  pthread_atfork(
      &ForkPrepare, [] { ForkRelease(false); }, [] { ForkRelease(true); });
}

}  // namespace kq::plat
