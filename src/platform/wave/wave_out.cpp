/*
 * Plays sound from one queue per device: waveOutWrite copies a header's bytes into the queue, and
 * the device's thread in Run hands them to a sink, waits until they count as consumed and reports
 * the header done. waveOutReset and waveOutClose empty the queue from the caller's side, and a
 * reset counter tells the thread that the header it was playing is no longer its to finish.
 * Devices opened on a WaveTestSink get no thread; Complete does that work when the test asks.
 * Callbacks run with neither lock held, so a callback can itself write the next header.
 */
#include "platform/wave/wave_out.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>

#include "platform/lasting.h"
#include "platform/live_registry.h"
#include "platform/sync.h"
#include "platform/thread.h"
#include "platform/wave/wave_sink.h"

namespace kq::plat {

// Held by the test sink and by each device opened on it, so it outlives the sink while such a
// device is open. Opening a device restarts writes, pauses, resets and captured; opened, open and
// prepares run on.
struct WaveTestSink::State {
  uint32_t deviceCount = 1;
  bool openFails = false;
  // -1 means that no prepare call is made to fail.
  int prepareFailsFrom = -1;
  int prepares = 0;
  int opened = 0;
  int open = 0;
  // Not owned; null once the device opened last has been closed, even if an older one is still
  // open.
  WaveOutDevice* last = nullptr;
  WaveFormatEx format{};
  size_t writes = 0;
  int pauses = 0;
  int resets = 0;
  std::vector<uint8_t> captured;
  std::vector<int16_t> heard;
  // Signalled with g_mu held, the mutex that WaitWrites sleeps on.
  std::condition_variable written;
};

namespace {

// The header stays the caller's and must remain valid until it is marked done; the bytes are the
// queue's own copy.
struct QueuedHeader {
  WaveHdr* hdr;
  std::vector<uint8_t> bytes;
  int64_t queuedAt;  // a sink that is idle starts on a header when it is written
};

}  // namespace

// HWAVEOUT is a pointer to this. Once open, a device has either a sink and a running thread, or a
// test state and neither.
struct WaveOutDevice {
  WaveFormatEx fmt{};
  WaveOutProc callback = nullptr;
  uintptr_t instance = 0;
  std::unique_ptr<WaveSink> sink;             // null on the test sink
  std::shared_ptr<WaveTestSink::State> test;  // set on the test sink

  // Guarded by mu.
  std::mutex mu;
  // The front entry stays here while it plays, so that a reset or close in the meantime still
  // finds it and marks it done.
  std::deque<QueuedHeader> queue;
  bool paused = false;
  bool closing = false;
  // Counts resets so that Run can tell, after a stretch without the lock, whether one came in
  // between.
  uint64_t resetCount = 0;
  uint32_t volume = 0xFFFFFFFFu;

  // Set by a write, a reset and a close; a pause needs no wake, as the thread looks at paused
  // before it takes the next header.
  Event wake{false};
  Thread thread;

