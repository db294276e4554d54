// The audio codecs of a stream: each decodes audio frames into 16-bit PCM for the
// caller and, while it plays, hands device-format bytes to a waveform-output device
// through a ring of 40 buffers of 640 bytes that a feeder thread of its own moves on.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "kqframe.h"
#include "platform/le_bytes.h"
#include "platform/sync.h"
#include "platform/thread.h"
#include "platform/wave/wave_out.h"

namespace kq {

// Results of Decode.
constexpr int32_t kAudioDone = 0;
constexpr int32_t kAudioBadInput = 2;
constexpr int32_t kAudioNotMultipleOf3 = 3;
constexpr int32_t kAudioOverlap = 4;
constexpr int32_t kAudioOutputTooSmall = 5;
constexpr int32_t kAudioNoOutput = 6;
constexpr int32_t kAudioNothingToDo = 7;
constexpr int32_t kAudioNoMemory = -5;
// AudioCodec_decode's own answers, before a codec is asked.
constexpr uint32_t kAudioBadHandle = 1;
constexpr uint32_t kAudioNoInput = 3;  // an input length of 0

constexpr uint32_t kRingHeaders = 40;
constexpr uint32_t kRingChunk = 640;
constexpr uint32_t kRingSize = kRingHeaders * kRingChunk;
constexpr uint32_t kOutBufSize = 8192;

// How much the feeder buffers before it starts, and how far the device may lag.
struct FeederLimits {
  uint32_t dwStartBytes;  // the feeder starts once the write position is past this
  uint32_t dwWriteLimit;  // new headers go to the device while fewer are in flight
  uint32_t dwDropLimit;   // the ring writer drops data while more are in flight
};
constexpr FeederLimits kSpeechLimits{1920, 10, 20};
constexpr FeederLimits kPcm8Limits{6400, 32, 35};

// The device format of every codec that plays decoded sound: mono 16-bit PCM at 8000 Hz.
constexpr plat::WaveFormatEx kPcm16Format{plat::kWaveFormatPcm, 1, 8000, 16000, 2, 16, 0};

// What the feeder thread should do after a step.
enum class FeederWait { kShort, kNotStarted };

class CAudioCodec {
 public:
  CAudioCodec(const CAudioCodec&) = delete;
  CAudioCodec& operator=(const CAudioCodec&) = delete;
  virtual ~CAudioCodec();

  // Decodes one audio frame. out null: play only. Results: the k* codes above.
  virtual int32_t Decode(const uint8_t* in, uint32_t inLen, uint8_t* out, uint32_t* outLen) = 0;
  // Starts the feeder thread (1), or 0 when it cannot be created.
  virtual uint32_t Play();
  // Ends the feeder, clears the ring and pauses and resets the device; always 1.
  virtual uint32_t Stop();
  virtual uint16_t GetVolume();
  virtual uint32_t SetVolume(uint16_t volume);
  // Clears the ring and resets the device without stopping the feeder; 0 without ring.
  virtual uint32_t Flush();

  // One pass of the feeder. Public so that tests can step it by hand.
  FeederWait AudioFeederStep();
  // For tests: Play marks the codec playing without starting the feeder thread.
  void SetManualFeederForTest(bool manual) { bManualFeeder = manual; }

  // The fields a test looks at.
  bool Playing() const { return bWavePlaying; }
  bool Started() const { return bStarted; }
  uint32_t WritePos() const { return dwWritePos; }
  int32_t LastHeader() const { return nLastHeader; }
  uint32_t InFlight() const { return dwInFlight; }
  bool DeviceOpen() const { return hWaveOut != nullptr; }
  const FeederLimits& Limits() const { return limits_; }

  std::atomic<uint32_t> dwCodecId{0};

 protected:
  CAudioCodec(uint32_t codecId, const plat::WaveFormatEx& format, const FeederLimits& limits);

  // Copies decoded bytes into the ring while playing, unless the device lags too far.
  void AudioRingWrite(const uint8_t* data, uint32_t length);
  // Allocates the output buffer on first use; false when that fails.
  bool EnsureOutBuf();
  // The end of Decode shared by the decoding classes: pOutBuf holds dwOutSize bytes.
  // Plays them, and copies them out when out is given.
  int32_t FinishDecode(uint8_t* out, uint32_t* outLen);
  // Copies the dwOutSize bytes of pOutBuf to out after checking the caller's size.
  int32_t CopyOut(uint8_t* out, uint32_t* outLen);
  // True when the input bytes overlap the output buffer over dwOutSize bytes.
  bool InputOverlapsOutBuf(const uint8_t* in, uint32_t inLen) const;
  // True when out overlaps the output buffer over dwOutSize bytes.
  bool OutOverlapsOutBuf(const uint8_t* out) const;

  std::unique_ptr<uint8_t[]> pOutBuf;
  uint32_t dwOutSize = 0;
  std::atomic<bool> bWavePlaying{false};

 private:
  uint32_t OpenWaveOut();
  uint32_t AudioFeederThread();
  void ClearRing();

  plat::Thread hFeeder;
  uint32_t dwFeederId = 0;
  plat::WaveFormatEx wfxDevice;
  plat::HWAVEOUT hWaveOut = nullptr;
  plat::WaveHdr aWaveHdr[kRingHeaders];
  std::unique_ptr<uint8_t[]> pRing;
  std::atomic<bool> bStarted{false};
  std::atomic<uint32_t> dwWritePos{0};
  std::atomic<int32_t> nLastHeader{-1};
  std::atomic<uint32_t> dwInFlight{0};
  const FeederLimits limits_;
  bool bFeederRunning = false;  // a feeder thread (or, for tests, a hand-stepped one) exists
  bool bManualFeeder = false;
  plat::Event feederStop_{true};
};

// True when [a, a + an) and [b, b + bn) share a byte.
bool Overlaps(const void* a, size_t an, const void* b, size_t bn);

// The handle functions through which the player reaches a codec. A codec's id is the frame
// type of the sound frames it decodes (KQ_FRAME_AUDIO_*). A handle is accepted
// only while the codec it names is alive and carries a codec id.
CAudioCodec* AudioCodec_create(uint32_t id);
CAudioCodec* AudioCodec_check(CAudioCodec* handle);
uint32_t AudioCodec_destroy(CAudioCodec* handle);
uint32_t AudioCodec_decode(CAudioCodec* handle, const uint8_t* in, uint32_t inLen, uint8_t* out, uint32_t* outLen);
uint32_t AudioCodec_play(CAudioCodec* handle);

// Owns a codec made by AudioCodec_create, and destroys it through AudioCodec_destroy.
struct AudioCodecDestroy {
  void operator()(CAudioCodec* handle) const { AudioCodec_destroy(handle); }
};
using AudioCodecPtr = std::unique_ptr<CAudioCodec, AudioCodecDestroy>;

// The device's callback; the feeder learns of done headers from their flags instead.
void WaveOutNullProc(plat::HWAVEOUT device, uint32_t msg, uintptr_t instance, uintptr_t param1, uintptr_t param2);

}  // namespace kq
