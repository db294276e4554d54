#include "api/process.h"

#include <memory>

#include "api/port_table.h"
#include "demux/frame.h"
#include "platform/cpu_load.h"
#include "platform/lasting.h"
#include "platform/process_info.h"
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
// The monitor's thread, and the event it waits on instead of sleeping, so that shutdown
// need not wait out a 100 ms sleep. Built by the first start, within the module's start-up,
// so that it outlives the shutdown that stops the monitor.
struct CpuMonitor {
  std::unique_ptr<plat::Event> hStop;
  std::unique_ptr<plat::Thread> hThread;
};

CpuMonitor& Monitor() {
  static plat::Lasting<CpuMonitor> monitor;
  return *monitor;
}

constexpr uint32_t kSampleMs = 100;
constexpr uint32_t kShutdownWaitMs = 500;

void StartMonitor() {
  CpuMonitor& m = Monitor();
  g_bCpuMonitorRun = 1;
  m.hStop = std::make_unique<plat::Event>(true);
  m.hThread = std::make_unique<plat::Thread>();
  if (!m.hThread->Start([] { return CpuLoadThread(&g_bCpuMonitorRun); })) m.hThread.reset();
}

void StopMonitor() {
  CpuMonitor& m = Monitor();
  g_bCpuMonitorRun = 0;
  if (m.hStop) m.hStop->Set();
  if (m.hThread) {
    // A monitor held at exit (the exit work left a port open) never ends: no wait for it.
    if (!m.hThread->Join(plat::LayerThreadsHeld() ? 0 : kShutdownWaitMs)) {
      // Left to end by itself; its stop event must then outlive it.
      m.hThread->Detach();
      m.hThread.reset();
      (void)m.hStop.release();
      return;
    }
    m.hThread.reset();
  }
  m.hStop.reset();
}

}  // namespace

uint32_t CpuLoadThread(std::atomic<uint32_t>* pRun) {
  plat::NameCurrentThread("kq-cpu-load");
  plat::CpuLoadQuery query;
  if (!query.Open()) return 0;
  if (!pRun) return 1;
  plat::Event* stop = Monitor().hStop.get();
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
  inherited->push_back(Monitor().hThread.release());
  inherited->push_back(Monitor().hStop.release());
  g_monitorWanted = true;
}

}  // namespace

void ProcessInit() {
  g_dwProcessorCount = plat::ProcessorCount();
  g_nCpuLoadThreshold = 100;
  StartMonitor();
  // libavcodec of this generation registers its codecs and sets up its threads by itself.
  ClearPortTable();
  plat::AtFork(&ForkPrepare, &ForkParent, &ForkChild);
}

void ResumeAfterFork() {
  if (g_monitorWanted.exchange(false)) StartMonitor();
}

void ProcessShutdown() { StopMonitor(); }

bool CpuMonitorRunning() { return Monitor().hThread != nullptr && !Monitor().hThread->Wait(0); }

void RestartCpuMonitorForTest() {
  StopMonitor();
  StartMonitor();
}

}  // namespace kq