  uint32_t Run();
  // Call it without g_mu or mu: neither is recursive, and the callback may enter the waveOut
  // functions.
  void Notify(WaveHdr* hdr) {
    if (callback) callback(this, kWomDone, instance, reinterpret_cast<uintptr_t>(hdr), 0);
  }
};

namespace {

// Serialises the device calls and guards the test sink; lock order: this, then a device's mu.
std::mutex g_mu;
// The open devices: a handle is good only while it names one of them.
LiveRegistry<WaveOutDevice>& Devices() {
  static Lasting<LiveRegistry<WaveOutDevice>> devices;
  return *devices;
}
std::shared_ptr<WaveTestSink::State> g_test;    // guarded by g_mu
SoundOutput g_lastOutput = SoundOutput::kNone;  // guarded by g_mu, with its name
std::string g_lastOutputName;

// Finds an open device; g_mu must be held.
WaveOutDevice* FindLocked(HWAVEOUT h) { return h && Devices().Contains(h) ? h : nullptr; }

// Clears the in-queue bit and sets the done bit in one atomic step, so a caller polling the flags
// never sees a header that is neither queued nor done. A failed exchange reloads f, and bits
// changed by another thread are kept.
void MarkDone(WaveHdr* hdr) {
  uint32_t f = hdr->dwFlags.load();
  while (!hdr->dwFlags.compare_exchange_weak(f, (f & ~kWhdrInQueue) | kWhdrDone)) {
  }
}

// The block alignment must agree with the sample size: 2 bytes for PCM, 1 for A-law.
// nAvgBytesPerSec and cbSize are not looked at.
bool FormatSupported(const WaveFormatEx& f) {
  if (f.nChannels != 1 || f.nSamplesPerSec != 8000) return false;
  if (f.wFormatTag == kWaveFormatPcm) return f.wBitsPerSample == 16 && f.nBlockAlign == 2;
  if (f.wFormatTag == kWaveFormatAlaw) return f.wBitsPerSample == 8 && f.nBlockAlign == 1;
  return false;
}

}  // namespace

// The device's thread. It holds mu while it looks at the queue and flags, and lets go of it for
// whatever can take long: the sink, the waits and the callback. After each such gap the state is
// read afresh.
uint32_t WaveOutDevice::Run() {
  std::unique_lock lk(mu);
  uint64_t seenResets = resetCount;
  int64_t due = 0;  // when the sink will have consumed what it was given
  while (!closing) {
    // Drop is left to this thread because a sink is used by no other. Clearing due lets the next
    // header start at once instead of after the sound that was thrown away.
    if (resetCount != seenResets) {
      seenResets = resetCount;
      due = 0;
      lk.unlock();
      sink->Drop();
      lk.lock();
      continue;
    }
    if (paused || queue.empty()) {
      lk.unlock();
      wake.Wait();
      lk.lock();
      continue;
    }
    WaveHdr* hdr = queue.front().hdr;
    // Taking the bytes leaves the entry itself in the queue, with its hdr still in place for the
    // check after playing.
    const std::vector<uint8_t> bytes = std::move(queue.front().bytes);
    const int64_t queuedAt = queue.front().queuedAt;
    // The volume is read once per header, so a change is heard from the next header on.
    const uint32_t vol = volume;
    const uint64_t gen = resetCount;
    lk.unlock();
    const int64_t ticks = sink->Play(bytes.data(), bytes.size(), fmt, vol);
    // A sink that does not block is paced here, in real time, so that callers waiting
    // for done headers run at the speed of sound; a reset or close cuts the wait short.
    due = std::max(due, queuedAt) + ticks;
    lk.lock();
    // A write also sets wake, so waking early proves nothing: the conditions are tested again and
    // the wait goes on to the same due time.
    while (!closing && resetCount == gen && QueryPerformanceCounter() < due) {
      lk.unlock();
      Waitable* w = &wake;
      WaitAnyUntil({&w, 1}, due);
      lk.lock();
    }
    bool done = false;
    // The counter is compared as well as the pointer, because after a reset the caller may have
    // queued the same header again. If the reset or close took the header, it has marked it done
    // already and this thread must not report it.
    if (resetCount == gen && !queue.empty() && queue.front().hdr == hdr) {
      queue.pop_front();
      MarkDone(hdr);
      done = true;
    }
    if (done) {
      lk.unlock();
      Notify(hdr);
      lk.lock();
    }
  }
  return 0;
}

SoundOutput LastSoundOutput(std::string* name) {
  std::lock_guard g(g_mu);
  if (name) *name = g_lastOutputName;
  return g_lastOutput;
}

// A-law carries its even bits inverted, hence the 0x55. The low four bits are the step, the next
// three the segment and the top bit the sign, set for positive. So 0xD5 becomes 0x80 and gives 8,
// 0x55 gives -8, and 0xAA becomes 0xFF, segment 7, giving (0xF0 + 0x108) << 6 = 32256.
int16_t AlawToPcm16(uint8_t code) {
  const int a = code ^ 0x55;
  const int seg = (a >> 4) & 7;
  int t = (a & 0x0F) << 4;
  if (seg == 0)
    t += 8;
  else
    t = (t + 0x108) << (seg - 1);
  return static_cast<int16_t>((a & 0x80) ? t : -t);
}

uint32_t waveOutGetNumDevs() {
  std::lock_guard g(g_mu);
  return g_test ? g_test->deviceCount : 1;
}

// On failure *device is left null, once the pointers have passed their check. The kWomOpen
// callback runs before *device is filled in, so it must take the handle from its own argument.
uint32_t waveOutOpen(HWAVEOUT* device, uint32_t deviceId, const WaveFormatEx* format, WaveOutProc callback,
                     uintptr_t instance, uint32_t flags) {
  if (!device || !format) return kMmsyserrInvalParam;
  *device = nullptr;
  if (deviceId != kWaveMapper && deviceId != 0) return kMmsyserrBadDeviceId;
  if (!FormatSupported(*format)) return kWaverrBadFormat;
  auto dev = std::make_unique<WaveOutDevice>();
  dev->fmt = *format;
  // Both bits of kCallbackFunction must be set: flags of 0x00010000 would leave the device without
  // a callback.
  dev->callback = (flags & kCallbackFunction) == kCallbackFunction ? callback : nullptr;
  dev->instance = instance;
  {
    std::lock_guard g(g_mu);
    if (g_test) {
      if (g_test->deviceCount == 0) return kMmsyserrBadDeviceId;
      if (g_test->openFails) return kMmsyserrNoDriver;
      dev->test = g_test;
    }
  }
  if (!dev->test) {
    // Opened outside g_mu, so that a slow sound device does not hold up calls on other devices.
    dev->sink = OpenAlsaSink(*format);
    const bool alsa = dev->sink != nullptr;
    if (!alsa) dev->sink = OpenNullSink();
    {
      std::lock_guard g(g_mu);
      g_lastOutput = alsa ? SoundOutput::kAlsa : SoundOutput::kSilent;
      g_lastOutputName = alsa ? AlsaDeviceName() : "";
    }
    WaveOutDevice* raw = dev.get();
    // The thread may start before the handle is registered: its queue is empty, so it just waits
    // on wake.
    if (!dev->thread.Start([raw] { return raw->Run(); })) return kMmsyserrNoDriver;
  }
  HWAVEOUT h = dev.release();
  {
    std::lock_guard g(g_mu);
    Devices().Add(h);
    if (h->test) {
      auto& t = *h->test;
      ++t.opened;
      ++t.open;
      t.last = h;
      t.format = *format;
      t.writes = 0;
      t.pauses = t.resets = 0;
      t.captured.clear();
    }
  }
  if (h->callback) h->callback(h, kWomOpen, instance, 0, 0);
  *device = h;
  return kMmsyserrNoError;
}

uint32_t waveOutPrepareHeader(HWAVEOUT device, WaveHdr* hdr, uint32_t size) {
  std::lock_guard g(g_mu);
  if (!FindLocked(device)) return kMmsyserrInvalHandle;
  if (!hdr || size < sizeof(WaveHdr) || !hdr->lpData) return kMmsyserrInvalParam;
  // The count moves only while a threshold is set. With prepareFailsFrom at 2, calls 0 and 1 pass
  // and the third is the first to fail.
  if (device->test && device->test->prepareFailsFrom >= 0 && device->test->prepares++ >= device->test->prepareFailsFrom)
    return kMmsyserrError;
  uint32_t f = hdr->dwFlags.load();
  while (!hdr->dwFlags.compare_exchange_weak(f, (f | kWhdrPrepared) & ~kWhdrDone)) {
  }
  return kMmsyserrNoError;
}

uint32_t waveOutUnprepareHeader(HWAVEOUT device, WaveHdr* hdr, uint32_t size) {
  std::lock_guard g(g_mu);
  if (!FindLocked(device)) return kMmsyserrInvalHandle;
  if (!hdr || size < sizeof(WaveHdr)) return kMmsyserrInvalParam;
  // The device still owes this header a completion, so the prepared bit stays until a done or a
  // reset has cleared the in-queue bit.
  if (hdr->dwFlags & kWhdrInQueue) return kWaverrStillPlaying;
  hdr->dwFlags &= ~kWhdrPrepared;
  return kMmsyserrNoError;
}

uint32_t waveOutWrite(HWAVEOUT device, WaveHdr* hdr, uint32_t size) {
  std::lock_guard g(g_mu);
  if (!FindLocked(device)) return kMmsyserrInvalHandle;
  if (!hdr || size < sizeof(WaveHdr) || !hdr->lpData) return kMmsyserrInvalParam;
  if (!(hdr->dwFlags & kWhdrPrepared)) return kWaverrUnprepared;
  if (hdr->dwFlags & kWhdrInQueue) return kWaverrStillPlaying;
  std::vector<uint8_t> bytes(hdr->lpData, hdr->lpData + hdr->dwBufferLength);
  uint32_t f = hdr->dwFlags.load();
  // The flag goes up before the header enters the queue. The other way round, the device's thread
  // could finish the header first, and this line would then mark it queued for good.
  while (!hdr->dwFlags.compare_exchange_weak(f, (f & ~kWhdrDone) | kWhdrInQueue)) {
  }
  {
    std::lock_guard lk(device->mu);
    device->queue.push_back({hdr, std::move(bytes), QueryPerformanceCounter()});
  }
  if (device->test) {
    ++device->test->writes;
    device->test->written.notify_all();
  } else {
    device->wake.Set();
  }
  return kMmsyserrNoError;
}

uint32_t waveOutPause(HWAVEOUT device) {
  std::lock_guard g(g_mu);
  if (!FindLocked(device)) return kMmsyserrInvalHandle;
  std::lock_guard lk(device->mu);
  device->paused = true;
  if (device->test) ++device->test->pauses;
  return kMmsyserrNoError;
}

// Marks and collects the headers under the locks, then reports them after both are released, in
// queue order. The raised resetCount keeps Run from reporting the header in flight a second time.
uint32_t waveOutReset(HWAVEOUT device) {
  std::vector<WaveHdr*> done;
  {
    std::lock_guard g(g_mu);
    if (!FindLocked(device)) return kMmsyserrInvalHandle;
    std::lock_guard lk(device->mu);
    for (auto& q : device->queue) {
      MarkDone(q.hdr);
      done.push_back(q.hdr);
    }
    device->queue.clear();
    device->paused = false;
    ++device->resetCount;
    if (device->test) ++device->test->resets;
  }
  device->wake.Set();
  for (WaveHdr* hdr : done) device->Notify(hdr);
  return kMmsyserrNoError;
}

// Must not be called from the device's own thread, and so not from a done callback there, as it
// joins that thread. Headers still queued are marked done but get no kWomDone callback.
uint32_t waveOutClose(HWAVEOUT device) {
  {
    std::lock_guard g(g_mu);
    if (!FindLocked(device)) return kMmsyserrInvalHandle;
    // Goes first, so that later calls with this handle are turned away before they reach the
    // object.
    Devices().Remove(device);
    if (device->test) {
      --device->test->open;
      if (device->test->last == device) device->test->last = nullptr;
    }
    std::lock_guard lk(device->mu);
    device->closing = true;
    for (auto& q : device->queue) MarkDone(q.hdr);
    device->queue.clear();
  }
  device->wake.Set();
  // Joined without g_mu: the thread may be inside a callback that needs the lock to finish.
  device->thread.Join();
  if (device->callback) device->callback(device, kWomClose, device->instance, 0, 0);
  delete device;
  return kMmsyserrNoError;
}

uint32_t waveOutGetVolume(HWAVEOUT device, uint32_t* volume) {
  std::lock_guard g(g_mu);
  if (!FindLocked(device)) return kMmsyserrInvalHandle;
  if (!volume) return kMmsyserrInvalParam;
  std::lock_guard lk(device->mu);
  *volume = device->volume;
  return kMmsyserrNoError;
}

uint32_t waveOutSetVolume(HWAVEOUT device, uint32_t volume) {
  std::lock_guard g(g_mu);
  if (!FindLocked(device)) return kMmsyserrInvalHandle;
  std::lock_guard lk(device->mu);
  device->volume = volume;
  return kMmsyserrNoError;
}

// ---- the test sink

WaveTestSink::WaveTestSink() : state_(std::make_shared<State>()) {
  // The newest sink takes over for devices opened from now on; devices already open keep the sink
  // they have.
  std::lock_guard g(g_mu);
  g_test = state_;
}

WaveTestSink::~WaveTestSink() {
  std::lock_guard g(g_mu);
  // A sink that a newer one has replaced leaves the newer one in place.
  if (g_test == state_) g_test.reset();
}

void WaveTestSink::SetDeviceCount(uint32_t n) {
  std::lock_guard g(g_mu);
  state_->deviceCount = n;
}

void WaveTestSink::SetOpenFails(bool fails) {
  std::lock_guard g(g_mu);
  state_->openFails = fails;
}

void WaveTestSink::SetPrepareFailsFrom(int n) {
  std::lock_guard g(g_mu);
  state_->prepareFailsFrom = n;
}

// Takes headers oldest first, even from a paused device, and returns 0 when no device is open. The
// callback and its instance are copied under the lock, for use after it is released.
size_t WaveTestSink::Complete(size_t n) {
  std::vector<WaveHdr*> done;
  HWAVEOUT dev;
  WaveOutProc callback;
  uintptr_t instance;
  {
    std::lock_guard g(g_mu);
    dev = state_->last;
    if (!dev) return 0;
    callback = dev->callback;
    instance = dev->instance;
    std::lock_guard lk(dev->mu);
    while (done.size() < n && !dev->queue.empty()) {
      auto& q = dev->queue.front();
      state_->captured.insert(state_->captured.end(), q.bytes.begin(), q.bytes.end());
      // What a sound card would get: the same conversion and volume as the ALSA sink's.
      const size_t at = state_->heard.size();
      state_->heard.resize(at + SampleCount(q.bytes.size(), dev->fmt));
      ToScaledPcm16(q.bytes.data(), q.bytes.size(), dev->fmt, dev->volume, state_->heard.data() + at);
      MarkDone(q.hdr);
      done.push_back(q.hdr);
      dev->queue.pop_front();
    }
  }
  // The device may be closed by now: only its handle value goes to the callback.
  for (WaveHdr* hdr : done)
    if (callback) callback(dev, kWomDone, instance, reinterpret_cast<uintptr_t>(hdr), 0);
  return done.size();
}

// The count restarts at each open, so n is measured from the latest one. False means that the time
// ran out first.
bool WaveTestSink::WaitWrites(size_t n, uint32_t timeoutMs) const {
  std::unique_lock g(g_mu);
  return state_->written.wait_for(g, std::chrono::milliseconds(timeoutMs), [&] { return state_->writes >= n; });
}

bool WaveTestSink::HasDevice() const {
  std::lock_guard g(g_mu);
  return state_->last != nullptr;
}

int WaveTestSink::OpenCount() const {
  std::lock_guard g(g_mu);
  return state_->opened;
}

int WaveTestSink::OpenDevices() const {
  std::lock_guard g(g_mu);
  return state_->open;
}

WaveFormatEx WaveTestSink::Format() const {
  std::lock_guard g(g_mu);
  return state_->format;
}

size_t WaveTestSink::Queued() const {
  std::lock_guard g(g_mu);
  if (!state_->last) return 0;
  std::lock_guard lk(state_->last->mu);
  return state_->last->queue.size();
}

size_t WaveTestSink::Writes() const {
  std::lock_guard g(g_mu);
  return state_->writes;
}

int WaveTestSink::Pauses() const {
  std::lock_guard g(g_mu);
  return state_->pauses;
}

int WaveTestSink::Resets() const {
  std::lock_guard g(g_mu);
  return state_->resets;
}

bool WaveTestSink::Paused() const {
  std::lock_guard g(g_mu);
  if (!state_->last) return false;
  std::lock_guard lk(state_->last->mu);
  return state_->last->paused;
}

uint32_t WaveTestSink::Volume() const {
  std::lock_guard g(g_mu);
  if (!state_->last) return 0;
  std::lock_guard lk(state_->last->mu);
  return state_->last->volume;
}

std::vector<uint8_t> WaveTestSink::Captured() const {
  std::lock_guard g(g_mu);
  return state_->captured;
}

std::vector<int16_t> WaveTestSink::Heard() const {
  std::lock_guard g(g_mu);
  return state_->heard;
}

void WaveTestSink::ClearCaptured() {
  std::lock_guard g(g_mu);
  state_->captured.clear();
  state_->heard.clear();
}

namespace detail {
// Holds both locks across the fork, in the order the device calls take them, so the child does not
// inherit a registry in mid-change or a lock whose owner it lacks. WaveOutForkRelease must follow
// in parent and child.
void WaveOutForkPrepare() {
  g_mu.lock();
  Devices().LockForFork();
}

// The parent's devices have no thread in the child; their codecs belong to ports the child
// never touches.
void WaveOutForkRelease(bool child) {
  if (child) Devices().ClearInChild();
  Devices().UnlockAfterFork();
  g_mu.unlock();
}

// The registry of open devices is built at load, so that it outlives the closes of the
// ports a host left open, which run at exit and close their devices.
void WarmUpWaveOut() { (void)Devices(); }
}  // namespace detail

}  // namespace kq::plat
