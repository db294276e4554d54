// The codec frame: handle functions, the ring, the feeder and the device calls.
#include <gtest/gtest.h>

#include <random>

#include "audio/audio_test_util.h"

namespace kq::test {
namespace {

TEST(AudioCodecHandles, CreateGivesTheClassOfEachIdAndNullForOthers) {
  plat::WaveTestSink sink;
  for (uint32_t id : {KQ_FRAME_AUDIO_ALAW, KQ_FRAME_AUDIO_G722, KQ_FRAME_AUDIO_G726, KQ_FRAME_AUDIO_PCM8}) {
    CodecPtr c = MakeCodec(id);
    ASSERT_NE(c, nullptr) << id;
    EXPECT_EQ(c->dwCodecId, id);
    EXPECT_EQ(AudioCodec_check(c.get()), c.get());
  }
  for (uint32_t id : {0u, 0xFFFu, 0x1004u, 0x2000u}) EXPECT_EQ(AudioCodec_create(id), nullptr) << id;
}

TEST(AudioCodecHandles, CheckRefusesNullDestroyedAndForeignIds) {
  plat::WaveTestSink sink;
  EXPECT_EQ(AudioCodec_check(nullptr), nullptr);
  CAudioCodec* c = AudioCodec_create(KQ_FRAME_AUDIO_ALAW);
  c->dwCodecId = 0x1004;
  EXPECT_EQ(AudioCodec_check(c), nullptr);
  EXPECT_EQ(AudioCodec_destroy(c), 0u);
  c->dwCodecId = KQ_FRAME_AUDIO_ALAW;
  EXPECT_EQ(AudioCodec_destroy(c), 1u);
  EXPECT_EQ(sink.OpenDevices(), 0);
  // The handle of a destroyed codec is refused by every function.
  EXPECT_EQ(AudioCodec_check(c), nullptr);
  EXPECT_EQ(AudioCodec_destroy(c), 0u);
  EXPECT_EQ(AudioCodec_play(c), 0u);
  const uint8_t in[3] = {};
  EXPECT_EQ(AudioCodec_decode(c, in, 3, nullptr, nullptr), 1u);
}

TEST(AudioCodecHandles, DecodeChecksInOrder) {
  plat::WaveTestSink sink;
  CodecPtr c = MakeCodec(KQ_FRAME_AUDIO_PCM8);
  uint8_t in[4] = {1, 2, 3, 4};
  uint8_t out[16];
  uint32_t outLen = sizeof out;
  struct Case {
    const char* what;
    CAudioCodec* handle;
    const uint8_t* in;
    uint32_t inLen;
    uint8_t* out;
    uint32_t* outLen;
    uint32_t want;
  } cases[] = {
      {.what = "bad handle before all",
       .handle = nullptr,
       .in = nullptr,
       .inLen = 0,
       .out = nullptr,
       .outLen = nullptr,
       .want = 1},
      {.what = "length 0 before the input",
       .handle = c.get(),
       .in = nullptr,
       .inLen = 0,
       .out = out,
       .outLen = &outLen,
       .want = 3},
      {.what = "null input", .handle = c.get(), .in = nullptr, .inLen = 4, .out = out, .outLen = &outLen, .want = 2},
      {.what = "no output: the class's result",
       .handle = c.get(),
       .in = in,
       .inLen = 4,
       .out = nullptr,
       .outLen = &outLen,
       .want = 7},
      {.what = "null output length", .handle = c.get(), .in = in, .inLen = 4, .out = out, .outLen = nullptr, .want = 5},
      {.what = "output on the input", .handle = c.get(), .in = in, .inLen = 4, .out = in, .outLen = &outLen, .want = 4},
      {.what = "decoded", .handle = c.get(), .in = in, .inLen = 4, .out = out, .outLen = &outLen, .want = 0},
  };
  for (const Case& k : cases) {
    outLen = sizeof out;
    EXPECT_EQ(AudioCodec_decode(k.handle, k.in, k.inLen, k.out, k.outLen), k.want) << k.what;
  }
  EXPECT_EQ(outLen, 8u);
  // Play-only decoding leaves the output length alone.
  c->SetManualFeederForTest(true);
  ASSERT_EQ(AudioCodec_play(c.get()), 1u);
  outLen = 77;
  EXPECT_EQ(AudioCodec_decode(c.get(), in, 4, nullptr, &outLen), 0u);
  EXPECT_EQ(outLen, 77u);
}

// The feeder's limits, for a codec whose ring takes bytesPerInput bytes per input byte.
struct FeederCase {
  uint32_t id;
  uint32_t ringBytesPerInput;
  FeederLimits limits;
};

class Feeder : public CodecTest, public ::testing::WithParamInterface<FeederCase> {
 protected:
  void SetUp() override { c = Playing(GetParam().id); }
  // Feeds enough input for n ring bytes (in calls the codec accepts).
  void FeedRing(uint32_t n) {
    const uint32_t per = GetParam().ringBytesPerInput;
    ASSERT_EQ(n % per, 0u);
    uint32_t left = n / per;
    while (left) {
      const uint32_t take = std::min(left, 2000u);
      std::vector<uint8_t> bytes(take);
      for (auto& b : bytes) b = static_cast<uint8_t>(next_++);
      Feed(*c, bytes);
      left -= take;
    }
  }
  CodecPtr c;
  uint32_t next_ = 1;
};

TEST_P(Feeder, StartsOnlyPastTheStartThreshold) {
  const uint32_t start = GetParam().limits.dwStartBytes;
  FeedRing(start);
  EXPECT_EQ(c->AudioFeederStep(), FeederWait::kNotStarted);
  EXPECT_FALSE(c->Started());
  EXPECT_EQ(sink.Writes(), 0u);
  FeedRing(GetParam().ringBytesPerInput);
  EXPECT_EQ(c->AudioFeederStep(), FeederWait::kShort);
  EXPECT_TRUE(c->Started());
  // Every complete chunk goes out at once.
  EXPECT_EQ(sink.Writes(), (start + 1) / kRingChunk);
  EXPECT_EQ(c->LastHeader(), static_cast<int32_t>((start + 1) / kRingChunk) - 1);
}

TEST_P(Feeder, SkipsNewChunksWhileTheDeviceLagsAndPlaysLaterOnes) {
  const uint32_t limit = GetParam().limits.dwWriteLimit;
  FeedRing(std::max(GetParam().limits.dwStartBytes + GetParam().ringBytesPerInput, limit * kRingChunk));
  c->AudioFeederStep();
  FeedRing(limit * kRingChunk - c->WritePos() % kRingChunk);
  c->AudioFeederStep();
  const size_t written = sink.Writes();
  ASSERT_GE(sink.Queued(), limit);
  // Two chunks completed while limit headers are in flight: skipped for good.
  FeedRing(2 * kRingChunk);
  c->AudioFeederStep();
  EXPECT_EQ(c->InFlight(), sink.Queued());
  EXPECT_EQ(sink.Writes(), written);
  const int32_t skippedUpTo = c->LastHeader();
  // Once the device has caught up, the next chunk plays.
  sink.Complete(sink.Queued());
  FeedRing(kRingChunk);
  c->AudioFeederStep();
  EXPECT_EQ(c->InFlight(), 0u);
  EXPECT_EQ(sink.Writes(), written + 1);
  EXPECT_EQ(c->LastHeader(), skippedUpTo + 1);
}

TEST_P(Feeder, DropsWhileTooManyHeadersAreInFlightAndRecoversAfterStop) {
  const FeederLimits& l = GetParam().limits;
  FeedRing(std::max(l.dwStartBytes + GetParam().ringBytesPerInput, (l.dwWriteLimit - 1) * kRingChunk));
  c->AudioFeederStep();
  // Fill to just under the write limit, then let one pass send enough to pass the drop limit.
  FeedRing(kRingChunk - c->WritePos() % kRingChunk);
  c->AudioFeederStep();
  sink.Complete(sink.Queued() - (l.dwWriteLimit - 1));
  FeedRing((l.dwDropLimit - l.dwWriteLimit + 3) * kRingChunk);
  c->AudioFeederStep();
  c->AudioFeederStep();
  ASSERT_GT(c->InFlight(), l.dwDropLimit);
  const uint32_t pos = c->WritePos();
  FeedRing(4 * GetParam().ringBytesPerInput);  // Decode still answers done
  EXPECT_EQ(c->WritePos(), pos);
  // A seek stops and plays again: the sound must come back, lagging device or not.
  c->Stop();
  c->Play();
  FeedRing(l.dwStartBytes + kRingChunk);
  EXPECT_EQ(c->WritePos(), l.dwStartBytes + kRingChunk);
  c->AudioFeederStep();
  EXPECT_TRUE(c->Started());
  EXPECT_EQ(sink.Queued(), (l.dwStartBytes + kRingChunk) / kRingChunk);
}

INSTANTIATE_TEST_SUITE_P(Limits, Feeder,
                         ::testing::Values(FeederCase{KQ_FRAME_AUDIO_ALAW, 1, kSpeechLimits},
                                           FeederCase{KQ_FRAME_AUDIO_PCM8, 2, kPcm8Limits}),
                         [](const auto& info) { return info.param.id == KQ_FRAME_AUDIO_ALAW ? "Speech" : "Pcm8"; });

// Everything fed reaches the device, in order, across many wraps of the ring, when the
// device keeps up; calls of every size the A-law codec takes.
TEST_F(CodecTest, EveryByteReachesTheDeviceInOrderAcrossWraps) {
  CodecPtr c = Playing(KQ_FRAME_AUDIO_ALAW);
  std::mt19937 rng(7);
  std::vector<uint8_t> fed;
  for (int call = 0; call < 200; ++call) {
    std::vector<uint8_t> bytes(1 + rng() % 4096);
    for (auto& b : bytes) b = static_cast<uint8_t>(rng());
    Feed(*c, bytes);
    fed.insert(fed.end(), bytes.begin(), bytes.end());
    c->AudioFeederStep();
    c->AudioFeederStep();
    sink.Complete(sink.Queued());
  }
  const std::vector<uint8_t> got = sink.Captured();
  ASSERT_GT(got.size(), 10 * kRingSize);
  ASSERT_LE(got.size(), fed.size());
  EXPECT_LT(fed.size() - got.size(), 4096 + kRingChunk);
  EXPECT_EQ(got.size() % kRingChunk, 0u);
  EXPECT_TRUE(std::equal(got.begin(), got.end(), fed.begin()));
}

TEST_F(CodecTest, StopWithoutPlayTouchesNothing) {
  CodecPtr c = MakeCodec(KQ_FRAME_AUDIO_ALAW);
  EXPECT_EQ(c->Stop(), 1u);
  EXPECT_EQ(sink.Pauses(), 0);
  EXPECT_EQ(sink.Resets(), 0);
}

TEST_F(CodecTest, SoundGoesOnAfterStopAndPlay) {
  CodecPtr c = Playing(KQ_FRAME_AUDIO_ALAW);
  Feed(*c, std::vector<uint8_t>(3000, 0x11));
  c->AudioFeederStep();
  ASSERT_GT(sink.Queued(), 0u);
  EXPECT_EQ(c->Stop(), 1u);
  EXPECT_FALSE(c->Playing());
  EXPECT_EQ(c->WritePos(), 0u);
  EXPECT_EQ(c->LastHeader(), -1);
  EXPECT_EQ(sink.Pauses(), 1);
  EXPECT_EQ(sink.Resets(), 1);
  EXPECT_EQ(sink.Queued(), 0u);
  // A seek stops and plays again: the device must not stay paused.
  EXPECT_FALSE(sink.Paused());
  sink.ClearCaptured();
  EXPECT_EQ(c->Play(), 1u);
  Feed(*c, std::vector<uint8_t>(2000, 0x22));
  c->AudioFeederStep();
  sink.Complete(sink.Queued());
  EXPECT_EQ(sink.Captured(), std::vector<uint8_t>(3 * kRingChunk, 0x22));
}

TEST_F(CodecTest, DecodeWithoutOutputDoesNothingUnlessPlaying) {
  CodecPtr c = MakeCodec(KQ_FRAME_AUDIO_ALAW);
  const std::vector<uint8_t> bytes(100, 0x55);
  EXPECT_EQ(c->Decode(bytes.data(), 100, nullptr, nullptr), kAudioNothingToDo);
  EXPECT_EQ(c->WritePos(), 0u);
}

TEST_F(CodecTest, FlushClearsTheRingAndKeepsPlaying) {
  CodecPtr c = Playing(KQ_FRAME_AUDIO_ALAW);
  Feed(*c, std::vector<uint8_t>(3000, 0x11));
  c->AudioFeederStep();
  EXPECT_EQ(c->Flush(), 1u);
  EXPECT_EQ(c->WritePos(), 0u);
  EXPECT_EQ(c->LastHeader(), -1);
  EXPECT_TRUE(c->Playing());
  EXPECT_TRUE(c->Started());
  EXPECT_EQ(sink.Queued(), 0u);
  EXPECT_FALSE(sink.Paused());
}

TEST_F(CodecTest, VolumeSetsBothChannels) {
  CodecPtr c = MakeCodec(KQ_FRAME_AUDIO_PCM8);
  EXPECT_EQ(c->SetVolume(0x1234), 1u);
  EXPECT_EQ(sink.Volume(), 0x12341234u);
  EXPECT_EQ(c->GetVolume(), 0x1234);
}

// The device's volume is what is heard: a quarter of full scale on every sample played.
TEST_F(CodecTest, TheVolumeScalesWhatTheDevicePlays) {
  CodecPtr c = Playing(KQ_FRAME_AUDIO_ALAW);
  EXPECT_EQ(c->SetVolume(0x4000), 1u);
  Feed(*c, std::vector<uint8_t>(2000, 0xAA));  // A-law 32256
  c->AudioFeederStep();
  sink.Complete(sink.Queued());
  const std::vector<int16_t> heard = sink.Heard();
  ASSERT_EQ(heard.size(), 3 * kRingChunk);
  EXPECT_EQ(heard, std::vector<int16_t>(heard.size(), 8064));  // 32256 * 0x4000 / 0xFFFF
}

TEST_F(CodecTest, OpensItsDeviceInItsOwnFormat) {
  struct {
    uint32_t id;
    uint16_t tag, bits, align;
    uint32_t bytesPerSec;
  } cases[] = {{KQ_FRAME_AUDIO_ALAW, plat::kWaveFormatAlaw, 8, 1, 8000},
               {KQ_FRAME_AUDIO_G722, plat::kWaveFormatPcm, 16, 2, 16000},
               {KQ_FRAME_AUDIO_G726, plat::kWaveFormatPcm, 16, 2, 16000},
               {KQ_FRAME_AUDIO_PCM8, plat::kWaveFormatPcm, 16, 2, 16000}};
  for (const auto& k : cases) {
    CodecPtr c = MakeCodec(k.id);
    const plat::WaveFormatEx f = sink.Format();
    EXPECT_EQ(f.wFormatTag, k.tag) << k.id;
    EXPECT_EQ(f.wBitsPerSample, k.bits) << k.id;
    EXPECT_EQ(f.nBlockAlign, k.align) << k.id;
    EXPECT_EQ(f.nAvgBytesPerSec, k.bytesPerSec) << k.id;
    EXPECT_EQ(f.nChannels, 1) << k.id;
    EXPECT_EQ(f.nSamplesPerSec, 8000u) << k.id;
  }
}

// Without a working device the codec still decodes for its caller.
TEST_F(CodecTest, DecodesWithoutADevice) {
  struct {
    const char* what;
    uint32_t devices;
    bool openFails;
    int prepareFailsFrom;
  } cases[] = {{"no device", 0, false, -1}, {"open fails", 1, true, -1}, {"prepare fails", 1, false, 5}};
  for (const auto& k : cases) {
    plat::WaveTestSink s;
    s.SetDeviceCount(k.devices);
    s.SetOpenFails(k.openFails);
    s.SetPrepareFailsFrom(k.prepareFailsFrom);
    CodecPtr c = MakeCodec(KQ_FRAME_AUDIO_PCM8);
    ASSERT_NE(c, nullptr) << k.what;
    c->SetManualFeederForTest(true);
    c->Play();
    std::vector<uint8_t> in(4000, 0x40), out(8000);
    uint32_t outLen = 8000;
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(c->Decode(in.data(), 4000, out.data(), &outLen), kAudioDone) << k.what;
      c->AudioFeederStep();
    }
    EXPECT_EQ(outLen, 8000u);
    EXPECT_EQ(out[1], 0x40) << k.what;
    EXPECT_EQ(c->Stop(), 1u);
  }
}

// The feeder thread itself: it starts with Play, moves chunks on its own, and Stop ends it.
TEST_F(CodecTest, FeederThreadPlaysUntilStop) {
  CodecPtr c = MakeCodec(KQ_FRAME_AUDIO_ALAW);
  ASSERT_EQ(c->Play(), 1u);
  EXPECT_EQ(c->Play(), 1u);  // a second Play starts no second thread
  Feed(*c, std::vector<uint8_t>(5 * kRingChunk, 0x33));
  EXPECT_TRUE(sink.WaitWrites(4, 60000));
  EXPECT_EQ(c->Stop(), 1u);
  EXPECT_EQ(sink.Pauses(), 1);
  EXPECT_EQ(sink.Queued(), 0u);
  // The feeder may have sent a fifth chunk before Stop: count the new writes from here.
  const size_t before = sink.Writes();
  ASSERT_EQ(c->Play(), 1u);
  Feed(*c, std::vector<uint8_t>(5 * kRingChunk, 0x44));
  EXPECT_TRUE(sink.WaitWrites(before + 4, 60000));
  sink.Complete(10);
  const std::vector<uint8_t> got = sink.Captured();
  ASSERT_GE(got.size(), 4 * kRingChunk);
  EXPECT_EQ(got.back(), 0x44);
}

}  // namespace
}  // namespace kq::test
