#include "api/process.h"

#include <memory>

#include "api/port_table.h"
#include "platform/cpu_load.h"
#include "platform/sync.h"
#include "platform/thread.h"

namespace kq {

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

void ProcessInit() {
  g_dwProcessorCount = plat::ProcessorCount();
  g_nCpuLoadThreshold = 100;
  StartMonitor();
  // libavcodec of this generation registers its codecs and sets up its threads by itself.
  ClearPortTable();
}

void ProcessShutdown() { StopMonitor(); }

bool CpuMonitorRunning() { return g_hCpuMonitorThread != nullptr && !g_hCpuMonitorThread->Wait(0); }

void RestartCpuMonitorForTest() {
  StopMonitor();
  StartMonitor();
}

}  // namespace kq
