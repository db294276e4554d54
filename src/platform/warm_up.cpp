#include "platform/warm_up.h"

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
}  // namespace detail

void WarmUpPlatform() {
  detail::WarmUpWaveOut();
  detail::WarmUpSync();
  detail::WarmUpThread();
  detail::WarmUpDebugOutput();
  detail::WarmUpMmTimer();
  detail::WarmUpNamedMapping();
  detail::WarmUpCpuLoad();
  detail::WarmUpDDraw();
}

}  // namespace kq::plat
