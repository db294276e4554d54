#include "platform/warm_up.h"

namespace kq::plat {
namespace detail {
void WarmUpSync();
void WarmUpDebugOutput();
void WarmUpMmTimer();
void WarmUpNamedMapping();
void WarmUpCpuLoad();
void WarmUpWaveOut();
void WarmUpDDraw();
}  // namespace detail

void WarmUpPlatform() {
  detail::WarmUpSync();
  detail::WarmUpDebugOutput();
  detail::WarmUpMmTimer();
  detail::WarmUpNamedMapping();
  detail::WarmUpCpuLoad();
  detail::WarmUpWaveOut();
  detail::WarmUpDDraw();
}

}  // namespace kq::plat
