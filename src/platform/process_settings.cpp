#include "platform/process_settings.h"

namespace kq {

std::atomic<uint32_t> g_dwProcessorCount{1};
std::atomic<int32_t> g_nCpuLoadThreshold{100};
std::atomic<uint32_t> g_dwCpuOverload{kCpuLoadNormal};
std::atomic<uint32_t> g_bEnableIndexThread{1};
// A recursive mutex is constant-initialised and trivially destroyed: usable from any other
// object's constructor or destructor, whatever the order of the module's objects.
std::recursive_mutex g_csCodec;

}  // namespace kq
