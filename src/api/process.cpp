#include "api/process.h"

#include <pthread.h>

#include <memory>

#include "api/port_table.h"
#include "demux/frame.h"
#include "platform/cpu_load.h"
#include "platform/sync.h"
#include "platform/thread.h"
#include "player/decoded_picture.h"
#include "player/pulse.h"

namespace kq {

namespace detail {
void DemuxForkPrepare();
void DemuxForkRelease();
void AudioForkPrepare();
void AudioForkRelease();
}  // namespace detail

std::atomic<uint32_t> g_bCpuMonitorRun{0};

namespace {
// The monitor waits on this instead of sleeping, so that shutdown need not wait out
// a 100 ms sleep.
plat::Event* g_hCpuMonitorStop = nullptr;
plat::Thread* g_hCpuMonitorThread = nullptr;
constexpr uint32_t kSampleMs = 100;
constexpr uint32_t kShutdownWaitMs = 500;

void StartMonitor() {
  g_bCpuMonitorRun = 1;
  g_hCpuMonitorStop = new plat::Event(true);
  g_hCpuMonitorThread = new plat::Thread;
  if (!g_hCpuMonitorThread->Start([] { return CpuLoadThread(&g_bCpuMonitorRun); })) {
    delete g_hCpuMonitorThread;
    g_hCpuMonitorThread = nullptr;
  }
}

void StopMonitor() {
  g_bCpuMonitorRun = 0;
  if (g_hCpuMonitorStop) g_hCpuMonitorStop->Set();
  if (g_hCpuMonitorThread) {
    // A monitor held at exit (the exit work left a port open) never ends: no wait for it.
    if (!g_hCpuMonitorThread->Join(plat::LayerThreadsHeld() ? 0 : kShutdownWaitMs)) {
      // Left to end by itself; its stop event must then outlive it.
      g_hCpuMonitorThread->Detach();
      delete g_hCpuMonitorThread;
      g_hCpuMonitorThread = nullptr;
      g_hCpuMonitorStop = nullptr;
      return;
    }
    delete g_hCpuMonitorThread;
    g_hCpuMonitorThread = nullptr;
  }
  delete g_hCpuMonitorStop;
  g_hCpuMonitorStop = nullptr;
}

}  // namespace

uint32_t CpuLoadThread(std::atomic<uint32_t>* pRun) {
  plat::NameCurrentThread("kq-cpu-load");
  plat::CpuLoadQuery query;
  if (!query.Open()) return 0;
  if (!pRun) return 1;
  plat::Event* stop = g_hCpuMonitorStop;
  while (pRun->load() != 0) {
    if (stop)
      stop->Wait(kSampleMs);
    else
      plat::Sleep(kSampleMs);
    if (pRun->load() == 0) break;
    if (!query.Collect()) return 0;
    int32_t value = 0;
    uint32_t status = 0;
    if (!query.GetValue(&value, &status) || status != plat::kCounterStatusValid) continue;
    g_dwCpuOverload = value > g_nCpuLoadThreshold.load() ? kCpuOverloaded : kCpuLoadNormal;
  }
  return 1;
}

namespace {

// A child forked while ports play has only the forking thread: the parent's ports, their
// threads and the monitor are not its own. The locks that the players' threads take for a
// moment at a time (the codec lock, the pulse's, the pools') are held across the fork, so
// the child finds them free; the child then forgets the parent's ports and monitor, and
// starts a monitor of its own with its first port.
std::atomic<bool> g_monitorWanted{false};

template <class Fn>
void ForEachPool(Fn&& fn) {
  fn(DecodedPicturePool());
  for (int cls = 1; cls <= kPictureClasses; ++cls) fn(PicturePool(cls));
  for (int cls = 1; cls <= kFrameClasses; ++cls) fn(FramePool(cls));
}

void ForkPrepare() {
  // The handle registries first: a thread may hold one while it takes a codec's or a
  // pool's lock, never the other way round.
  detail::DemuxForkPrepare();
  detail::AudioForkPrepare();
  g_csCodec.lock();
  PulseForkPrepare();
  ForEachPool([](CBufferPool& p) { p.LockForFork(); });
}

void ForkRelease(bool child) {
  ForEachPool([](CBufferPool& p) { p.UnlockAfterFork(); });
  PulseForkRelease(child);
  // A recursive lock knows its owner by thread id, which the child's thread does not share.
  if (child)
    new (&g_csCodec) std::recursive_mutex;
  else
    g_csCodec.unlock();
  detail::AudioForkRelease();
  detail::DemuxForkRelease();
}

void ForkParent() { ForkRelease(false); }

void ForkChild() {
  ForkRelease(true);
  ForgetPortsAfterFork();
  // The parent's monitor thread is not in this process: its objects stay as they are.
  static std::vector<void*>* inherited = new std::vector<void*>;
  inherited->push_back(g_hCpuMonitorThread);
  inherited->push_back(g_hCpuMonitorStop);
  g_hCpuMonitorThread = nullptr;
  g_hCpuMonitorStop = nullptr;
  g_monitorWanted = true;
}

}  // namespace

void ProcessInit() {
  g_dwProcessorCount = plat::ProcessorCount();
  g_nCpuLoadThreshold = 100;
  StartMonitor();
  // libavcodec of this generation registers its codecs and sets up its threads by itself.
  ClearPortTable();
  pthread_atfork(&ForkPrepare, &ForkParent, &ForkChild);
}

void ResumeAfterFork() {
  if (g_monitorWanted.exchange(false)) StartMonitor();
}

void ProcessShutdown() { StopMonitor(); }

bool CpuMonitorRunning() { return g_hCpuMonitorThread != nullptr && !g_hCpuMonitorThread->Wait(0); }

void RestartCpuMonitorForTest() {
  StopMonitor();
  StartMonitor();
}

}  // namespace kq
