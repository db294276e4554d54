// What a waveform-output device plays into. A sink is used by its device's thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/wave/wave_out.h"

namespace kq::plat {

class WaveSink {
 public:
  virtual ~WaveSink() = default;
  // Plays the bytes (in the device's format, at the device's volume). Returns how long,
  // in performance-counter ticks, the device must still wait before the bytes count as
  // consumed: 0 for a sink that blocked until it took them.
  virtual int64_t Play(const uint8_t* data, size_t size, const WaveFormatEx& format, uint32_t volume) = 0;
  // Forgets whatever the sink holds and has not played yet.
  virtual void Drop() = 0;
};

// ALSA playback on the device named by KQ_ALSA_DEVICE, else "default"; null when it
// does not open.
std::unique_ptr<WaveSink> OpenAlsaSink(const WaveFormatEx& format);
// The name of that device.
std::string AlsaDeviceName();
// Consumes the bytes in real time and plays nothing.
std::unique_ptr<WaveSink> OpenNullSink();

// Turns device-format bytes into 16-bit samples scaled by the left-channel volume.
void ToScaledPcm16(const uint8_t* data, size_t size, const WaveFormatEx& format, uint32_t volume, int16_t* out);
// Number of 16-bit samples that ToScaledPcm16 writes for size bytes.
size_t SampleCount(size_t size, const WaveFormatEx& format);

}  // namespace kq::plat
