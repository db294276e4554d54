// The module's process-wide settings and its CPU-load flag. The start-up sets them, the
// dispatcher and the CPU-load monitor change them, the players read them; they live in the
// lowest folder so that every part of the module reads them from below.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

namespace kq {

// The H.264 decoder's thread count follows it.
extern std::atomic<uint32_t> g_dwProcessorCount;
// Percent; the dispatcher may lower it.
extern std::atomic<int32_t> g_nCpuLoadThreshold;

// The values of the CPU-load flag. The monitor writes the first two with every sample; the
// player whose pacing uses a sample marks it used, so each sample adjusts one player.
enum CpuLoadSample : uint32_t {
  kCpuLoadNormal = 0,  // the last sample was at or below the threshold
  kCpuOverloaded = 1,  // it was above
  kCpuSampleUsed = 2,  // a player has used the last sample
};
extern std::atomic<uint32_t> g_dwCpuOverload;

// Non-zero: files opened from now on build their key-frame index in the background.
extern std::atomic<uint32_t> g_bEnableIndexThread;
// Serialises opening and closing libavcodec decoders across the process. A decode runs under
// the lock of the decoder's holder only: libavcodec's contexts are independent of each other,
// so many players decode at once.
extern std::recursive_mutex g_csCodec;

}  // namespace kq
