#include "display/display_manager.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>

#include "display/d3d9_renderer.h"
#include "display/ddraw_renderer.h"
#include "display/fourcc.h"
#include "display/gdi_renderer.h"
#include "display/hook_paint.h"
#include "platform/exit_order.h"
#include "platform/thread.h"

namespace kq {

namespace {
// Pictures after each of which the exit close is registered again (see PresentNext).
constexpr uint32_t kDrawsSettingUp = 8;

std::atomic<uint32_t> g_managers{0};

constexpr uint32_t kAckTimeoutMs = 5000;
constexpr uint32_t kIdleExtraMs = 5000;
constexpr uint32_t kSyncTimeoutMs = 100000;

// Slot order is the order in which the renderers are asked to draw; slot 0 stays empty.
constexpr uint32_t kSlotFlag[4] = {0, DMF_D3D9, DMF_DDRAW7, DMF_GDI};

// The renderer of a slot.
std::unique_ptr<CBaseYuv> MakeRenderer(uint32_t slot, uint32_t flags) {
  switch (slot) {
    case CDirect3D9::kRendererId:
      return std::make_unique<CDirect3D9>((flags & DMF_D3D9_SOFTWARE_GL) != 0);
    case CDirectDraw7::kRendererId:
      return std::make_unique<CDirectDraw7>();
    case CGdi::kRendererId:
      return std::make_unique<CGdi>();
    default:
      return nullptr;
  }
}

std::string RendererName(uint32_t id) {
  switch (id) {
    case CDirect3D9::kRendererId:
      return "Direct3D 9 (" + plat::D3D9AdapterDescription() + ")";
    case CDirectDraw7::kRendererId:
      return "DirectDraw 7";
    case CGdi::kRendererId:
      return "GDI";
    default:
      return {};
  }
}

// The name a reason goes with: the renderer alone, without what it runs on.
const char* ShortName(uint32_t id) {
  switch (id) {
    case CDirect3D9::kRendererId:
      return "Direct3D 9";
    case CDirectDraw7::kRendererId:
      return "DirectDraw 7";
    case CGdi::kRendererId:
      return "GDI";
    default:
      return "";
  }
}

}  // namespace

uint32_t CDisplayManager::ManagersAlive() { return g_managers.load(); }

uint32_t RendererFlagsNamed(const char* names) {
  uint32_t flags = 0;
  for (const char* p = names; p && *p;) {
    const char* end = std::strchr(p, ',');
    const std::string name(p, end ? end : p + std::strlen(p));
    if (name == "d3d9") flags |= DMF_D3D9 | DMF_D3D9_SOFTWARE_GL;
    if (name == "ddraw") flags |= DMF_DDRAW7;
    if (name == "gdi") flags |= DMF_GDI;
    p = end ? end + 1 : nullptr;
  }
  return flags & DMF_RENDERER_MASK ? flags : DMF_RENDERER_MASK;
}

CDisplayManager::CDisplayManager() {
  qwFrequency = plat::QueryPerformanceFrequency();
  qwQueueStart = qwLastSchedule = plat::QueryPerformanceCounter();
  ++g_managers;
  hThread.Start([this] { return PresentThread(); });
  if (hThread.Started())
    while (!plat::PostThreadMessage(hThread.Id(), plat::kWmNull, 0, 0)) plat::SwitchToThread();
}

int32_t CDisplayManager::Create(uint32_t flags, const DisplayBlock* region0, CDisplayManager** out) {
  if (!out) return DM_E_NULL_POINTER;
  if ((flags & DMF_RENDERER_MASK) == 0) return DM_E_NO_RENDERER;
  std::unique_ptr<CDisplayManager> m(new CDisplayManager());
  const int32_t rc = m->Init(flags, region0);
  if (rc < 0) return rc;
  *out = m.release();
  return rc;
}

int32_t CDisplayManager::Init(uint32_t flags, const DisplayBlock* region0) {
  if (!hThread.Started() || hThread.Id() == 0) return DM_E_FAIL;
  dwFlags = flags;
  if (!plat::PostThreadMessage(hThread.Id(), DMM_CREATE_RENDERERS, reinterpret_cast<uintptr_t>(&hAck),
                               flags & DMF_RENDERER_MASK))
    return DM_E_FAIL;
  if (!hAck.Wait(kAckTimeoutMs)) return DM_E_FAIL;
  {
    std::lock_guard lk(csManager);
    if (!std::any_of(std::begin(pRenderer), std::end(pRenderer), [](auto& r) { return r != nullptr; }))
      return DM_E_NO_RENDERER;
  }
  if (flags & DMF_SYNC_QUEUE) hSync = std::make_unique<plat::Event>(false);
  return SetRegion(0, region0);
}

CDisplayManager::~CDisplayManager() {
  HookPaint().Unregister(this);
  // The renderers are deleted on the thread that uses them, and nothing is freed before
  // that thread has ended: a bounded wait here would free what a renderer or a host
  // draw callback may still be using.
  if (hThread.Started()) {
    plat::PostThreadMessage(hThread.Id(), DMM_RELEASE_RENDERERS, 0, 0);
    plat::PostThreadMessage(hThread.Id(), DMM_QUIT, 0, 0);
    hThread.Join();
  }
  std::lock_guard lk(csManager);
  ReleaseRenderers();  // the thread never ran, or ended before it got the message
  ReleaseReplaced(ReplaceCurrent(PictureDescriptor{}));
  for (size_t i = bFrontShown ? 1 : 0; i < lstQueue.size(); ++i)
    if (lstQueue[i].pfnRelease)
      lstQueue[i].pfnRelease(const_cast<uint8_t*>(lstQueue[i].pData), lstQueue[i].pReleaseUser);
  lstQueue.clear();
  hSync.reset();
  --g_managers;
}

uint32_t CDisplayManager::PresentThread() {
  plat::NameCurrentThread("kq-display");
  (void)plat::CurrentThreadQueue();  // lets the creator's handshake through
  while (bRunning.load()) {
    uint32_t timeout;
    {
      std::lock_guard lk(csManager);
      timeout = static_cast<uint32_t>(qwDelay) + kIdleExtraMs;
    }
    plat::Waitable* objects[] = {&hTimer};
    const uint32_t r = plat::MsgWaitAny(objects, timeout);
    if (r == 0) {
      TimerStep();
    } else if (r == 1) {
      // One message per wake: a timer that fell due meanwhile is served before the next
      // message, so the steps happen in the order their causes did.
      plat::Msg m;
      if (plat::PeekMessage(&m, plat::kThreadMessagesOnly, true)) HandleMessage(m);
    } else if (r == plat::kWaitTimeout) {
      std::lock_guard lk(csManager);
      if (!lstQueue.empty() && MsSince(qwLastSchedule) >= static_cast<int64_t>(qwDelay)) TimerStep();
    }
  }
  std::lock_guard lk(csManager);
  ReleaseRenderers();
  return 0;
}

void CDisplayManager::HandleMessage(const plat::Msg& m) {
  switch (m.message) {
    case DMM_APPLY_REGIONS: {
      std::lock_guard lk(csManager);
      ApplyPostedRegions();
      break;
    }
    case DMM_QUIT:
      bRunning = false;
      break;
    case DMM_CREATE_RENDERERS:
      CreateRenderers(static_cast<uint32_t>(m.lParam) | (dwFlags & DMF_D3D9_SOFTWARE_GL));
      // The renderers may have brought in libraries (a GL driver) with exit work of their
      // own, which must not run while this thread still draws with them.
      plat::KeepExitHandlerLast();
      if (m.wParam) reinterpret_cast<plat::Event*>(m.wParam)->Set();
      break;
    case DMM_RELEASE_RENDERERS: {
      std::lock_guard lk(csManager);
      ReleaseRenderers();
      if (m.wParam) reinterpret_cast<plat::Event*>(m.wParam)->Set();
      break;
    }
    case DMM_PRESENT_NEXT: {
      std::lock_guard lk(csManager);
      PresentNext();
      break;
    }
    case DMM_REDRAW_REGION: {
      std::lock_guard lk(csManager);
      if (static_cast<uint64_t>(m.lParam) < kRegionCount) DrawRegion(static_cast<uint32_t>(m.lParam));
      break;
    }
    case DMM_FLUSH:
      if (m.wParam) reinterpret_cast<plat::Event*>(m.wParam)->Set();
      break;
    default:
      break;
  }
}

void CDisplayManager::CreateRenderers(uint32_t bits) {
  std::lock_guard lk(csManager);
  // Each is made and initialised whatever became of the others.
  for (uint32_t slot = 1; slot < 4; ++slot) {
    if (!(bits & kSlotFlag[slot]) || pRenderer[slot]) continue;
    std::unique_ptr<CBaseYuv> r = MakeRenderer(slot, bits);
    if (!r) continue;
    const int32_t rc = r->Init();
    if (rc >= 0)
      pRenderer[slot] = std::move(r);
    else
      szNotMade[slot] = r->FailureText(rc);
  }
}

void CDisplayManager::ReleaseRenderers() {
  for (auto& r : pRenderer) r.reset();
}

void CDisplayManager::TimerStep() {
  std::lock_guard lk(csManager);
  if (hSync) hSync->Set();
  if (!lstQueue.empty() && bFrontShown) {
    lstQueue.pop_front();
    bFrontShown = false;
  }
  PresentNext();
}

int32_t CDisplayManager::PresentNext() {
  // Region changes posted before this picture apply to it, whether or not their message
  // has been read yet (a timer that falls due is served first).
  ApplyPostedRegions();
  if (lstQueue.empty()) return DM_S_QUEUE_EMPTY;
  // A front that is already on screen (made current by a timer or time-out step before
  // this request was read) is not made current again: that would release it while shown.
  if (bFrontShown) return DM_OK;
  SetCurrentPicture(lstQueue.front());
  bFrontShown = true;
  int32_t rc = Schedule(stCurrent.dwDuration);
  if (rc < 0) return rc;
  for (uint32_t i = 0; i < kRegionCount; ++i) {
    rc = DrawRegion(i);
    if (rc < 0) break;
  }
  if (rc >= 0 && dwDrawn < kDrawsSettingUp) {
    // The first pictures drawn are where the renderers' libraries set up what they keep
    // for the process (a GL driver compiling its shaders, perhaps only when it flushes a
    // later one), with exit work of their own.
    ++dwDrawn;
    plat::RegisterExitHandlerAgain();
  }
  return rc;
}

void CDisplayManager::SetCurrentPicture(const PictureDescriptor& picture) {
  for (auto& r : pRenderer)
    if (r) r->SetPicture(&picture);
  ReleaseReplaced(ReplaceCurrent(picture));
}

PictureDescriptor CDisplayManager::ReplaceCurrent(const PictureDescriptor& picture) {
  std::lock_guard lk(csCurrent_);
  const PictureDescriptor replaced = stCurrent;
  stCurrent = picture;
  return replaced;
}

void CDisplayManager::ReleaseReplaced(const PictureDescriptor& replaced) {
  // Outside csCurrent_, and still safe: a reader copies the picture under that lock only,
  // and no reader can find it once it has been replaced.
  if (replaced.pfnRelease) replaced.pfnRelease(const_cast<uint8_t*>(replaced.pData), replaced.pReleaseUser);
}

int64_t CDisplayManager::MsSince(int64_t stamp) const {
  return (plat::QueryPerformanceCounter() - stamp) * 1000 / qwFrequency;
}

int32_t CDisplayManager::Schedule(uint32_t durationMs) {
  qwDurationSum += durationMs;
  const int64_t elapsed = MsSince(qwQueueStart);
  const int64_t delay = std::clamp<int64_t>(static_cast<int64_t>(qwDurationSum) - elapsed, 0, kMaxDelayMs);
  qwDelay = static_cast<uint64_t>(delay);
  const int64_t due = delay == 0 ? -1 : -10000 * delay;
  qwLastSchedule = plat::QueryPerformanceCounter();
  return hTimer.Set(due, 0) ? DM_OK : DM_E_TIMER;
}

int32_t CDisplayManager::DrawRegion(uint32_t region) {
  int32_t rc = DM_E_FAIL;
  int32_t firstRc = DM_OK;
  const uint32_t first = FirstSlot();
  for (uint32_t slot = 1; slot < 4; ++slot) {
    if (!pRenderer[slot]) continue;
    rc = pRenderer[slot]->Render(region);
    if (rc == DM_OK) {
      NoteRenderer(region, slot, firstRc);
      return DM_OK;
    }
    if (slot == first) firstRc = rc;
  }
  return rc;
}

uint32_t CDisplayManager::FirstSlot() const {
  for (uint32_t slot = 1; slot < 4; ++slot)
    if (dwFlags & kSlotFlag[slot]) return slot;
  return 0;
}

void CDisplayManager::NoteRenderer(uint32_t region, uint32_t slot, int32_t firstRc) {
  // The window learns it only when it changes: a host asks its window which renderer draws.
  const uint32_t id = pRenderer[slot]->RendererId();
  if (dwDrawnBy[region] == id) return;
  dwDrawnBy[region] = id;
  const uint32_t first = FirstSlot();
  std::string why;
  if (first != 0 && first != slot)
    why = std::string(ShortName(first)) + ": " +
          (pRenderer[first] ? pRenderer[first]->FailureText(firstRc) : szNotMade[first]);
  plat::SetWindowRenderer(stBlock[region].hWnd, id, RendererName(id), first != slot ? first : 0, why);
}

int32_t CDisplayManager::QueuePicture(const PictureDescriptor* picture) {
  const int32_t rc = ValidatePictureDescriptor(picture);
  if (rc < 0) return rc;
  {
    std::lock_guard lk(csManager);
    if (lstQueue.size() >= kMaxQueuedPictures) return DM_E_QUEUE_FULL;
    lstQueue.push_back(*picture);
    if (hSync) hSync->Reset();
    if (lstQueue.size() == 1) {
      qwQueueStart = plat::QueryPerformanceCounter();
      qwDurationSum = 0;
      qwDelay = 0;
      plat::PostThreadMessage(hThread.Id(), DMM_PRESENT_NEXT, 0, 0);
    }
  }
  if (hSync) {
    const uint32_t w = plat::WaitOne(*hSync, kSyncTimeoutMs);
    if (w == plat::kWaitTimeout) return DM_E_SYNC_TIMEOUT;
    if (w != plat::kWaitObject0) return DM_E_FAIL;
  }
  return rc;
}

int32_t CDisplayManager::SetRegion(uint32_t region, const DisplayBlock* block) {
  if (region >= kRegionCount) return DM_E_BAD_REGION;
  std::lock_guard lk(csManager);
  int32_t rc = DM_E_FAIL;
  for (auto& r : pRenderer) {
    if (!r) continue;
    rc = r->SetRegion(region, block);
    if (rc < 0) return rc;
  }
  if (rc < 0) return rc;  // no renderer at all
  if (!block || block->hWnd != stBlock[region].hWnd) dwDrawnBy[region] = 0;
  stBlock[region] = block ? *block : DisplayBlock{};
  if (!(dwFlags & DMF_NO_PAINT_HOOK)) rc = HookPaint().Register(this);
  return rc;
}

int32_t CDisplayManager::PostRegion(uint32_t region, const DisplayBlock* block) {
  if (region >= kRegionCount) return DM_E_BAD_REGION;
  // What the renderers would refuse, so the caller hears it now.
  if (block && block->dwType != kDisplayRecordType) return DM_E_BAD_BLOCK;
  if (block && !plat::IsWindow(block->hWnd)) return DM_E_NO_WINDOW;
  {
    std::lock_guard lk(csPosted_);
    lstPosted_.push_back({region, block == nullptr, false, block ? *block : DisplayBlock{}});
  }
  plat::PostThreadMessage(hThread.Id(), DMM_APPLY_REGIONS, 0, 0);
  return DM_OK;
}

int32_t CDisplayManager::PostDrawDC(uint32_t region, DrawDCProc fn, uintptr_t user) {
  if (region >= kRegionCount) return DM_E_BAD_REGION;
  DisplayBlock drawDC{};
  drawDC.pfnDrawDC = fn;
  drawDC.pDrawDCUser = user;
  {
    std::lock_guard lk(csPosted_);
    lstPosted_.push_back({region, false, true, drawDC});
  }
  plat::PostThreadMessage(hThread.Id(), DMM_APPLY_REGIONS, 0, 0);
  return DM_OK;
}

void CDisplayManager::ApplyPostedRegions() {
  // Every picture passes here, and hardly ever with a change waiting: a list is made only
  // for one (an empty one costs an allocation of its own).
  std::optional<std::deque<PostedRegion>> posted;
  {
    std::lock_guard lk(csPosted_);
    if (lstPosted_.empty()) return;
    posted.emplace().swap(lstPosted_);
  }
  for (const PostedRegion& p : *posted) {
    if (p.clear) {
      SetRegion(p.region, nullptr);
      continue;
    }
    DisplayBlock block = p.block;
    if (p.drawDCOnly) {
      block = stBlock[p.region];
      if (block.dwType != kDisplayRecordType) continue;
      block.pfnDrawDC = p.block.pfnDrawDC;
      block.pDrawDCUser = p.block.pDrawDCUser;
    }
    // Checked when posted; a window destroyed since is refused here, and nobody waits to hear it.
    SetRegion(p.region, &block);
  }
}

void CDisplayManager::GetCurrentPicture(PictureDescriptor* out) {
  if (!out) return;
  std::lock_guard lk(csManager);
  *out = stCurrent;
}

bool CDisplayManager::Flush() {
  plat::Event done(false);
  if (!plat::PostThreadMessage(hThread.Id(), DMM_FLUSH, reinterpret_cast<uintptr_t>(&done), 0)) return false;
  return done.Wait();
}

size_t CDisplayManager::QueuedForTest() {
  std::lock_guard lk(csManager);
  return lstQueue.size();
}

CBaseYuv* CDisplayManager::RendererForTest(uint32_t slot) {
  std::lock_guard lk(csManager);
  return slot < 4 ? pRenderer[slot].get() : nullptr;
}

}  // namespace kq
