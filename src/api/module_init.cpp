// Process-wide objects of the module, built when the library is loaded and destroyed
// in the reverse order when it is unloaded. They live in this one file because only
// within one translation unit does the language fix the order of construction.
#include <mutex>

#include "api/process.h"
#include "display/hook_paint.h"
#include "platform/warm_up.h"
#include "player/buffer_pool.h"

namespace kq {

namespace detail {
void WarmUpPulse();
void WarmUpDemux();
void WarmUpAudio();
}

namespace {
// 0: the platform layer's own process-wide objects, destroyed after everything below.
struct PlatformObjects {
  PlatformObjects() {
    plat::WarmUpPlatform();
    detail::WarmUpPulse();
    detail::WarmUpDemux();
    detail::WarmUpAudio();
  }
} g_platformObjects;
}  // namespace

std::recursive_mutex g_csCodec;
std::recursive_mutex g_csPortTable;

namespace {

// 1: the DecodedPicture records.
CBufferPool g_poolDecodedPicture(kDecodedPictureSize, kPoolAlign, kDecodedPictureKeep);

// 2-6: the picture-buffer classes, smallest first.
CBufferPool g_poolPicture1(kPictureClassSize[0], kPoolAlign, kPictureClassKeep[0]);
CBufferPool g_poolPicture2(kPictureClassSize[1], kPoolAlign, kPictureClassKeep[1]);
CBufferPool g_poolPicture3(kPictureClassSize[2], kPoolAlign, kPictureClassKeep[2]);
CBufferPool g_poolPicture4(kPictureClassSize[3], kPoolAlign, kPictureClassKeep[3]);
CBufferPool g_poolPicture5(kPictureClassSize[4], kPoolAlign, kPictureClassKeep[4]);

// 7: the process start-up.
struct ProcessState {
  ProcessState() { ProcessInit(); }
  ~ProcessState() { ProcessShutdown(); }
} g_processState;

// 8-13: the frame-buffer classes, smallest first.
CBufferPool g_poolFrame1(kFrameClassSize[0], kPoolAlign, kFrameClassKeep[0]);
CBufferPool g_poolFrame2(kFrameClassSize[1], kPoolAlign, kFrameClassKeep[1]);
CBufferPool g_poolFrame3(kFrameClassSize[2], kPoolAlign, kFrameClassKeep[2]);
CBufferPool g_poolFrame4(kFrameClassSize[3], kPoolAlign, kFrameClassKeep[3]);
CBufferPool g_poolFrame5(kFrameClassSize[4], kPoolAlign, kFrameClassKeep[4]);
CBufferPool g_poolFrame6(kFrameClassSize[5], kPoolAlign, kFrameClassKeep[5]);

// 14: the paint hook.
CHookPaint g_hookPaint;

CBufferPool* const kPicturePools[kPictureClasses] = {&g_poolPicture1, &g_poolPicture2, &g_poolPicture3,
                                                     &g_poolPicture4, &g_poolPicture5};
CBufferPool* const kFramePools[kFrameClasses] = {&g_poolFrame1, &g_poolFrame2, &g_poolFrame3,
                                                 &g_poolFrame4, &g_poolFrame5, &g_poolFrame6};

}  // namespace

CBufferPool& DecodedPicturePool() { return g_poolDecodedPicture; }
CBufferPool& PicturePool(int cls) { return *kPicturePools[cls - 1]; }
CBufferPool& FramePool(int cls) { return *kFramePools[cls - 1]; }
CHookPaint& HookPaint() { return g_hookPaint; }

}  // namespace kq
