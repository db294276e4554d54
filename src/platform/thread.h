// Threads of the platform layer: joinable, with ids, waitable until they end.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/sync.h"

namespace kq::plat {

class Thread {
 public:
  Thread() = default;
  ~Thread();
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;

  // Starts the body at once; false when a thread of this object has not been joined
  // or detached yet, or none can be created.
  bool Start(std::function<uint32_t()> body);
  bool Started() const { return state_ != nullptr; }
  uint32_t Id() const;
  // The object that is signalled when the thread has ended.
  Waitable* Handle() const;
  // True when the thread has ended within the time-out.
  bool Wait(uint32_t timeoutMs = kInfinite) const;
  // Waits for the end and releases the thread; false (thread left running) on time-out.
  bool Join(uint32_t timeoutMs = kInfinite);
  // Lets a thread that has not ended run on by itself (closing its handle).
  void Detach();
  uint32_t ExitCode() const;

 private:
  friend void DetachEndedThreads();
  struct State;
  std::shared_ptr<State> state_;
  mutable std::mutex threadLock_;  // guards thread_ against DetachEndedThreads
  std::thread thread_;
};

uint32_t ProcessorCount();

// Names the calling thread as the system's tools (a profiler, a debugger, top) show it; at
// most 15 characters are kept.
void NameCurrentThread(const char* name);

// Lets every thread of the layer that has ended and is not joined yet go (as if detached by
// its owner), so that a process ending with threads held (HoldLayerThreads) leaves none
// behind unjoined. A later Join of such a thread returns at once.
void DetachEndedThreads();

}  // namespace kq::plat
