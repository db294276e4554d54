/*
 * Converts a wave device's bytes, A-law or 16-bit little-endian, into volume-scaled samples, and
 * supplies a sink that plays nothing but reports how long the bytes would have lasted.
 */
#include "platform/wave/wave_sink.h"

#include "platform/sync.h"

namespace kq::plat {

size_t SampleCount(size_t size, const WaveFormatEx& format) {
  return format.wFormatTag == kWaveFormatAlaw ? size : size / 2;
}

void ToScaledPcm16(const uint8_t* data, size_t size, const WaveFormatEx& format, uint32_t volume, int16_t* out) {
  // The low word is the left-channel volume: 0xFFFF leaves a sample as it is, and 0x8000 turns
  // 1000 into 500.
  const int64_t gain = volume & 0xFFFF;
  const size_t n = SampleCount(size, format);
  for (size_t i = 0; i < n; ++i) {
    const int64_t v = format.wFormatTag == kWaveFormatAlaw ? AlawToPcm16(data[i])
                                                           : static_cast<int16_t>(data[2 * i] | (data[2 * i + 1] << 8));
    out[i] = static_cast<int16_t>(v * gain / 0xFFFF);
  }
}

namespace {

class NullSink final : public WaveSink {
 public:
  int64_t Play(const uint8_t*, size_t size, const WaveFormatEx& format, uint32_t) override {
    if (format.nAvgBytesPerSec == 0) return 0;
    // 800 bytes at 8000 bytes per second give a tenth of a second in ticks.
    return static_cast<int64_t>(size) * QueryPerformanceFrequency() / format.nAvgBytesPerSec;
  }
  void Drop() override {}
};

}  // namespace

std::unique_ptr<WaveSink> OpenNullSink() { return std::make_unique<NullSink>(); }

}  // namespace kq::plat
