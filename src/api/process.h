// Process-wide state of the module: settings, the CPU-load monitor, the codec lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

namespace kq {

// The H.264 decoder's thread count follows it.
extern std::atomic<uint32_t> g_dwProcessorCount;
// Percent; the dispatcher may lower it.
extern std::atomic<int32_t> g_nCpuLoadThreshold;
// 0: last sample at or below the threshold; 1: above it; 2: a consumer used the sample.
extern std::atomic<uint32_t> g_dwCpuOverload;
extern std::atomic<uint32_t> g_bCpuMonitorRun;
// Non-zero: files opened from now on build their key-frame index in the background.
extern std::atomic<uint32_t> g_bEnableIndexThread;
// Serialises every libavcodec open, decode and close of every player.
extern std::recursive_mutex g_csCodec;
// Held by every open and close of a port.
extern std::recursive_mutex g_csPortTable;

// Run by the module's static initialisers (module_init.cpp).
void ProcessInit();
void ProcessShutdown();

// The monitor's procedure: samples the total load every 100 ms while *pRun is set.
// 1 when it ended because the flag was cleared (or pRun is null), 0 on a failure.
uint32_t CpuLoadThread(std::atomic<uint32_t>* pRun);

// Whether the monitor thread is running (tests).
bool CpuMonitorRunning();
// Stops and restarts the monitor (tests that drive its clock or its source).
void RestartCpuMonitorForTest();

}  // namespace kq
