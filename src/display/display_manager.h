// The display manager: keeps up to three decoded pictures, shows each for its
// duration in up to four window regions, paced by a timer on a thread of its own,
// and tells each picture's owner when it is no longer on screen.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "display/base_yuv.h"
#include "display/display_types.h"
#include "platform/sync.h"
#include "platform/thread.h"

namespace kq {

// Flags of CDisplayManager::Create.
enum : uint32_t {
  DMF_GDI = 0x1,
  DMF_DDRAW7 = 0x2,
  DMF_D3D9 = 0x4,
  DMF_RENDERER_MASK = 0xF,
  DMF_NO_PAINT_HOOK = 0x1000,
  DMF_SYNC_QUEUE = 0x2000,
  // Direct3D 9 also where the GL rasterises in software, which otherwise offers no
  // hardware device and leaves the windows to DirectDraw 7 (set when a user names the
  // renderer).
  DMF_D3D9_SOFTWARE_GL = 0x4000,
};

// Thread messages of the presentation thread.
enum : uint32_t {
  DMM_QUIT = 0x400,
  DMM_CREATE_RENDERERS = 0x401,
  DMM_RELEASE_RENDERERS = 0x402,
  DMM_PRESENT_NEXT = 0x404,
  DMM_REDRAW_REGION = 0x405,
  DMM_FLUSH = 0x406,  // answers its event once everything posted before it is handled
  DMM_APPLY_REGIONS = 0x407,
};

// The renderer flags that names stand for ("d3d9", "ddraw", "gdi", several apart by
// commas); every renderer for none, or for names it does not know. Direct3D 9 named is
// wanted on a software GL too.
uint32_t RendererFlagsNamed(const char* names);
// Where a user or host names the renderers a player may use.
constexpr const char* kRendererEnvironment = "KQPLAY_RENDERER";

constexpr uint32_t kMaxQueuedPictures = 3;
constexpr uint64_t kMaxDelayMs = 100000;

class CDisplayManager {
 public:
  // Returns a code; *out gets the manager only on success.
  static int32_t Create(uint32_t flags, const DisplayBlock* region0, CDisplayManager** out);
  // Waits for the presentation thread to end, so it must not run from one of the
  // manager's own callbacks (they run on that thread).
  virtual ~CDisplayManager();
  CDisplayManager(const CDisplayManager&) = delete;
  CDisplayManager& operator=(const CDisplayManager&) = delete;

  // An accepted picture belongs to the manager until its pfnRelease runs; a refused
  // one stays the caller's. One thread at a time queues pictures.
  int32_t QueuePicture(const PictureDescriptor* picture);
  // Sets (block) or clears (null) region 0-3.
  int32_t SetRegion(uint32_t region, const DisplayBlock* block);
  // The same for threads that must not wait for Lock(), which is held across the host's
  // draw callback: the change is checked at once (the result SetRegion would give for it)
  // and made by the presentation thread, in the order the changes were asked for, before
  // it draws the next picture.
  int32_t PostRegion(uint32_t region, const DisplayBlock* block);
  // Gives a region's block the draw callback `fn` with `user`, keeping its other words, on
  // the presentation thread as PostRegion does; a region without a block stays without.
  int32_t PostDrawDC(uint32_t region, DrawDCProc fn, uintptr_t user);
  // The picture on screen, all zero before the first. Its bytes stay valid only while
  // Lock() is held: a caller that copies them holds it around both copies.
  void GetCurrentPicture(PictureDescriptor* out);
  std::recursive_mutex& Lock() { return csManager; }
  // Runs read(const PictureDescriptor&) on the picture on screen; its bytes stay valid
  // during the call. Lock() is held across rendering and the host's draw callback, so a
  // reader that may run on any thread (a snapshot) waits on this lock instead: it covers
  // only the replacement of the current picture and other readers, which must just copy.
  template <class Read>
  void ReadCurrentPicture(Read&& read) {
    std::lock_guard lk(csCurrent_);
    read(static_cast<const PictureDescriptor&>(stCurrent));
  }

