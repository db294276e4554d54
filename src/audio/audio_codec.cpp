#include "audio/audio_codec.h"

#include <cstring>
#include <mutex>
#include <new>

#include "audio/alaw_codec.h"
#include "audio/g722_codec.h"
#include "audio/g726_codec.h"
#include "audio/pcm8_codec.h"
#include "platform/lasting.h"
#include "platform/live_registry.h"

namespace kq {

namespace {

// Codecs alive now: a handle is good only while it names one of them.
plat::LiveRegistry<CAudioCodec>& LiveCodecs() {
  static plat::Lasting<plat::LiveRegistry<CAudioCodec>> live;
  return *live;
}

constexpr uint32_t kFeederNotStartedMs = 15;
constexpr uint32_t kFeederPassMs = 1;

}  // namespace

bool Overlaps(const void* a, size_t an, const void* b, size_t bn) {
  if (!a || !b || an == 0 || bn == 0) return false;
  const auto pa = reinterpret_cast<uintptr_t>(a);
  const auto pb = reinterpret_cast<uintptr_t>(b);
  return pa < pb + bn && pb < pa + an;
}

void WaveOutNullProc(plat::HWAVEOUT, uint32_t, uintptr_t, uintptr_t, uintptr_t) {}

CAudioCodec::CAudioCodec(uint32_t codecId, const plat::WaveFormatEx& format, const FeederLimits& limits)
    : wfxDevice(format), limits_(limits) {
  dwCodecId = codecId;
  LiveCodecs().Add(this);
  // A codec without a device still decodes for its caller; nothing is heard then.
  OpenWaveOut();
}

CAudioCodec::~CAudioCodec() {
  LiveCodecs().Remove(this);
  Stop();
  if (hWaveOut) {
    for (auto& hdr : aWaveHdr) {
      if (!hdr.lpData) continue;
      plat::waveOutUnprepareHeader(hWaveOut, &hdr, sizeof hdr);
      hdr.lpData = nullptr;
    }
    plat::waveOutClose(hWaveOut);
    hWaveOut = nullptr;
  }
  dwCodecId = 0;
}

void CAudioCodec::ClearRing() {
  if (pRing) std::memset(pRing.get(), 0, kRingSize);
}

uint32_t CAudioCodec::OpenWaveOut() {
  if (!pRing) {
    pRing.reset(new (std::nothrow) uint8_t[kRingSize]);
    if (!pRing) return 0;
  }
  ClearRing();
  if (plat::waveOutGetNumDevs() == 0) return 0;
  if (!hWaveOut && plat::waveOutOpen(&hWaveOut, plat::kWaveMapper, &wfxDevice, WaveOutNullProc,
                                     reinterpret_cast<uintptr_t>(this), plat::kCallbackFunction) != 0) {
    hWaveOut = nullptr;
    return 0;
  }
  for (uint32_t i = 0; i < kRingHeaders; ++i) {
    plat::WaveHdr& hdr = aWaveHdr[i];
    hdr.Clear();
    hdr.lpData = pRing.get() + kRingChunk * i;
    hdr.dwBufferLength = kRingChunk;
    hdr.dwFlags = plat::kWhdrDone;
    hdr.dwLoops = 1;
    if (plat::waveOutPrepareHeader(hWaveOut, &hdr, sizeof hdr) != 0) return 0;
    // An idle header must count as done, or the feeder would take it for in flight.
    hdr.dwFlags |= plat::kWhdrDone;
  }
  dwWritePos = 0;
  bStarted = false;
  nLastHeader = -1;
  return 1;
}

void CAudioCodec::AudioRingWrite(const uint8_t* data, uint32_t length) {
  if (!bWavePlaying || !pRing) return;
  if (dwInFlight > limits_.dwDropLimit) return;
  if (length > kRingSize) return;  // no Decode brings more than its 8192-byte output buffer
  const uint32_t pos = dwWritePos;
  uint8_t* ring = pRing.get();
  if (pos + length > kRingSize) {
    const uint32_t first = kRingSize - pos;
    std::memcpy(ring + pos, data, first);
    std::memcpy(ring, data + first, length - first);
    dwWritePos = pos + length - kRingSize;
  } else {
    std::memcpy(ring + pos, data, length);
    dwWritePos = pos + length == kRingSize ? 0 : pos + length;
  }
}

FeederWait CAudioCodec::AudioFeederStep() {
  if (!bStarted) {
    if (dwWritePos <= limits_.dwStartBytes) return FeederWait::kNotStarted;
    bStarted = true;
  }
  uint32_t inFlight = 0;
  for (const auto& hdr : aWaveHdr)
    if (!(hdr.dwFlags & plat::kWhdrDone)) ++inFlight;
  dwInFlight = inFlight;

  auto write = [this](uint32_t i) { plat::waveOutWrite(hWaveOut, &aWaveHdr[i], sizeof(plat::WaveHdr)); };
  if (nLastHeader == -1) {
    if (dwWritePos <= kRingChunk) return FeederWait::kShort;
    nLastHeader = 0;
    write(0);
  }
  const int32_t k = static_cast<int32_t>(dwWritePos / kRingChunk);
  const int32_t last = nLastHeader;
  if (last + 1 < k) {
    // Chunks the device has no room for are skipped: late sound is worse than a gap.
    for (int32_t i = last + 1; i < k; ++i)
      if (inFlight < limits_.dwWriteLimit) write(static_cast<uint32_t>(i));
    nLastHeader = k - 1;
  } else if (k < last) {
    // The write position has wrapped: the ring's tail is complete.
    for (int32_t i = last + 1; i < static_cast<int32_t>(kRingHeaders); ++i)
      if (inFlight < limits_.dwWriteLimit) write(static_cast<uint32_t>(i));
    nLastHeader = -1;
  }
  return FeederWait::kShort;
}

uint32_t CAudioCodec::AudioFeederThread() {
  // The waits also end on Stop, so that Stop never waits out a sleep.
  while (bWavePlaying && pRing) {
    const FeederWait w = AudioFeederStep();
    plat::WaitOne(feederStop_, w == FeederWait::kNotStarted ? kFeederNotStartedMs : kFeederPassMs);
  }
  return 0;
}

uint32_t CAudioCodec::Play() {
  bWavePlaying = true;
  bStarted = false;
  if (bFeederRunning) return 1;
  if (!bManualFeeder) {
    if (!hFeeder.Start([this] { return AudioFeederThread(); })) {
      bWavePlaying = false;
      return 0;
    }
    dwFeederId = hFeeder.Id();
  }
  bFeederRunning = true;
  return 1;
}

uint32_t CAudioCodec::Stop() {
  if (!bFeederRunning) return 1;
  bWavePlaying = false;
  // The feeder ends before the ring is reset: a pass still running could otherwise
  // store a stale header index over the reset one.
  feederStop_.Set();
  if (!bManualFeeder) hFeeder.Join();
  feederStop_.Reset();
  bFeederRunning = false;
  dwFeederId = 0;
  dwWritePos = 0;
  nLastHeader = -1;
  ClearRing();
  if (hWaveOut) {
    plat::waveOutPause(hWaveOut);
    plat::waveOutReset(hWaveOut);
  }
  // The reset left no header in flight. The feeder counts again only once it has
  // started, and until then a stale count above the drop limit would drop every byte,
  // so the start threshold would never be passed and the sound would not come back.
  dwInFlight = 0;
  return 1;
}

uint16_t CAudioCodec::GetVolume() {
  uint32_t v = 0;
  plat::waveOutGetVolume(hWaveOut, &v);
  return static_cast<uint16_t>(v & 0xFFFF);
}

uint32_t CAudioCodec::SetVolume(uint16_t volume) {
  plat::waveOutSetVolume(hWaveOut, volume | (static_cast<uint32_t>(volume) << 16));
  return 1;
}

uint32_t CAudioCodec::Flush() {
  if (!pRing) return 0;
  ClearRing();
  if (hWaveOut) {
    plat::waveOutPause(hWaveOut);
    plat::waveOutReset(hWaveOut);
  }
  dwWritePos = 0;
  nLastHeader = -1;
  return 1;
}

bool CAudioCodec::EnsureOutBuf() {
  if (pOutBuf) return true;
  pOutBuf.reset(new (std::nothrow) uint8_t[kOutBufSize]());
  return pOutBuf != nullptr;
}

bool CAudioCodec::InputOverlapsOutBuf(const uint8_t* in, uint32_t inLen) const {
  return Overlaps(in, inLen, pOutBuf.get(), dwOutSize);
}

bool CAudioCodec::OutOverlapsOutBuf(const uint8_t* out) const {
  return Overlaps(out, dwOutSize, pOutBuf.get(), dwOutSize);
}

int32_t CAudioCodec::FinishDecode(uint8_t* out, uint32_t* outLen) {
  if (bWavePlaying && pRing) AudioRingWrite(pOutBuf.get(), dwOutSize);
  if (!out) return kAudioDone;
  return CopyOut(out, outLen);
}

int32_t CAudioCodec::CopyOut(uint8_t* out, uint32_t* outLen) {
  if (!outLen || *outLen < dwOutSize) return kAudioOutputTooSmall;
  if (OutOverlapsOutBuf(out)) return kAudioOverlap;
  std::memcpy(out, pOutBuf.get(), dwOutSize);
  *outLen = dwOutSize;
  return kAudioDone;
}

// ---- handle functions

CAudioCodec* AudioCodec_create(uint32_t id) {
  switch (id) {
    case KQ_FRAME_AUDIO_ALAW:
      return new (std::nothrow) CAudioCodecAlaw;
    case KQ_FRAME_AUDIO_G722:
      return CAudioCodecG722::Create();
    case KQ_FRAME_AUDIO_G726:
      return new (std::nothrow) CAudioCodecG726;
    case KQ_FRAME_AUDIO_PCM8:
      return new (std::nothrow) CAudioCodec5kp;
    default:
      return nullptr;
  }
}

CAudioCodec* AudioCodec_check(CAudioCodec* handle) {
  uint32_t id = 0;
  if (!handle || !LiveCodecs().Visit(handle, [&](const CAudioCodec& c) { id = c.dwCodecId; })) return nullptr;
  return id >= KQ_FRAME_AUDIO_ALAW && id <= KQ_FRAME_AUDIO_PCM8 ? handle : nullptr;
}

uint32_t AudioCodec_destroy(CAudioCodec* handle) {
  if (!AudioCodec_check(handle)) return 0;
  delete handle;
  return 1;
}

uint32_t AudioCodec_decode(CAudioCodec* handle, const uint8_t* in, uint32_t inLen, uint8_t* out, uint32_t* outLen) {
  if (!AudioCodec_check(handle)) return kAudioBadHandle;
  if (inLen == 0) return kAudioNoInput;
  if (!in) return kAudioBadInput;
  if (!out) return static_cast<uint32_t>(handle->Decode(in, inLen, nullptr, nullptr));
  if (!outLen) return kAudioOutputTooSmall;
  if (out == in) return kAudioOverlap;
  return static_cast<uint32_t>(handle->Decode(in, inLen, out, outLen));
}

uint32_t AudioCodec_play(CAudioCodec* handle) { return AudioCodec_check(handle) ? handle->Play() : 0; }

namespace detail {
// Built at load: the closes of the ports a host left open, which run at exit, still test
// and destroy their codecs.
void WarmUpAudio() { (void)LiveCodecs(); }
// Around fork (the process start-up's handlers): a child finds the registry whole and free.
void AudioForkPrepare() { LiveCodecs().LockForFork(); }
void AudioForkRelease() { LiveCodecs().UnlockAfterFork(); }
}  // namespace detail

}  // namespace kq
