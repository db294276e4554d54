#pragma once

namespace kq::plat {

// Builds the layer's process-wide objects (locks, registries, sinks) at once. The
// module calls it before any other of its static objects is built, so these are
// destroyed last when the library is unloaded and every other destructor may use them.
void WarmUpPlatform();

}  // namespace kq::plat