  // What the paint hook reads.
  uint32_t PresentThreadId() const { return hThread.Id(); }
  DisplayBlock Block(uint32_t region) const { return stBlock[region]; }
  uint32_t Flags() const { return dwFlags; }

  // Steps the presentation thread by hand: returns once it has handled everything that
  // was due or posted before the call. For tests that drive the clock.
  bool Flush();
  size_t QueuedForTest();
  CBaseYuv* RendererForTest(uint32_t slot);

  static uint32_t ManagersAlive();

 private:
  CDisplayManager();
  int32_t Init(uint32_t flags, const DisplayBlock* region0);
  uint32_t PresentThread();
  void HandleMessage(const plat::Msg& m);
  void CreateRenderers(uint32_t bits);
  void ReleaseRenderers();
  void TimerStep();
  int32_t PresentNext();
  void SetCurrentPicture(const PictureDescriptor& picture);
  // Makes `picture` current under csCurrent_ and returns the one it replaced, which the
  // caller then releases with ReleaseReplaced.
  PictureDescriptor ReplaceCurrent(const PictureDescriptor& picture);
  static void ReleaseReplaced(const PictureDescriptor& replaced);
  int32_t Schedule(uint32_t durationMs);
  int32_t DrawRegion(uint32_t region);
  // The window learns who drew the region and, when that is not the first renderer asked
  // for, why the first did not (its result `firstRc`, or why it was never made).
  void NoteRenderer(uint32_t region, uint32_t slot, int32_t firstRc);
  uint32_t FirstSlot() const;
  // Makes the region changes that were posted; csManager held, on the presentation thread.
  void ApplyPostedRegions();
  int64_t MsSince(int64_t stamp) const;

  // ---- Set by construction and Init, the same afterwards (read without a lock).
  int64_t qwFrequency = 0;
  plat::Thread hThread;
  plat::Event hAck{false};  // answers Init's request for the renderers
  uint32_t dwFlags = 0;
  std::unique_ptr<plat::Event> hSync;  // DMF_SYNC_QUEUE only: set by each timer step

  // ---- The presentation thread's: its run flag, and the timer it waits on (set by
  // Schedule, under csManager).
  std::atomic<bool> bRunning{true};
  plat::WaitableTimer hTimer{false};

  // ---- Guarded by csManager, which is held across rendering and the host's draw callback
  // (recursive, so the callbacks may call back): the schedule, the renderers, the queue and
  // the regions. The renderers are made, used and deleted on the presentation thread.
  std::recursive_mutex csManager;
  uint64_t qwDurationSum = 0;
  uint64_t qwDelay = 0;
  int64_t qwQueueStart = 0;
  int64_t qwLastSchedule = 0;
  std::unique_ptr<CBaseYuv> pRenderer[4];
  std::string szNotMade[4];  // why a renderer asked for was not made
  std::deque<PictureDescriptor> lstQueue;
  // True once the front of the queue has been made current: only a picture that was
  // shown may be taken off the queue when its time is over.
  bool bFrontShown = false;
  uint32_t dwDrawn = 0;  // pictures drawn, counted up to a few
  DisplayBlock stBlock[kRegionCount] = {};
  uint32_t dwDrawnBy[kRegionCount] = {};  // renderer id that drew the region last

  // ---- The picture on screen: written with both csManager and csCurrent_ held, read under
  // either. csCurrent_ covers nothing else, so a snapshot never waits for the drawing.
  std::mutex csCurrent_;
  PictureDescriptor stCurrent{};

  // ---- Guarded by csPosted_ (held for nothing else): the region changes posted and not yet
  // made.
  struct PostedRegion {
    uint32_t region;
    bool clear;          // the region goes
    bool drawDCOnly;     // only the block's draw callback changes
    DisplayBlock block;  // the new block, or the draw callback in its pfnDrawDC and pDrawDCUser
  };
  std::mutex csPosted_;
  std::deque<PostedRegion> lstPosted_;
};

}  // namespace kq
