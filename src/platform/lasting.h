// A process-wide object of the module that a thread left running at exit may still use.
//
// A host may end its process from inside one of the module's callbacks: that port cannot be
// closed (its thread is the one exiting), so its other threads play on while the process
// runs its exit work, and they use the module's locks, registries, pools and timers. Such
// objects are held in a Lasting: it is destroyed with the module as usual, unless the exit
// work had to leave a port open (KeepProcessObjects), when it is left as it is for the
// process's last moments. When the library is unloaded every port has been closed (an open
// port keeps the module loaded), so an unload always destroys them. An object that can tell
// whether it is still in use (a member InUse()) is left as it is while it is.
#pragma once

#include <new>
#include <utility>

namespace kq::plat {

// From now on the module's lasting objects outlive the exit work. Called by the exit work
// when it leaves a port whose threads go on.
void KeepProcessObjects();
bool ProcessObjectsKept();

template <class T>
class Lasting {
 public:
  template <class... Args>
  explicit Lasting(Args&&... args) {
    ::new (static_cast<void*>(storage_)) T(std::forward<Args>(args)...);
  }
  ~Lasting() {
    if (ProcessObjectsKept()) return;
    if constexpr (requires(T& t) { t.InUse(); })
      if (Get().InUse()) return;
    Get().~T();
  }
  Lasting(const Lasting&) = delete;
  Lasting& operator=(const Lasting&) = delete;

  T& Get() { return *std::launder(reinterpret_cast<T*>(storage_)); }
  T& operator*() { return Get(); }
  T* operator->() { return &Get(); }

 private:
  alignas(T) unsigned char storage_[sizeof(T)];
};

}  // namespace kq::plat
