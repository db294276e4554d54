#include "platform/exit_order.h"

#include <dlfcn.h>
#include <link.h>

#include <atomic>
#include <cstddef>
#include <mutex>

#include "platform/lasting.h"
#include "platform/sync.h"
#include "platform/thread.h"

// The runtime's registration of exit work for this module (what static destructors use):
// run at process exit, and when the module is unloaded.
extern "C" int __cxa_atexit(void (*fn)(void*), void* arg, void* dso);
extern "C" void* __dso_handle __attribute__((visibility("hidden")));

namespace kq::plat {

namespace {

// Registrations beyond the first are bounded, so that libraries loaded and unloaded over
// and over, or displays made again and again, cannot make the exit list grow without end.
// The libraries set up their teardown at their first uses, early in the process.
constexpr int kMaxRegistrations = 256;

std::mutex g_lock;  // trivially destructible: usable by the exit handler itself
void (*g_handler)() = nullptr;
std::atomic<bool> g_ran{false};  // the exit work has begun
void* g_self = nullptr;          // the module's own handle while it keeps itself loaded
unsigned long long g_loadsAtRegistration = 0;
int g_registrations = 0;
std::atomic<bool> g_keepObjects{false};

void RunOnce(void*) {
  if (g_ran.exchange(true)) return;
  void (*handler)();
  {
    std::lock_guard l(g_lock);
    handler = g_handler;
  }
  if (handler) handler();
}

// How many objects the loader has loaded since the process began.
unsigned long long LoadsSoFar() {
  unsigned long long adds = 0;
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t size, void* out) {
        if (size >= offsetof(dl_phdr_info, dlpi_adds) + sizeof info->dlpi_adds)
          *static_cast<unsigned long long*>(out) = info->dlpi_adds;
        return 1;  // the count is the same in every entry
      },
      &adds);
  return adds;
}

// The caller holds g_lock.
void RegisterLocked() {
  if (__cxa_atexit(&RunOnce, nullptr, &__dso_handle) != 0) return;
  g_loadsAtRegistration = LoadsSoFar();
  ++g_registrations;
}

}  // namespace

void SetExitHandler(void (*handler)()) {
  std::lock_guard l(g_lock);
  if (g_handler || !handler) return;
  g_handler = handler;
  RegisterLocked();
}

void KeepExitHandlerLast() {
  std::lock_guard l(g_lock);
  if (!g_handler || g_ran || g_registrations >= kMaxRegistrations) return;
  if (LoadsSoFar() != g_loadsAtRegistration) RegisterLocked();
}

void RegisterExitHandlerAgain() {
  std::lock_guard l(g_lock);
  if (g_handler && !g_ran && g_registrations < kMaxRegistrations) RegisterLocked();
}

void KeepModuleLoaded(bool keep) {
  std::lock_guard l(g_lock);
  if (keep == (g_self != nullptr)) return;
  if (keep) {
    // A reference of its own to the loaded file this function is in (none when the module
    // is part of a program rather than a library: a program is never unloaded).
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&KeepModuleLoaded), &info) && info.dli_fname)
      g_self = dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD);
  } else if (!g_ran) {
    // The host holds a reference of its own while it calls in, so this never unloads the
    // module under the call; during the exit work it could, and is left to the runtime.
    dlclose(g_self);
    g_self = nullptr;
  }
}

void KeepProcessObjects() { g_keepObjects = true; }

void LeaveThreadsAtExit() {
  KeepProcessObjects();
  // A thread busy in a decode or a draw reaches its next wait within a picture's time; one
  // that is blocked on a lock held by the exiting thread never does, and needs no waiting
  // for.
  constexpr uint32_t kHoldMs = 1000;
  HoldLayerThreads(kHoldMs);
  DetachEndedThreads();
}

bool ProcessObjectsKept() { return g_keepObjects.load(); }

}  // namespace kq::plat
