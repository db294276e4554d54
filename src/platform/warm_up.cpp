/*
 * Runs the warm-up functions in a fixed order; function-local statics first built by an earlier
 * one are destroyed after those of later ones.
 */
#include "platform/warm_up.h"

namespace kq::plat {
namespace detail {
void WarmUpWaveOut();
void WarmUpSync();
void WarmUpDebugOutput();
void WarmUpMmTimer();
void WarmUpNamedMapping();
void WarmUpCpuLoad();
void WarmUpDDraw();
}  // namespace detail

void WarmUpPlatform() {
  detail::WarmUpWaveOut();
  detail::WarmUpSync();
  detail::WarmUpDebugOutput();
  detail::WarmUpMmTimer();
  detail::WarmUpNamedMapping();
  detail::WarmUpCpuLoad();
  detail::WarmUpDDraw();
}

}  // namespace kq::plat
