#include "player/pulse.h"

#include <algorithm>
#include <cwchar>

#include "platform/mm_timer.h"
#include "platform/process_info.h"

namespace kq {

namespace {
// Creation and teardown of the shared pulse run under one process-wide lock, so a
// holder opened while the last one closes never sees a half-built or dying pulse, and
// two first holders never start two timers.
std::recursive_mutex& PulseLifeLock() {
  // Recursive because AcquireSharedPulse holds it while Open locks it again on the same thread.
  static std::recursive_mutex m;
  return m;
}
constexpr uint32_t kPulsePeriodMs = 5;
}  // namespace

std::wstring SharedObjectMappingName() {
  wchar_t name[64];
  std::swprintf(name, 64, L"SharedObjectMapping%d", static_cast<int>(plat::GetCurrentProcessId()));
  return name;
}

CPulse::CPulse() {
  plat::TimeCaps caps{0, 0};
  if (plat::TimeGetDevCaps(&caps, sizeof caps) != plat::kTimerNoError) caps = {0, 0};
  // A minimum of 4 gives 5, which AcquireSharedPulse still accepts; 5 gives 6 and is refused. A
  // failed query counts as 0 and gives 1.
  uPeriod = caps.wPeriodMin + 1;
  plat::TimeBeginPeriod(uPeriod);
}

CPulse::~CPulse() {
  Stop();
  plat::TimeEndPeriod(uPeriod);
}

int CPulse::AddEvent(plat::Event* hEvent) {
  if (!hEvent) return 0;
  std::lock_guard lk(csEvents);
  // The pointer is not owned, and duplicates are kept: an event added twice needs two removals.
  lstEvents.push_back(hEvent);
  return 1;
}

int CPulse::RemoveEvent(plat::Event* hEvent) {
  std::lock_guard lk(csEvents);
  auto it = std::find(lstEvents.begin(), lstEvents.end(), hEvent);
  if (it == lstEvents.end()) return 0;
  lstEvents.erase(it);
  return 1;
}

int CPulse::Stop() {
  if (uTimerId != 0) {
    // Must come before csEvents is locked: a running callback may be waiting for that lock, and
    // killing the timer while holding it would deadlock.
    plat::TimeKillEvent(uTimerId);  // returns once no callback runs
    uTimerId = 0;
  }
  std::lock_guard lk(csEvents);
  lstEvents.clear();
  return 1;
}

bool CPulse::StartTimer() {
  if (uTimerId != 0) return true;
  lTickCount = 0;
  uTimerId = plat::TimeSetEvent(kPulsePeriodMs, uPeriod, &CPulse::TimerProc, reinterpret_cast<uintptr_t>(this),
                                plat::kTimePeriodic | plat::kTimeCallbackFunction);
  return uTimerId != 0;
}

void CPulse::TimerProc(uint32_t, uint32_t, uintptr_t dwUser, uintptr_t, uintptr_t) {
  auto* self = reinterpret_cast<CPulse*>(dwUser);
  self->lTickCount.fetch_add(1);
  // Every event is set first; the threads asleep on them are woken once the list's lock is
  // let go, so that a woken thread that runs at once on this processor holds up no one.
  plat::detail::Wakes wakes;
  std::lock_guard lk(self->csEvents);
  for (plat::Event* e : self->lstEvents) e->Set(wakes);
}

size_t CPulse::EventCount() const {
  std::lock_guard lk(csEvents);
  return lstEvents.size();
}

template <class T>
int CSharedObject<T>::Open() {
  std::lock_guard life(PulseLifeLock());
  if (pView) return 1;
  hMapping = plat::NamedMapping::CreateOrOpen(SharedObjectMappingName(), sizeof(SharedObjectView<T>));
  if (!hMapping) return 0;
  pView = static_cast<SharedObjectView<T>*>(hMapping->View());
  int32_t expected = 0;
  if (pView->lRefCount.compare_exchange_strong(expected, 1)) {
    // A failed allocation leaves pObject null with the count at 1, so callers must test Object().
    pView->pObject = new (std::nothrow) T();
  } else {
    pView->lRefCount.fetch_add(1);
  }
  return 1;
}

template <class T>
int CSharedObject<T>::Close() {
  std::lock_guard life(PulseLifeLock());
  if (!hMapping || !pView) return 0;
  int32_t expected = 1;
  if (pView->lRefCount.compare_exchange_strong(expected, 0)) {
    delete pView->pObject;
    pView->pObject = nullptr;
  } else {
    pView->lRefCount.fetch_sub(1);
  }
  pView = nullptr;
  hMapping.reset();
  return 1;
}

template class CSharedObject<CPulse>;

std::unique_ptr<PulseHolder> AcquireSharedPulse() {
  std::lock_guard life(PulseLifeLock());
  auto holder = std::make_unique<PulseHolder>();
  if (!holder->Open()) return nullptr;
  CPulse* pulse = holder->Object();
  // No pulse object (allocation failed) counts as a pulse that cannot run.
  if (!pulse || pulse->Period() > kPulsePeriodMs) return nullptr;
  if (!pulse->StartTimer()) return nullptr;
  return holder;
}

int32_t SharedPulseRefCount() {
  std::lock_guard life(PulseLifeLock());
  auto mapping = plat::NamedMapping::CreateOrOpen(SharedObjectMappingName(), sizeof(SharedObjectView<CPulse>));
  if (!mapping) return 0;
  return static_cast<SharedObjectView<CPulse>*>(mapping->View())->lRefCount.load();
}

void PulseForkPrepare() { PulseLifeLock().lock(); }
void PulseForkRelease(bool child) {
  // A recursive lock knows its owner by thread id, which the child's thread does not share:
  // the child gets a fresh one.
  if (child)
    new (&PulseLifeLock()) std::recursive_mutex;
  else
    PulseLifeLock().unlock();
}

namespace detail {
void WarmUpPulse() { (void)PulseLifeLock(); }
}  // namespace detail

}  // namespace kq
