/*
 * Keeps the running totals behind a stream's average bit rate, windowed bit rate and frame rate.
 * Each video frame extends the current window, and the frame after a full window closes it, sets
 * the dynamic rate and opens the next one. A time stamp lower than the last restarts everything.
 */
#include "player/bitrate_stats.h"

namespace kq {

void BitRateStats::Clear() {
  for (auto* f : {&qwTotalBytes, &qwWindowBytes, &qwFirstTime, &qwLastTime, &qwWindowStart, &qwRateStart}) *f = 0;
  for (auto* f : {&dwWindowFrames, &dwDynamicRate, &dwRateFrames, &dwFrameRate}) *f = 0;
}

void UpdateBitRateStats(BitRateStats& s, const _tagFRAME& frame) {
  const uint64_t bytes = uint64_t{frame.dwHeaderLen} + frame.dwPayloadLen;
  if ((frame.wFrameType & KQ_FRAME_KEY) == 0) {  // audio: counts in the total only
    s.qwTotalBytes += bytes;
    return;
  }
  const uint64_t t = frame.dwTimeStamp;
  if (t < s.qwLastTime) s.Clear();  // the stream went back in time: start again
  s.qwTotalBytes += bytes;
  if (s.qwFirstTime == 0) s.qwFirstTime = t;
  // Still 0 on the first video frame, so the second sets it to the first one's time.
  if (s.qwRateStart == 0) s.qwRateStart = s.qwLastTime.load();
  s.qwLastTime = t;

  if (s.dwWindowFrames == kBitRateWindowFrames) {
    if (s.qwWindowBytes != 0) {
      const uint64_t d = s.qwWindowEnd == s.qwWindowStart ? 1 : s.qwWindowEnd - s.qwWindowStart;
      // 400000 bytes over 3960 ms give 101.
      s.dwDynamicRate = static_cast<uint32_t>(s.qwWindowBytes / d);
    }
    s.qwWindowBytes = bytes;
    s.qwWindowStart = s.qwWindowEnd = t;
    if (t != s.qwRateStart)
      s.dwFrameRate = static_cast<uint32_t>(uint64_t{s.dwRateFrames} * 1000 / (t - s.qwRateStart));
    s.qwRateStart = t;
    s.dwWindowFrames = 1;
    s.dwRateFrames = 1;
    return;
  }
  if (s.dwWindowFrames == 0) s.qwWindowStart = t;
  s.qwWindowBytes += bytes;
  s.dwRateFrames += 1;
  s.qwWindowEnd = t;
  s.dwWindowFrames += 1;
  // N frames span N - 1 intervals: two frames 40 ms apart give 1 * 1000 / 40 = 25.
  if (t != s.qwRateStart)
    s.dwFrameRate = static_cast<uint32_t>(uint64_t{s.dwRateFrames - 1} * 1000 / (t - s.qwRateStart));
}

uint32_t GetAverageBitRate(const BitRateStats& s) {
  // Each field read once: an update may run meanwhile.
  const uint64_t last = s.qwLastTime, first = s.qwFirstTime, total = s.qwTotalBytes;
  // The divisor stays above zero even when both times are equal or a reader meets a half-done
  // update.
  const uint64_t d = last > first ? last - first : last < first ? first - last : 320;
  return static_cast<uint32_t>(static_cast<int64_t>(total * 8) / static_cast<int64_t>(d));
}

}  // namespace kq
