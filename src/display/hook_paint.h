// The process-wide paint hook: redraws the video of a window when it is repainted.
// Every thread that owns a window some display manager draws into gets two hooks that
// watch for WM_PAINT; a paint posts a redraw of each affected region to its manager's
// presentation thread and never waits for it.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "display/display_types.h"
#include "platform/window/window.h"

namespace kq {

class CDisplayManager;

class CHookPaint {
 public:
  CHookPaint();
  virtual ~CHookPaint();
  CHookPaint(const CHookPaint&) = delete;
  CHookPaint& operator=(const CHookPaint&) = delete;

  // Called with the manager's lock held, after its regions changed.
  int32_t Register(CDisplayManager* manager);
  int32_t Unregister(CDisplayManager* manager);
  int32_t HookThread(uint32_t threadId);
  void OnPaint(HWND hwnd);
  void UnhookAll();

  size_t ManagersForTest();
  size_t HookedThreadsForTest();

 private:
  struct HookRecord {
    plat::HHOOK hCallWndProc;
    plat::HHOOK hGetMessage;
    uint32_t dwThreadId;
  };
  // What a paint needs of a manager, copied at registration so that a paint never
  // reads the manager itself.
  struct Watched {
    CDisplayManager* manager;
    uint32_t presentThread;
    HWND windows[kRegionCount];
  };
  std::vector<Watched> lstManagers;
  std::vector<HookRecord> lstHooks;
  std::recursive_mutex csHook;
  bool bAnyManager = false;  // read without the lock, as a fast exit
};

// The one instance, built at library load (api/module_init.cpp).
CHookPaint& HookPaint();

}  // namespace kq
