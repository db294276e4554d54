// The display manager: keeps up to three decoded pictures, shows each for its
// duration in up to four window regions, paced by a timer on a thread of its own,
// and tells each picture's owner when it is no longer on screen.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>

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
};

// Thread messages of the presentation thread.
enum : uint32_t {
  DMM_QUIT = 0x400,
  DMM_CREATE_RENDERERS = 0x401,
  DMM_RELEASE_RENDERERS = 0x402,
  DMM_PRESENT_NEXT = 0x404,
  DMM_REDRAW_REGION = 0x405,
  DMM_FLUSH = 0x406,  // answers its event once everything posted before it is handled
};

// The renderer flags that names stand for ("d3d9", "ddraw", "gdi", several apart by
// commas); every renderer for none, or for names it does not know.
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
  // The picture on screen, all zero before the first. Its bytes stay valid only while
  // Lock() is held: a caller that copies them holds it around both copies.
  void GetCurrentPicture(PictureDescriptor* out);
  std::recursive_mutex& Lock() { return m_cs; }

  // What the paint hook reads.
  uint32_t PresentThreadId() const { return m_thread.Id(); }
  DisplayBlock Block(uint32_t region) const { return m_block[region]; }
  uint32_t Flags() const { return m_dwFlags; }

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
  int32_t Schedule(uint32_t durationMs);
  int32_t DrawRegion(uint32_t region);
  void NoteRenderer(uint32_t region, uint32_t id);
  int64_t MsSince(int64_t stamp) const;

  plat::WaitableTimer m_hTimer{false};
  uint64_t m_qwDurationSum = 0;
  uint64_t m_qwDelay = 0;
  int64_t m_qwFrequency = 0;
  int64_t m_qwQueueStart = 0;
  int64_t m_qwLastSchedule = 0;
  plat::Thread m_thread;
  plat::Event m_hAck{false};
  std::unique_ptr<CBaseYuv> m_pRenderer[4];
  std::deque<PictureDescriptor> m_queue;
  // True once the front of the queue has been made current: only a picture that was
  // shown may be taken off the queue when its time is over.
  bool m_bFrontShown = false;
  uint32_t m_dwDrawn = 0;  // pictures drawn, counted up to a few
  PictureDescriptor m_current{};
  DisplayBlock m_block[kRegionCount] = {};
  uint32_t m_dwDrawnBy[kRegionCount] = {};  // renderer id that drew the region last
  uint32_t m_dwFlags = 0;
  std::unique_ptr<plat::Event> m_hSync;
  std::atomic<bool> m_bRunning{true};
  std::recursive_mutex m_cs;
};

}  // namespace kq
