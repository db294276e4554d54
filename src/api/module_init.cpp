// Process-wide objects of the module, built when the library is loaded and destroyed
// in the reverse order when it is unloaded. Their order is set here, in one translation
// unit, because only within one does the language fix the order of construction: each
// folder keeps its objects behind an accessor that builds them at its first call, and
// these initialisers make the first calls in the module's order.
#include "api/port_table.h"
#include "api/process.h"
#include "demux/frame.h"
#include "display/hook_paint.h"
#include "platform/exit_order.h"
#include "platform/warm_up.h"
#include "player/decoded_picture.h"

namespace kq {

namespace detail {
void WarmUpPulse();
void WarmUpDemux();
void WarmUpAudio();
void WarmUpPortWaits();
}  // namespace detail

namespace {

// 0: the platform layer's own process-wide objects and the registries of live handles,
// destroyed after everything below.
struct PlatformObjects {
  PlatformObjects() {
    plat::KeepDependenciesLoaded();
    plat::WarmUpPlatform();
    detail::WarmUpPulse();
    detail::WarmUpDemux();
    detail::WarmUpAudio();
    detail::WarmUpPortWaits();
  }
} g_platformObjects;

// 1-6: the pool of the DecodedPicture records, then the picture-buffer classes, smallest first.
struct PicturePools {
  PicturePools() {
    DecodedPicturePool();
    PicturePool(1);
  }
} g_picturePools;

// 7: the process start-up.
struct ProcessState {
  ProcessState() { ProcessInit(); }
  ~ProcessState() { ProcessShutdown(); }
} g_processState;

// 8-13: the frame-buffer classes, smallest first.
struct FramePools {
  FramePools() { FramePool(1); }
} g_framePools;

// 14: the paint hook.
struct PaintHook {
  PaintHook() { HookPaint(); }
} g_paintHook;

}  // namespace

std::recursive_mutex g_csPortTable;

}  // namespace kq
