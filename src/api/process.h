// The module's start-up and shutdown, and the CPU-load monitor that writes the CPU-load flag
// (the settings themselves: platform/process_settings.h).
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/process_settings.h"

namespace kq {

extern std::atomic<uint32_t> g_bCpuMonitorRun;

// Run by the module's static initialisers (module_init.cpp).
void ProcessInit();
void ProcessShutdown();

// In a child forked from a process that played ports: starts what the child needs of its
// own (the CPU-load monitor) when a port is first opened there; otherwise nothing.
void ResumeAfterFork();
// Defined with the port table's opens and closes: the child's ports start free. The
// parent's players stay as they are, never closed there: their threads are not in the
// child.
void ForgetPortsAfterFork();

// The monitor's procedure: samples the total load every 100 ms while *pRun is set.
// 1 when it ended because the flag was cleared (or pRun is null), 0 on a failure.
uint32_t CpuLoadThread(std::atomic<uint32_t>* pRun);

// Whether the monitor thread is running (tests).
bool CpuMonitorRunning();
// Stops and restarts the monitor (tests that drive its clock or its source).
void RestartCpuMonitorForTest();

}  // namespace kq
