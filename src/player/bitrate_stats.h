#pragma once
// Running statistics of the frames a player takes from its demultiplexer: the average
// bit rate since they began, the bit rate of the last complete window of 100 video frames
// and the current frame rate. Times are frame time stamps in milliseconds, so rates in
// bits per millisecond read as kilobits per second.
#include <atomic>
#include <cstdint>

#include "kqframe.h"

namespace kq {

// One thread at a time updates or clears the statistics (under the player's demultiplexer
// lock), while the rate queries and the picture callbacks' frame information read them
// without it: every field is atomic, so a reader gets whole values, each from before or
// after an update.
struct BitRateStats {
  std::atomic<uint64_t> qwTotalBytes{0};   // header and payload bytes of every frame counted
  std::atomic<uint64_t> qwWindowBytes{0};  // bytes of the video frames of the current window
  std::atomic<uint64_t> qwFirstTime{0};    // time stamp of the first video frame (0: not yet)
  std::atomic<uint64_t> qwLastTime{0};     // time stamp of the latest video frame
  std::atomic<uint64_t> qwWindowStart{0};
  std::atomic<uint64_t> qwWindowEnd{0};
  std::atomic<uint32_t> dwWindowFrames{0};  // video frames in the current window, 1 to 100
  std::atomic<uint32_t> dwDynamicRate{0};   // bytes per millisecond of the last complete window
  std::atomic<uint32_t> dwRateFrames{0};    // video frames counted since qwRateStart
  std::atomic<uint64_t> qwRateStart{0};     // time stamp from which the frame rate is measured (0: not yet)
  std::atomic<uint32_t> dwFrameRate{0};     // frames per second

  // Every field 0 but qwWindowEnd, which is always written before it is read.
  void Clear();
};

constexpr uint32_t kBitRateWindowFrames = 100;

// Counts one frame taken from the demultiplexer (never a frame of type 0). The caller
// holds the player's demultiplexer lock, so updates never overlap.
void UpdateBitRateStats(BitRateStats& stats, const _tagFRAME& frame);

// Bits per millisecond since the statistics began.
uint32_t GetAverageBitRate(const BitRateStats& stats);

// Bits per millisecond of the last complete window (the dynamic rate in bits).
inline uint32_t GetDynamicBitRate(const BitRateStats& stats) { return stats.dwDynamicRate * 8u; }

}  // namespace kq
