// The waveform-output layer: header flags, pause and reset, the null sink's pacing and
// the ALSA sink.
#include <gtest/gtest.h>

#include <unistd.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "clock_drive.h"
#include "platform/sync.h"
#include "platform/wave/wave_out.h"
#include "platform/wave/wave_sink.h"
#include "platform/wave_test_util.h"

namespace kq::plat {
namespace {

// The fields run: format tag, channels, samples per second, bytes per second, bytes per sample
// block, bits per sample, extra size. 640 bytes therefore last 40 ms as PCM (16000 bytes a second)
// but 80 ms as A-law (8000 bytes a second).
constexpr WaveFormatEx kPcm{kWaveFormatPcm, 1, 8000, 16000, 2, 16, 0};
constexpr WaveFormatEx kAlaw{kWaveFormatAlaw, 1, 8000, 8000, 1, 8, 0};

// Owns n sample buffers and the headers that point into them. Tests may fill a buffer with data of
// the same length, but growing one could move its storage and leave lpData dangling; a copied
// Buffers would still point into the first one's bytes.
struct Buffers {
  explicit Buffers(size_t n, uint32_t len) : bytes(n, std::vector<uint8_t>(len)), hdr(n) {
    for (size_t i = 0; i < n; ++i) {
      hdr[i].lpData = bytes[i].data();
      hdr[i].dwBufferLength = len;
    }
  }
  std::vector<std::vector<uint8_t>> bytes;
  std::vector<WaveHdr> hdr;
};

bool Done(const WaveHdr& h) { return h.dwFlags & kWhdrDone; }

TEST(WaveOut, HeadersMustBePreparedAndStayPreparedWhileQueued) {
  // waveOutOpen takes no sink argument, so the test sink has to exist before the open for the
  // device to play into it. Declared first, it also outlives the device.
  WaveTestSink sink;
  HWAVEOUT dev = nullptr;
  ASSERT_EQ(waveOutOpen(&dev, kWaveMapper, &kPcm, nullptr, 0, kCallbackNull), kMmsyserrNoError);
  Buffers b(1, 640);
  EXPECT_EQ(waveOutWrite(dev, &b.hdr[0], sizeof(WaveHdr)), kWaverrUnprepared);
  ASSERT_EQ(waveOutPrepareHeader(dev, &b.hdr[0], sizeof(WaveHdr)), kMmsyserrNoError);
  EXPECT_FALSE(Done(b.hdr[0]));
  ASSERT_EQ(waveOutWrite(dev, &b.hdr[0], sizeof(WaveHdr)), kMmsyserrNoError);
  EXPECT_EQ(waveOutWrite(dev, &b.hdr[0], sizeof(WaveHdr)), kWaverrStillPlaying);
  EXPECT_EQ(waveOutUnprepareHeader(dev, &b.hdr[0], sizeof(WaveHdr)), kWaverrStillPlaying);
  // Asks for up to five headers and gets 1, the number queued. Completion is what sets the done
  // flag and makes the header free to unprepare.
  EXPECT_EQ(sink.Complete(5), 1u);
  EXPECT_TRUE(Done(b.hdr[0]));
  EXPECT_EQ(waveOutUnprepareHeader(dev, &b.hdr[0], sizeof(WaveHdr)), kMmsyserrNoError);
  EXPECT_EQ(waveOutClose(dev), kMmsyserrNoError);
  // A closed or unknown handle is refused, never followed.
  EXPECT_EQ(waveOutWrite(dev, &b.hdr[0], sizeof(WaveHdr)), kMmsyserrInvalHandle);
  EXPECT_EQ(waveOutReset(nullptr), kMmsyserrInvalHandle);
  EXPECT_EQ(waveOutClose(dev), kMmsyserrInvalHandle);
}

TEST(WaveOut, RefusesFormatsItCannotPlay) {
  WaveTestSink sink;
  HWAVEOUT dev = nullptr;
  WaveFormatEx stereo = kPcm;
  stereo.nChannels = 2;
  WaveFormatEx eightBitPcm = kPcm;
  eightBitPcm.wBitsPerSample = 8;
  for (const WaveFormatEx& f : {stereo, eightBitPcm})
    EXPECT_EQ(waveOutOpen(&dev, kWaveMapper, &f, nullptr, 0, kCallbackNull), kWaverrBadFormat);
  // A refused open leaves the caller's handle variable as it was.
  EXPECT_EQ(dev, nullptr);
}

TEST(WaveOut, ResetCompletesQueuedHeadersAndLiftsAPause) {
  WaveTestSink sink;
  HWAVEOUT dev = nullptr;
  ASSERT_EQ(waveOutOpen(&dev, kWaveMapper, &kAlaw, nullptr, 0, kCallbackNull), kMmsyserrNoError);
  Buffers b(3, 640);
  for (auto& h : b.hdr) {
    waveOutPrepareHeader(dev, &h, sizeof h);
    waveOutWrite(dev, &h, sizeof h);
  }
  EXPECT_EQ(waveOutPause(dev), kMmsyserrNoError);
  EXPECT_TRUE(sink.Paused());
  EXPECT_EQ(waveOutReset(dev), kMmsyserrNoError);
  EXPECT_FALSE(sink.Paused());
  EXPECT_EQ(sink.Queued(), 0u);
  for (auto& h : b.hdr) {
    EXPECT_TRUE(Done(h));
    EXPECT_FALSE(h.dwFlags & kWhdrInQueue);
  }
  // Reset hands the headers back as done without playing them, so none of their bytes count as
  // captured.
  EXPECT_TRUE(sink.Captured().empty());
  waveOutClose(dev);
}

TEST(WaveOut, HeaderBytesAreTakenWhenWritten) {
  WaveTestSink sink;
  HWAVEOUT dev = nullptr;
  ASSERT_EQ(waveOutOpen(&dev, kWaveMapper, &kAlaw, nullptr, 0, kCallbackNull), kMmsyserrNoError);
  Buffers b(1, 4);
  b.bytes[0] = {1, 2, 3, 4};
  waveOutPrepareHeader(dev, &b.hdr[0], sizeof(WaveHdr));
  waveOutWrite(dev, &b.hdr[0], sizeof(WaveHdr));
  // Changes the caller's buffer between the write and the completion. A sink that still read
  // through lpData would capture 9 as its first byte.
  b.bytes[0][0] = 9;
  sink.Complete(1);
  EXPECT_EQ(sink.Captured(), (std::vector<uint8_t>{1, 2, 3, 4}));
  waveOutClose(dev);
}

// The volume's low word scales every sample handed on, whatever the format: 0 is silence,
// 0xFFFF leaves the samples as they are, the high word (the right channel) plays no part.
TEST(WaveOut, TheLeftVolumeScalesTheSamplesHandedOn) {
  const std::vector<uint8_t> pcm = {0xE8, 0x03, 0x18, 0xFC, 0xFF, 0x7F, 0x00, 0x80};  // 1000 -1000 32767 -32768
  const std::vector<uint8_t> alaw = {0xD5, 0xAA, 0x2A};                               // 8 32256 -32256
  // Expected values follow sample * volume / 0xFFFF, cut towards zero. At 0x8000, 32767 becomes
  // 16383.75 and so 16383, and -32768 becomes -16384; at 0x4000, 32256 becomes 8064. Dividing by
  // 0xFFFF is what leaves samples exact at full volume.
  const struct {
    const WaveFormatEx* format;
    const std::vector<uint8_t>* bytes;
    uint32_t volume;
    std::vector<int16_t> heard;
  } cases[] = {
      {&kPcm, &pcm, 0xFFFFFFFFu, {1000, -1000, 32767, -32768}},
      {&kPcm, &pcm, 0x0000FFFFu, {1000, -1000, 32767, -32768}},
      {&kPcm, &pcm, 0x80008000u, {500, -500, 16383, -16384}},
      {&kPcm, &pcm, 0xFFFF0000u, {0, 0, 0, 0}},
      {&kPcm, &pcm, 0, {0, 0, 0, 0}},
      {&kAlaw, &alaw, 0xFFFFFFFFu, {8, 32256, -32256}},
      {&kAlaw, &alaw, 0x40004000u, {2, 8064, -8064}},
      {&kAlaw, &alaw, 0x00000000u, {0, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << std::hex << c.volume << (c.format == &kPcm ? " PCM" : " A-law"));
    // The conversion the ALSA sink plays through.
    std::vector<int16_t> out(SampleCount(c.bytes->size(), *c.format));
    // The function gets a bare pointer for its output, so out must already have room for every
    // sample: 8 PCM bytes make 4 samples, 3 A-law bytes make 3.
    ToScaledPcm16(c.bytes->data(), c.bytes->size(), *c.format, c.volume, out.data());
    EXPECT_EQ(out, c.heard);
    // And a device on the test sink, at that volume.
    WaveTestSink sink;
    HWAVEOUT dev = nullptr;
    ASSERT_EQ(waveOutOpen(&dev, kWaveMapper, c.format, nullptr, 0, kCallbackNull), kMmsyserrNoError);
    ASSERT_EQ(waveOutSetVolume(dev, c.volume), kMmsyserrNoError);
    Buffers b(1, static_cast<uint32_t>(c.bytes->size()));
    b.bytes[0] = *c.bytes;
    waveOutPrepareHeader(dev, &b.hdr[0], sizeof(WaveHdr));
    waveOutWrite(dev, &b.hdr[0], sizeof(WaveHdr));
    ASSERT_EQ(sink.Complete(1), 1u);
    EXPECT_EQ(sink.Heard(), c.heard);
    EXPECT_EQ(sink.Captured(), *c.bytes) << "the bytes themselves as written";
    waveOutClose(dev);
  }
}

TEST(WaveOut, AlawCodesExpandToG711Values) {
  struct {
    // A-law codes travel with their even bits inverted (XOR 0x55), and a set top bit means
    // positive. 0xD4 becomes 0x81: segment 0, step 1, so 1 * 16 + 8 = 24. 0x80 becomes 0xD5:
    // segment 5, step 5, so (5 * 16 + 264) << 4 = 5504.
    uint8_t code;
    int16_t pcm;
  } cases[] = {{0xD5, 8}, {0x55, -8}, {0xAA, 32256}, {0x2A, -32256}, {0xD4, 24}, {0x80, 5504}};
  for (const auto& k : cases) EXPECT_EQ(AlawToPcm16(k.code), k.pcm) << int(k.code);
}

// For tests that open without a WaveTestSink and pick the sink through KQ_ALSA_DEVICE. The guard
// is a fixture member, so the variable is put back even when an assertion or a skip leaves the
// test early.
class RealSink : public ::testing::Test {
 protected:
  kq::test::AlsaDeviceGuard device_;
};

// The null sink takes as long as the sound lasts, from the moment a header is written.
TEST_F(RealSink, NullSinkConsumesHeadersInRealTime) {
  // ALSA cannot open this name, so the device falls back to the null sink and the open still
  // succeeds. The variable must be set before the open.
  setenv("KQ_ALSA_DEVICE", "kq-no-such-device", 1);
  TestClock clock;
  HWAVEOUT dev = nullptr;
  ASSERT_EQ(waveOutOpen(&dev, kWaveMapper, &kPcm, nullptr, 0, kCallbackNull), kMmsyserrNoError);
  Buffers b(2, 640);  // 40 ms each
  for (auto& h : b.hdr) {
    waveOutPrepareHeader(dev, &h, sizeof h);
    waveOutWrite(dev, &h, sizeof h);
  }
  // The device's thread settles after each step: done, or waiting for the rest of the sound.
  for (WaveHdr& h : b.hdr) {
    // The headers play one after the other: the first ends at 40 ms, the second at 80 ms. If both
    // were timed from their writes, the second would already be done at the 79 ms check.
    clock.Advance(39);
    ASSERT_TRUE(kq::testing::Settled(clock));
    EXPECT_FALSE(Done(h));
    clock.Advance(1);
    ASSERT_TRUE(kq::testing::Settled(clock));
    EXPECT_TRUE(Done(h));
  }
  EXPECT_EQ(waveOutClose(dev), kMmsyserrNoError);
}

// ALSA playback, into ALSA's file plugin: A-law arrives as 16-bit samples at the volume set.
TEST_F(RealSink, AlsaPlaysExpandedSamplesAtTheVolume) {
  const std::string path = "/tmp/kq_wave_alsa_" + std::to_string(getpid()) + ".raw";
  // A file left from an earlier run would make the existence check below pass without the plugin,
  // so it goes first. The process id in the name keeps runs side by side apart.
  std::remove(path.c_str());
  setenv("KQ_ALSA_DEVICE", ("file:FILE=" + path + ",FORMAT=raw").c_str(), 1);
  HWAVEOUT dev = nullptr;
  ASSERT_EQ(waveOutOpen(&dev, kWaveMapper, &kAlaw, nullptr, 0, kCallbackNull), kMmsyserrNoError);
  // The open's result cannot tell whether ALSA was used, since the null sink also opens; the file
  // appearing does.
  if (!std::ifstream(path)) {
    waveOutClose(dev);
    GTEST_SKIP() << "ALSA's file plugin is not available";
  }
  waveOutSetVolume(dev, 0x80008000u);
  Buffers b(1, 800);
  // The cast wraps at 256, so 800 bytes go through every A-law code at least three times.
  for (size_t i = 0; i < 800; ++i) b.bytes[0][i] = static_cast<uint8_t>(i);
  waveOutPrepareHeader(dev, &b.hdr[0], sizeof(WaveHdr));
  waveOutWrite(dev, &b.hdr[0], sizeof(WaveHdr));
  // No test clock here: the sink plays at its own pace, so the wait is in real time.
  EXPECT_TRUE(kq::test::Eventually([&] { return Done(b.hdr[0]); }));
  // Closed before the file is read, so that the output is complete.
  waveOutClose(dev);
  std::ifstream f(path, std::ios::binary);
  // The extra parentheses keep this from being parsed as a function declaration.
  const std::vector<char> raw((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  std::remove(path.c_str());
  ASSERT_EQ(raw.size(), 1600u);
  for (size_t i = 0; i < 800; ++i) {
    // Joins little-endian bytes. The mask stops a signed char from spreading its sign over the
    // high byte: 1000, stored as E8 03, would otherwise read as -24.
    const int16_t got = static_cast<int16_t>((raw[2 * i] & 0xFF) | (raw[2 * i + 1] << 8));
    // The product fits an int even for the loudest code: 32256 * 0x8000 is about 1.06 billion, and
    // the result is 16128.
    ASSERT_EQ(got, AlawToPcm16(static_cast<uint8_t>(i)) * 0x8000 / 0xFFFF) << i;
  }
}

}  // namespace
}  // namespace kq::plat
