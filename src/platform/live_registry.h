// The objects of one kind that are alive now, known by address. A handle that a caller
// passes in is accepted only while it names one of them: a probe of the memory behind a
// pointer has no sound form here, and a registry also refuses an address whose memory has
// been reused. Its owner builds it when the module loads, before any object it will list,
// so that it outlives every destructor that may still look one up.
#pragma once

#include <mutex>
#include <unordered_set>

namespace kq::plat {

template <class T>
class LiveRegistry {
 public:
  void Add(T* item) {
    std::lock_guard l(lock_);
    items_.insert(item);
  }
  // True when the item was registered (it is not any more).
  bool Remove(const T* item) {
    std::lock_guard l(lock_);
    return items_.erase(const_cast<T*>(item)) != 0;
  }
  bool Contains(const T* item) const {
    std::lock_guard l(lock_);
    return items_.count(const_cast<T*>(item)) != 0;
  }
  // Runs fn(T&) with the registry's lock held, so that the item is not removed meanwhile:
  // true, or false (fn not run) when the item is not registered.
  template <class F>
  bool Visit(const T* item, F&& fn) const {
    std::lock_guard l(lock_);
    auto it = items_.find(const_cast<T*>(item));
    if (it == items_.end()) return false;
    fn(**it);
    return true;
  }
  // Runs fn(T&) for every registered item, with the registry's lock held.
  template <class F>
  void ForEach(F&& fn) const {
    std::lock_guard l(lock_);
    for (T* item : items_) fn(*item);
  }

  // Around fork: the lock is taken before it and given back in both processes, so that the
  // child finds the set whole. The child then forgets what the parent's threads had.
  void LockForFork() { lock_.lock(); }
  void UnlockAfterFork() { lock_.unlock(); }
  void ClearInChild() { items_.clear(); }

 private:
  mutable std::mutex lock_;
  std::unordered_set<T*> items_;
};

}  // namespace kq::plat
