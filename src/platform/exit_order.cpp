#include "platform/exit_order.h"

#include <dlfcn.h>
#include <link.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstring>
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
std::atomic<bool> g_unloading{false};

// A finaliser of the library. When the library is unloaded the runtime runs its finalisers,
// and the last of them (the runtime's own) runs the destructors of its objects: this one
// runs before those. At process exit the destructors run first, from the exit list, and the
// finalisers only after them.
__attribute__((destructor)) void NoteUnloading() { g_unloading = true; }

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

namespace {

// The paths of the libraries loaded now, sorted.
std::vector<std::string> LoadedLibraries() {
  std::vector<std::string> paths;
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* out) {
        if (info->dlpi_name && std::strchr(info->dlpi_name, '/'))
          static_cast<std::vector<std::string>*>(out)->emplace_back(info->dlpi_name);
        return 0;
      },
      &paths);
  std::sort(paths.begin(), paths.end());
  return paths;
}

// Marks a loaded library never to be unloaded: this takes a reference and gives it back at
// once; the mark stays.
void KeepLoaded(const char* name) {
  if (void* lib = dlopen(name, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE)) dlclose(lib);
}

}  // namespace

KeepLibrariesLoadedInScope::KeepLibrariesLoadedInScope() : before_(LoadedLibraries()), loads_(LoadsSoFar()) {}

KeepLibrariesLoadedInScope::~KeepLibrariesLoadedInScope() {
  if (LoadsSoFar() == loads_) return;
  for (const std::string& path : LoadedLibraries())
    if (!std::binary_search(before_.begin(), before_.end(), path)) KeepLoaded(path.c_str());
}

void KeepDependenciesLoaded() {
  Dl_info info{};
  link_map* self = nullptr;
  if (!dladdr1(reinterpret_cast<void*>(&KeepDependenciesLoaded), &info, reinterpret_cast<void**>(&self),
               RTLD_DL_LINKMAP) ||
      !self || !self->l_name || !*self->l_name || !self->l_ld)
    return;
  // The loader has relocated the addresses in the dynamic section, except where that
  // section is read-only; then they are still relative to the object's base.
  const ElfW(Dyn)* dyn = self->l_ld;
  uintptr_t strtab = 0;
  for (const ElfW(Dyn)* d = dyn; d->d_tag != DT_NULL; ++d)
    if (d->d_tag == DT_STRTAB) strtab = d->d_un.d_ptr;
  if (strtab == 0) return;
  if (strtab < self->l_addr) strtab += self->l_addr;
  const char* names = reinterpret_cast<const char*>(strtab);
  for (const ElfW(Dyn)* d = dyn; d->d_tag != DT_NULL; ++d)
    if (d->d_tag == DT_NEEDED) KeepLoaded(names + d->d_un.d_val);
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

bool ModuleUnloading() { return g_unloading.load(); }

namespace detail {
// Around fork: a child never finds the exit list's lock held by a parent's thread (one that
// was opening a port, and asking the loader to keep the module, as the process forked).
void ExitOrderForkPrepare() { g_lock.lock(); }
void ExitOrderForkRelease() { g_lock.unlock(); }
}  // namespace detail

}  // namespace kq::plat
