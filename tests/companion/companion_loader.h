// The companion library as a host loads it: dlopen, then the module looks its names up.
#pragma once

#include <dlfcn.h>

#include "player/companion.h"

namespace kq::testing {

// Loaded once for the process and never unloaded, as hosts do.
inline void* CompanionLibrary() {
  static void* handle = dlopen(KQ_COMPANION_PATH, RTLD_NOW | RTLD_LOCAL);
  return handle;
}

}  // namespace kq::testing
