#include "display/display_manager.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "display/d3d9_renderer.h"
#include "display/ddraw_renderer.h"
#include "display/fourcc.h"
#include "display/gdi_renderer.h"
#include "display/hook_paint.h"
#include "platform/exit_order.h"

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
std::unique_ptr<CBaseYuv> MakeRenderer(uint32_t slot) {
  switch (slot) {
    case CDirect3D9::kRendererId: return std::make_unique<CDirect3D9>();
    case CDirectDraw7::kRendererId: return std::make_unique<CDirectDraw7>();
    case CGdi::kRendererId: return std::make_unique<CGdi>();
    default: return nullptr;
  }
}

std::string RendererName(uint32_t id) {
  switch (id) {
    case CDirect3D9::kRendererId: return "Direct3D 9 (" + plat::D3D9AdapterDescription() + ")";
    case CDirectDraw7::kRendererId: return "DirectDraw 7";
    case CGdi::kRendererId: return "GDI";
    default: return {};
  }
}

}  // namespace

uint32_t CDisplayManager::ManagersAlive() { return g_managers.load(); }

uint32_t RendererFlagsNamed(const char* names) {
  uint32_t flags = 0;
  for (const char* p = names; p && *p;) {
    const char* end = std::strchr(p, ',');
    const std::string name(p, end ? end : p + std::strlen(p));
    if (name == "d3d9") flags |= DMF_D3D9;
    if (name == "ddraw") flags |= DMF_DDRAW7;
    if (name == "gdi") flags |= DMF_GDI;
    p = end ? end + 1 : nullptr;
  }
  return flags ? flags : DMF_RENDERER_MASK;
}

CDisplayManager::CDisplayManager() {
  m_qwFrequency = plat::QueryPerformanceFrequency();
  m_qwQueueStart = m_qwLastSchedule = plat::QueryPerformanceCounter();
  ++g_managers;
  m_thread.Start([this] { return PresentThread(); });
  if (m_thread.Started())
    while (!plat::PostThreadMessage(m_thread.Id(), plat::kWmNull, 0, 0)) plat::SwitchToThread();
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
  if (!m_thread.Started() || m_thread.Id() == 0) return DM_E_FAIL;
  m_dwFlags = flags;
  if (!plat::PostThreadMessage(m_thread.Id(), DMM_CREATE_RENDERERS, reinterpret_cast<uintptr_t>(&m_hAck),
                               flags & DMF_RENDERER_MASK))
    return DM_E_FAIL;
  if (!m_hAck.Wait(kAckTimeoutMs)) return DM_E_FAIL;
  {
    std::lock_guard lk(m_cs);
    if (!std::any_of(std::begin(m_pRenderer), std::end(m_pRenderer), [](auto& r) { return r != nullptr; }))
      return DM_E_NO_RENDERER;
  }
  if (flags & DMF_SYNC_QUEUE) m_hSync = std::make_unique<plat::Event>(false);
  return SetRegion(0, region0);
}

CDisplayManager::~CDisplayManager() {
  HookPaint().Unregister(this);
  // The renderers are deleted on the thread that uses them, and nothing is freed before
  // that thread has ended: a bounded wait here would free what a renderer or a host
  // draw callback may still be using.
  if (m_thread.Started()) {
    plat::PostThreadMessage(m_thread.Id(), DMM_RELEASE_RENDERERS, 0, 0);
    plat::PostThreadMessage(m_thread.Id(), DMM_QUIT, 0, 0);
    m_thread.Join();
  }
  std::lock_guard lk(m_cs);
  ReleaseRenderers();  // the thread never ran, or ended before it got the message
  if (m_current.pfnRelease) m_current.pfnRelease(const_cast<uint8_t*>(m_current.pData), m_current.pReleaseUser);
  m_current = PictureDescriptor{};
  for (size_t i = m_bFrontShown ? 1 : 0; i < m_queue.size(); ++i)
    if (m_queue[i].pfnRelease) m_queue[i].pfnRelease(const_cast<uint8_t*>(m_queue[i].pData), m_queue[i].pReleaseUser);
  m_queue.clear();
  m_hSync.reset();
  --g_managers;
}

