/*
 * Watches for window repaints and turns each into redraw requests for the display managers drawing
 * there. Register copies a manager's windows and presentation thread into a shared list, then
 * hooks the threads owning those windows. Both hook procedures feed OnPaint, which looks the
 * painted window up in that list. The list and the hook records are guarded by one lock, and a
 * flag mirrors whether the list has entries.
 */
#include "display/hook_paint.h"

#include <algorithm>
#include <atomic>

#include "display/display_manager.h"
#include "platform/lasting.h"

namespace kq {

namespace {

// Sees messages sent straight to a window procedure, such as the WM_PAINT from UpdateWindow, which
// never pass through the queue that GetMessageHook watches.
intptr_t KQ_STDCALL CallWndProcHook(int code, uintptr_t wParam, intptr_t lParam) {
  const auto* cwp = reinterpret_cast<const plat::CWPSTRUCT*>(lParam);
  if (code == plat::kHcAction && cwp && cwp->hwnd && cwp->message == plat::kWmPaint) HookPaint().OnPaint(cwp->hwnd);
  return plat::CallNextHookEx(nullptr, code, wParam, lParam);
}

intptr_t KQ_STDCALL GetMessageHook(int code, uintptr_t wParam, intptr_t lParam) {
  const auto* msg = reinterpret_cast<const plat::Msg*>(lParam);
  // A peek that leaves the message queued also arrives here, so only the removing call counts and
  // one paint is not reported twice.
  if (code == plat::kHcAction && wParam == plat::kPmRemove && msg && msg->hwnd && msg->message == plat::kWmPaint)
    HookPaint().OnPaint(msg->hwnd);
  return plat::CallNextHookEx(nullptr, code, wParam, lParam);
}

}  // namespace

CHookPaint& HookPaint() {
  static plat::Lasting<CHookPaint> hook;
  return *hook;
}

CHookPaint::CHookPaint() {
  // The window layer's registries must outlive this object, which unhooks at unload.
  plat::detail::WarmUpWindows();
}

CHookPaint::~CHookPaint() { UnhookAll(); }

int32_t CHookPaint::Register(CDisplayManager* manager) {
  if (!manager) return DM_E_NULL_POINTER;
  Watched w{manager, manager->PresentThreadId(), {}};
  for (uint32_t i = 0; i < kRegionCount; ++i) {
    const DisplayBlock b = manager->Block(i);
    // The slot index is the region number OnPaint posts, so a region without a display record
    // keeps its place as null.
    w.windows[i] = b.dwType == kDisplayRecordType ? b.hWnd : nullptr;
  }
  {
    std::lock_guard lk(csHook);
    // Registering again replaces the old snapshot, while hooks already set on threads stay until
    // UnhookAll.
    auto it = std::find_if(lstManagers.begin(), lstManagers.end(), [&](auto& e) { return e.manager == manager; });
    if (it == lstManagers.end())
      lstManagers.push_back(w);
    else
      *it = w;
    std::atomic_ref(bAnyManager).store(true);
  }
  for (HWND hwnd : w.windows) {
    if (!hwnd || !plat::IsWindow(hwnd)) continue;
    const int32_t rc = HookThread(plat::GetWindowThreadProcessId(hwnd, nullptr));
    if (rc < 0) return rc;
  }
  return DM_OK;
}

int32_t CHookPaint::Unregister(CDisplayManager* manager) {
  if (!manager) return DM_E_NULL_POINTER;
  std::lock_guard lk(csHook);
  std::erase_if(lstManagers, [&](auto& e) { return e.manager == manager; });
  std::atomic_ref(bAnyManager).store(!lstManagers.empty());
  return DM_OK;
}

// Windows sharing a thread share one record: three windows on one thread lead to a single pair of
// hooks.
int32_t CHookPaint::HookThread(uint32_t threadId) {
  if (threadId == 0) return DM_E_BAD_PICTURE;
  std::lock_guard lk(csHook);
  for (const HookRecord& r : lstHooks)
    if (r.dwThreadId == threadId) return DM_OK;
  // A failed installation is kept as a record all the same, so the thread is not
  // tried again.
  HookRecord r{};
  r.hCallWndProc = plat::SetWindowsHookEx(plat::kWhCallWndProc, CallWndProcHook, nullptr, threadId);
  r.hGetMessage = plat::SetWindowsHookEx(plat::kWhGetMessage, GetMessageHook, nullptr, threadId);
  r.dwThreadId = threadId;
  lstHooks.push_back(r);
  return DM_OK;
}

void CHookPaint::OnPaint(HWND hwnd) {
  if (!std::atomic_ref(bAnyManager).load()) return;
  std::lock_guard lk(csHook);
  // The search goes on after a match, since one window may show several regions: two matching
  // slots give two messages, each with its own index.
  for (const Watched& w : lstManagers)
    for (uint32_t i = 0; i < kRegionCount; ++i)
      if (w.windows[i] == hwnd) plat::PostThreadMessage(w.presentThread, DMM_REDRAW_REGION, 0, i);
}

void CHookPaint::UnhookAll() {
  std::vector<HookRecord> hooks;
  {
    std::lock_guard lk(csHook);
    // Emptying the member list means a second call, such as the destructor's, finds nothing left
    // to unhook.
    hooks.swap(lstHooks);
    lstManagers.clear();
    std::atomic_ref(bAnyManager).store(false);
  }
  // Unhooking waits for hook calls in progress, which may be waiting for this lock.
  for (const HookRecord& r : hooks) {
    if (r.hCallWndProc) plat::UnhookWindowsHookEx(r.hCallWndProc);
    if (r.hGetMessage) plat::UnhookWindowsHookEx(r.hGetMessage);
  }
}

size_t CHookPaint::ManagersForTest() {
  std::lock_guard lk(csHook);
  return lstManagers.size();
}

size_t CHookPaint::HookedThreadsForTest() {
  std::lock_guard lk(csHook);
  return lstHooks.size();
}

}  // namespace kq
