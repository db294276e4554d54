// Waveform output: an output device that plays headers of sound in the order they are
// written and marks each one done when it has been consumed.
//
// A device opens on the first sink that works: ALSA playback on the default PCM device
// (or the one named by KQ_ALSA_DEVICE), else a null sink that consumes each header in
// real time, so that callers are paced as by a sound card. While a WaveTestSink lives,
// every device opens on it instead and its headers complete only when the test says so.
//
// The bytes of a header are taken when it is written; the caller may then reuse the
// memory. A reset marks every queued header done and also lifts a pause, so a caller
// that pauses and resets (as a seek does) hears the headers it writes next.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kq::plat {

struct WaveFormatEx {
  uint16_t wFormatTag;
  uint16_t nChannels;
  uint32_t nSamplesPerSec;
  uint32_t nAvgBytesPerSec;
  uint16_t nBlockAlign;
  uint16_t wBitsPerSample;
  uint16_t cbSize;
};

constexpr uint16_t kWaveFormatPcm = 1;
constexpr uint16_t kWaveFormatAlaw = 6;

constexpr uint32_t kWhdrDone = 0x01;
constexpr uint32_t kWhdrPrepared = 0x02;
constexpr uint32_t kWhdrInQueue = 0x10;

// One buffer of sound. dwFlags is shared with the device's thread.
struct WaveHdr {
  uint8_t* lpData = nullptr;
  uint32_t dwBufferLength = 0;
  uint32_t dwBytesRecorded = 0;
  uintptr_t dwUser = 0;
  std::atomic<uint32_t> dwFlags{0};
  uint32_t dwLoops = 0;

  void Clear() {
    lpData = nullptr;
    dwBufferLength = dwBytesRecorded = dwLoops = 0;
    dwUser = 0;
    dwFlags = 0;
  }
};

struct WaveOutDevice;
using HWAVEOUT = WaveOutDevice*;
using WaveOutProc = void (*)(HWAVEOUT device, uint32_t msg, uintptr_t instance, uintptr_t param1, uintptr_t param2);

constexpr uint32_t kWaveMapper = 0xFFFFFFFFu;
constexpr uint32_t kCallbackNull = 0;
constexpr uint32_t kCallbackFunction = 0x00030000u;

constexpr uint32_t kWomOpen = 0x3BB;
constexpr uint32_t kWomClose = 0x3BC;
constexpr uint32_t kWomDone = 0x3BD;

constexpr uint32_t kMmsyserrNoError = 0;
constexpr uint32_t kMmsyserrError = 1;
constexpr uint32_t kMmsyserrBadDeviceId = 2;
constexpr uint32_t kMmsyserrInvalHandle = 5;
constexpr uint32_t kMmsyserrNoDriver = 6;
constexpr uint32_t kMmsyserrInvalParam = 11;
constexpr uint32_t kWaverrBadFormat = 32;
constexpr uint32_t kWaverrStillPlaying = 33;
constexpr uint32_t kWaverrUnprepared = 34;

// Number of output devices: 1 (ALSA or the null sink stand in for every device).
uint32_t waveOutGetNumDevs();
// Opens a device for mono 8000 Hz sound in 16-bit PCM or A-law (8 bits).
uint32_t waveOutOpen(HWAVEOUT* device, uint32_t deviceId, const WaveFormatEx* format, WaveOutProc callback,
                     uintptr_t instance, uint32_t flags);
uint32_t waveOutPrepareHeader(HWAVEOUT device, WaveHdr* hdr, uint32_t size);
uint32_t waveOutUnprepareHeader(HWAVEOUT device, WaveHdr* hdr, uint32_t size);
// Queues a prepared header behind the ones in flight; its bytes are copied now.
uint32_t waveOutWrite(HWAVEOUT device, WaveHdr* hdr, uint32_t size);
// Stops taking queued headers until the next reset.
uint32_t waveOutPause(HWAVEOUT device);
// Marks every queued header done, drops what the sink holds, and lifts a pause.
uint32_t waveOutReset(HWAVEOUT device);
// Closes the device; headers still queued are marked done.
uint32_t waveOutClose(HWAVEOUT device);
// Volume: low word the left channel, high word the right, 0xFFFF full.
uint32_t waveOutGetVolume(HWAVEOUT device, uint32_t* volume);
uint32_t waveOutSetVolume(HWAVEOUT device, uint32_t volume);

// True when the ALSA device that waveOutOpen tries first opens, so that sound is heard.
bool AlsaDeviceOpens();

// What the device opened last plays into (devices on the test sink leave it as it was).
enum class SoundOutput : int32_t { kNone = 0, kAlsa = 1, kSilent = 2 };
// kAlsa with the ALSA device's name in *name, kSilent for the null sink, kNone before a
// device has been opened.
SoundOutput LastSoundOutput(std::string* name);

// G.711 A-law byte to 16-bit linear PCM, as the device converts A-law sound.
int16_t AlawToPcm16(uint8_t code);

// The sink that a test completes by hand. While one lives, every device opens on it;
// the accessors answer for the device opened last.
class WaveTestSink {
 public:
  WaveTestSink();
  ~WaveTestSink();
  WaveTestSink(const WaveTestSink&) = delete;
  WaveTestSink& operator=(const WaveTestSink&) = delete;

  // What waveOutGetNumDevs reports (1 by default).
  void SetDeviceCount(uint32_t n);
  void SetOpenFails(bool fails);
  // The prepare call number n (0-based, counted over the sink's life) and all after it fail.
  void SetPrepareFailsFrom(int n);

  // Completes up to n of the oldest queued headers, appending their bytes to Captured()
  // and the samples they make at the device's volume to Heard(); returns how many it
  // completed.
  size_t Complete(size_t n);
  // Waits (real time, at most timeoutMs) until at least n headers have been written.
  bool WaitWrites(size_t n, uint32_t timeoutMs) const;

  bool HasDevice() const;
  int OpenCount() const;    // devices opened on this sink
  int OpenDevices() const;  // of those, still open
  WaveFormatEx Format() const;
  size_t Queued() const;
  size_t Writes() const;
  int Pauses() const;
  int Resets() const;
  bool Paused() const;
  uint32_t Volume() const;
  std::vector<uint8_t> Captured() const;
  // The completed bytes as 16-bit samples scaled by the volume, as ALSA gets them.
  std::vector<int16_t> Heard() const;
  void ClearCaptured();  // and Heard()

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace kq::plat