uint32_t CDisplayManager::PresentThread() {
  (void)plat::CurrentThreadQueue();  // lets the creator's handshake through
  while (m_bRunning.load()) {
    uint32_t timeout;
    {
      std::lock_guard lk(m_cs);
      timeout = static_cast<uint32_t>(m_qwDelay) + kIdleExtraMs;
    }
    plat::Waitable* objects[] = {&m_hTimer};
    const uint32_t r = plat::MsgWaitAny(objects, timeout);
    if (r == 0) {
      TimerStep();
    } else if (r == 1) {
      // One message per wake: a timer that fell due meanwhile is served before the next
      // message, so the steps happen in the order their causes did.
      plat::Msg m;
      if (plat::PeekMessage(&m, plat::kThreadMessagesOnly, true)) HandleMessage(m);
    } else if (r == plat::kWaitTimeout) {
      std::lock_guard lk(m_cs);
      if (!m_queue.empty() && MsSince(m_qwLastSchedule) >= static_cast<int64_t>(m_qwDelay)) TimerStep();
    }
  }
  std::lock_guard lk(m_cs);
  ReleaseRenderers();
  return 0;
}

void CDisplayManager::HandleMessage(const plat::Msg& m) {
  switch (m.message) {
    case DMM_QUIT:
      m_bRunning = false;
      break;
    case DMM_CREATE_RENDERERS:
      CreateRenderers(static_cast<uint32_t>(m.lParam));
      // The renderers may have brought in libraries (a GL driver) with exit work of their
      // own, which must not run while this thread still draws with them.
      plat::KeepExitHandlerLast();
      if (m.wParam) reinterpret_cast<plat::Event*>(m.wParam)->Set();
      break;
    case DMM_RELEASE_RENDERERS: {
      std::lock_guard lk(m_cs);
      ReleaseRenderers();
      if (m.wParam) reinterpret_cast<plat::Event*>(m.wParam)->Set();
      break;
    }
    case DMM_PRESENT_NEXT: {
      std::lock_guard lk(m_cs);
      PresentNext();
      break;
    }
    case DMM_REDRAW_REGION: {
      std::lock_guard lk(m_cs);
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
  std::lock_guard lk(m_cs);
  // Each is made and initialised whatever became of the others.
  for (uint32_t slot = 1; slot < 4; ++slot) {
    if (!(bits & kSlotFlag[slot]) || m_pRenderer[slot]) continue;
    std::unique_ptr<CBaseYuv> r = MakeRenderer(slot);
    if (r && r->Init() >= 0) m_pRenderer[slot] = std::move(r);
  }
}

void CDisplayManager::ReleaseRenderers() {
  for (auto& r : m_pRenderer) r.reset();
}

void CDisplayManager::TimerStep() {
  std::lock_guard lk(m_cs);
  if (m_hSync) m_hSync->Set();
  if (!m_queue.empty() && m_bFrontShown) {
    m_queue.pop_front();
    m_bFrontShown = false;
  }
  PresentNext();
}

int32_t CDisplayManager::PresentNext() {
  if (m_queue.empty()) return DM_S_QUEUE_EMPTY;
  // A front that is already on screen (made current by a timer or time-out step before
  // this request was read) is not made current again: that would release it while shown.
  if (m_bFrontShown) return DM_OK;
  SetCurrentPicture(m_queue.front());
  m_bFrontShown = true;
  int32_t rc = Schedule(m_current.dwDuration);
  if (rc < 0) return rc;
  for (uint32_t i = 0; i < kRegionCount; ++i) {
    rc = DrawRegion(i);
    if (rc < 0) break;
  }
  if (rc >= 0 && m_dwDrawn < kDrawsSettingUp) {
    // The first pictures drawn are where the renderers' libraries set up what they keep
    // for the process (a GL driver compiling its shaders, perhaps only when it flushes a
    // later one), with exit work of their own.
    ++m_dwDrawn;
    plat::RegisterExitHandlerAgain();
  }
  return rc;
}

void CDisplayManager::SetCurrentPicture(const PictureDescriptor& picture) {
  for (auto& r : m_pRenderer)
    if (r) r->SetPicture(&picture);
  if (m_current.pfnRelease) m_current.pfnRelease(const_cast<uint8_t*>(m_current.pData), m_current.pReleaseUser);
  m_current = picture;
}

int64_t CDisplayManager::MsSince(int64_t stamp) const {
  return (plat::QueryPerformanceCounter() - stamp) * 1000 / m_qwFrequency;
}

int32_t CDisplayManager::Schedule(uint32_t durationMs) {
  m_qwDurationSum += durationMs;
  const int64_t elapsed = MsSince(m_qwQueueStart);
  const int64_t delay = std::clamp<int64_t>(static_cast<int64_t>(m_qwDurationSum) - elapsed, 0, kMaxDelayMs);
  m_qwDelay = static_cast<uint64_t>(delay);
  const int64_t due = delay == 0 ? -1 : -10000 * delay;
  m_qwLastSchedule = plat::QueryPerformanceCounter();
  return m_hTimer.Set(due, 0) ? DM_OK : DM_E_TIMER;
}

int32_t CDisplayManager::DrawRegion(uint32_t region) {
  int32_t rc = DM_E_FAIL;
  for (auto& r : m_pRenderer) {
    if (!r) continue;
    rc = r->Render(region);
    if (rc == DM_OK) {
      NoteRenderer(region, r->RendererId());
      return DM_OK;
    }
  }
  return rc;
}

void CDisplayManager::NoteRenderer(uint32_t region, uint32_t id) {
  // The window learns it only when it changes: a host asks its window which renderer draws.
  if (m_dwDrawnBy[region] == id) return;
  m_dwDrawnBy[region] = id;
  plat::SetWindowRenderer(m_block[region].hWnd, id, RendererName(id));
}

int32_t CDisplayManager::QueuePicture(const PictureDescriptor* picture) {
  const int32_t rc = ValidatePictureDescriptor(picture);
  if (rc < 0) return rc;
  {
    std::lock_guard lk(m_cs);
    if (m_queue.size() >= kMaxQueuedPictures) return DM_E_QUEUE_FULL;
    m_queue.push_back(*picture);
    if (m_hSync) m_hSync->Reset();
    if (m_queue.size() == 1) {
      m_qwQueueStart = plat::QueryPerformanceCounter();
      m_qwDurationSum = 0;
      m_qwDelay = 0;
      plat::PostThreadMessage(m_thread.Id(), DMM_PRESENT_NEXT, 0, 0);
    }
  }
  if (m_hSync) {
    const uint32_t w = plat::WaitOne(*m_hSync, kSyncTimeoutMs);
    if (w == plat::kWaitTimeout) return DM_E_SYNC_TIMEOUT;
    if (w != plat::kWaitObject0) return DM_E_FAIL;
  }
  return rc;
}

int32_t CDisplayManager::SetRegion(uint32_t region, const DisplayBlock* block) {
  if (region >= kRegionCount) return DM_E_BAD_REGION;
  std::lock_guard lk(m_cs);
  int32_t rc = DM_E_FAIL;
  for (auto& r : m_pRenderer) {
    if (!r) continue;
    rc = r->SetRegion(region, block);
    if (rc < 0) return rc;
  }
  if (rc < 0) return rc;  // no renderer at all
  if (!block || block->hWnd != m_block[region].hWnd) m_dwDrawnBy[region] = 0;
  m_block[region] = block ? *block : DisplayBlock{};
  if (!(m_dwFlags & DMF_NO_PAINT_HOOK)) rc = HookPaint().Register(this);
  return rc;
}

void CDisplayManager::GetCurrentPicture(PictureDescriptor* out) {
  if (!out) return;
  std::lock_guard lk(m_cs);
  *out = m_current;
}

bool CDisplayManager::Flush() {
  plat::Event done(false);
  if (!plat::PostThreadMessage(m_thread.Id(), DMM_FLUSH, reinterpret_cast<uintptr_t>(&done), 0)) return false;
  return done.Wait();
}

size_t CDisplayManager::QueuedForTest() {
  std::lock_guard lk(m_cs);
  return m_queue.size();
}

CBaseYuv* CDisplayManager::RendererForTest(uint32_t slot) {
  std::lock_guard lk(m_cs);
  return slot < 4 ? m_pRenderer[slot].get() : nullptr;
}

}  // namespace kq
