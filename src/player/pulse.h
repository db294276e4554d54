// The timing pulse: one 5 ms periodic timer per process that sets every event
// registered with it. Players and file sources pace their threads on those events.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/named_mapping.h"
#include "platform/sync.h"

namespace kq {

class CPulse {
 public:
  CPulse();
  virtual ~CPulse();
  CPulse(const CPulse&) = delete;
  CPulse& operator=(const CPulse&) = delete;

  // 1 when registered, 0 for a null handle. A handle may be registered more than once.
  int AddEvent(plat::Event* hEvent);
  // 1 when one registration of the handle was removed, 0 when none was found.
  int RemoveEvent(plat::Event* hEvent);
  // Kills the timer (waiting for a callback that runs) and drops every registration.
  int Stop();
  // Starts the periodic timer unless it runs; false when it cannot be started.
  bool StartTimer();

  static void TimerProc(uint32_t uTimerId, uint32_t uMsg, uintptr_t dwUser, uintptr_t dw1, uintptr_t dw2);

  int32_t TickCount() const { return lTickCount.load(); }
  uint32_t Period() const { return uPeriod; }
  uint32_t TimerId() const { return uTimerId; }
  size_t EventCount() const;

 private:
  std::atomic<int32_t> lTickCount{0};
  std::vector<plat::Event*> lstEvents;  // in registration order
  mutable std::mutex csEvents;
  uint32_t uTimerId = 0;
  uint32_t uPeriod = 0xFFFFFFFFu;
};

// The content of the named mapping that holds the process's one object.
template <class T>
struct SharedObjectView {
  std::atomic<int32_t> lRefCount;
  T* pObject;
};

// Holder of the one instance of T in the process, found through a mapping named from
// the process id and counted there.
template <class T>
class CSharedObject {
 public:
  CSharedObject() = default;
  virtual ~CSharedObject() { Close(); }
  CSharedObject(const CSharedObject&) = delete;
  CSharedObject& operator=(const CSharedObject&) = delete;

  // 1 when the mapping and the view exist.
  virtual int Open();
  // 1 when it had a mapping and a view to release.
  virtual int Close();

  T* Object() const { return pView ? pView->pObject : nullptr; }
  int32_t RefCount() const { return pView ? pView->lRefCount.load() : 0; }

 private:
  std::shared_ptr<plat::NamedMapping> hMapping;
  SharedObjectView<T>* pView = nullptr;
};

using PulseHolder = CSharedObject<CPulse>;

// A new holder whose pulse runs, or null when the pulse cannot run.
std::unique_ptr<PulseHolder> AcquireSharedPulse();

// The name of the process's mapping, "SharedObjectMapping" and the process id.
std::wstring SharedObjectMappingName();

// Holders of the pulse in this process, for tests and diagnostics.
int32_t SharedPulseRefCount();

// Around fork: the lock of the pulse's creation and teardown is held by the forking thread
// and given back on both sides. A child finds its own pulse by its own process id.
void PulseForkPrepare();
void PulseForkRelease(bool child);

}  // namespace kq
