// Sound through the exported interface: what reaches ALSA's file plugin at two volumes and
// after sound was switched off and on during play, when sound frames are decoded (speed,
// sound off), the codec that stays while sound is off, and the decode callback's formats
// and user words.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "api/port_table.h"
#include "audio/audio_codec.h"
#include "player/play/play_host.h"
#include "player/player.h"
#include "player/player_sound.h"

namespace kq {
namespace {

using testing::DriveUntil;
using testing::LetTimePass;
using testing::SmallRecording;
using testing::TakeMessages;
using testing::TempFile;
using testing::WrittenStream;

constexpr uint32_t kPort = 41;
constexpr uint32_t kFileEndMsg = 0x0400 + 41;

// A recording with sound whose samples never repeat: the writer's tone replaced by noise
// (any byte is an A-law code), so that a stretch of the output tells where it came from.
WrittenStream NoisyRecording(int frames) {
  WrittenStream s = SmallRecording(frames, 25, {.audio = true});
  uint32_t seed = 12345;
  for (auto& f : s.frames) {
    if (f.frameType & 0x2000) continue;
    for (uint8_t& b : f.payload) {
      seed = seed * 1103515245u + 12345u;
      b = static_cast<uint8_t>(seed >> 16);
    }
    std::copy(f.payload.begin(), f.payload.end(), s.bytes.begin() + static_cast<long>(f.streamPos + f.headerLen));
  }
  return s;
}

// The recording's sound as the A-law codec decodes it for its caller.
std::vector<int16_t> CodecDecode(const WrittenStream& s) {
  AudioCodecPtr codec(AudioCodec_create(KQ_FRAME_AUDIO_ALAW));
  std::vector<int16_t> pcm;
  for (const auto& f : s.frames) {
    if (f.frameType & 0x2000) continue;
    std::vector<int16_t> out(kOutBufSize / 2);
    uint32_t n = kOutBufSize;
    EXPECT_EQ(codec->Decode(f.payload.data(), static_cast<uint32_t>(f.payload.size()),
                            reinterpret_cast<uint8_t*>(out.data()), &n),
              kAudioDone);
    pcm.insert(pcm.end(), out.begin(), out.begin() + n / 2);
  }
  return pcm;
}

// ALSA's file plugin as the sound device of the ports opened while it lives: it writes the
// samples that reach ALSA to a file of raw 16-bit samples.
class AlsaFile {
 public:
  AlsaFile() : path_("/tmp/kq_sound_" + std::to_string(getpid()) + "_" + std::to_string(++count_) + ".raw") {
    const char* old = std::getenv("KQ_ALSA_DEVICE");
    if (old) saved_ = old;
    had_ = old != nullptr;
    setenv("KQ_ALSA_DEVICE", ("file:FILE=" + path_ + ",FORMAT=raw").c_str(), 1);
  }
  ~AlsaFile() {
    had_ ? setenv("KQ_ALSA_DEVICE", saved_.c_str(), 1) : unsetenv("KQ_ALSA_DEVICE");
    std::remove(path_.c_str());
  }
  std::vector<int16_t> Samples() const {
    std::ifstream f(path_, std::ios::binary);
    const std::vector<char> bytes{std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
    std::vector<int16_t> s(bytes.size() / 2);
    for (size_t i = 0; i < s.size(); ++i)
      s[i] = static_cast<int16_t>(static_cast<uint8_t>(bytes[2 * i]) | static_cast<uint8_t>(bytes[2 * i + 1]) << 8);
    return s;
  }

 private:
  static inline int count_ = 0;
  std::string path_, saved_;
  bool had_ = false;
};

double Rms(const std::vector<int16_t>& s, size_t n) {
  double sum = 0;
  for (size_t i = 0; i < n; ++i) sum += double(s[i]) * s[i];
  return n ? std::sqrt(sum / n) : 0;
}

class Sound : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::g_shown = &shown_;
    wnd_ = KQ_WINDOW_CreateMemory(176, 144, 1);
  }
  void TearDown() override {
    KQ_PLAY_CloseFile(kPort);
    testing::g_shown = nullptr;
    KQ_WINDOW_Destroy(wnd_);
  }

  // Plays the file to its end with sound on at `volume`, switching sound off and on again
  // once `toggleAt` pictures have been shown (never for 0), and closes the port: what
  // reached ALSA.
  std::vector<int16_t> PlayWithSound(const TempFile& f, size_t pictures, uint32_t volume, size_t toggleAt) {
    AlsaFile alsa;
    {
      std::lock_guard l(shown_.mu);
      shown_.timeStamps.clear();
    }
    EXPECT_NE(KQ_PLAY_OpenFileA(kPort, f.Path().c_str()), 0);
    KQ_PLAY_SetDisplayCallBack(kPort, &testing::RecordPicture);
    KQ_PLAY_SetFileEndMsg(kPort, wnd_, kFileEndMsg);
    EXPECT_EQ(KQ_PLAY_SetVolume(kPort, volume), 1);
    EXPECT_EQ(KQ_PLAY_GetVolume(kPort), static_cast<int32_t>(volume));
    EXPECT_EQ(KQ_PLAY_OpenSound(kPort), 1);
    EXPECT_EQ(KQ_PLAY_Play(kPort, wnd_), 1);
    if (toggleAt) {
      EXPECT_TRUE(DriveUntil(clock_, [&] { return shown_.Count() >= toggleAt; }));
      EXPECT_EQ(KQ_PLAY_CloseSound(kPort), 1);
      EXPECT_EQ(KQ_PLAY_OpenSound(kPort), 1);
    }
    bool ended = false;
    EXPECT_TRUE(DriveUntil(clock_, [&] {
      ended = ended || !TakeMessages(wnd_, kFileEndMsg).empty();
      return ended && shown_.Count() >= pictures;
    }));
    // The feeder sends what it holds on its next passes.
    LetTimePass(clock_, 300);
    EXPECT_EQ(KQ_PLAY_CloseFile(kPort), 1);  // closes the device, and ALSA's file
    return alsa.Samples();
  }

  plat::TestClock clock_;
  testing::Shown shown_;
  HWND wnd_ = nullptr;
};

// What the codec holds back at the end: the chunk of the ring it has not completed.
constexpr size_t kTailSamples = kRingChunk;

TEST_F(Sound, TheVolumeScalesWhatReachesAlsa) {
  const WrittenStream s = NoisyRecording(75);
  TempFile f(s.bytes);
  const std::vector<int16_t> want = CodecDecode(s);
  ASSERT_EQ(want.size(), 75u * 320);
  {
    AlsaFile probe;  // the file plugin must be there
    if (!plat::AlsaDeviceOpens()) GTEST_SKIP() << "ALSA's file plugin is not available";
  }
  const std::vector<int16_t> full = PlayWithSound(f, 75, 0xFFFF, 0);
  const std::vector<int16_t> quarter = PlayWithSound(f, 75, 0x4000, 0);
  for (const auto* got : {&full, &quarter}) {
    ASSERT_LE(got->size(), want.size());
    EXPECT_GE(got->size() + kTailSamples, want.size()) << "the whole sound but its last chunk";
  }
  // Full volume leaves the samples as the codec decodes them; a quarter scales each one.
  for (size_t i = 0; i < full.size(); ++i) ASSERT_EQ(full[i], want[i]) << i;
  for (size_t i = 0; i < quarter.size(); ++i) ASSERT_EQ(quarter[i], int64_t{want[i]} * 0x4000 / 0xFFFF) << i;
  const size_t n = std::min(full.size(), quarter.size());
  const double ratio = Rms(quarter, n) / Rms(full, n);
  EXPECT_NEAR(ratio, 0x4000 / 65535.0, 0.01 * 0x4000 / 65535.0);
}

// Sound switched off and on again during play: the output is the sound up to the switch,
// then, after at most one ring of 40 buffers, the rest of it.
TEST_F(Sound, OffAndOnDuringPlayResumesWithinOneRing) {
  const WrittenStream s = NoisyRecording(150);
  TempFile f(s.bytes);
  const std::vector<int16_t> want = CodecDecode(s);
  {
    AlsaFile probe;
    if (!plat::AlsaDeviceOpens()) GTEST_SKIP() << "ALSA's file plugin is not available";
  }
  const std::vector<int16_t> got = PlayWithSound(f, 150, 0xFFFF, 50);
  size_t a = 0;
  while (a < got.size() && got[a] == want[a]) ++a;
  ASSERT_GT(a, 0u) << "nothing before the switch";
  if (a == got.size()) {
    // Nothing was lost at the switch (a slow pass had not yet handed the ring more): the
    // sound played on without a gap, to the end.
    EXPECT_GE(got.size() + kTailSamples, want.size()) << "the sound plays to the end";
    return;
  }
  ASSERT_LT(a + 64, got.size()) << "nothing after the switch";
  // Where the output goes on: its next 64 samples are found once in the sound.
  const auto resumed = std::search(want.begin() + static_cast<long>(a), want.end(), got.begin() + static_cast<long>(a),
                                   got.begin() + static_cast<long>(a) + 64);
  ASSERT_NE(resumed, want.end()) << "the sound after the switch is not the recording's";
  const size_t b = static_cast<size_t>(resumed - want.begin());
  const size_t after = got.size() - a;
  ASSERT_LE(b + after, want.size());
  EXPECT_TRUE(std::equal(got.begin() + static_cast<long>(a), got.end(), want.begin() + static_cast<long>(b)))
      << "the rest plays on without another gap";
  EXPECT_LE(b - a, kRingSize) << "a gap of " << b - a << " samples";
  EXPECT_GE(b + after + kTailSamples, want.size()) << "the sound plays to the end";
}

// Sound blocks counted as the decode callback gets them.
std::atomic<int> g_soundBlocks{0};
void KQ_STDCALL CountSound(uint32_t, uint8_t*, uint32_t, FrameInfo* info, uintptr_t, FrameTime*) {
  if (info->dwDataType == KQ_DATATYPE_PCM16) ++g_soundBlocks;
}

// Whether sound frames are decoded now: after a pass that may still be under way, the
// count grows within `ms` of play or stays.
// Each step settles, so that a slow pass (the sanitizer build) misses no pulse.
bool SoundFlows(plat::TestClock& clock, uint32_t ms = 400) {
  testing::LetTimePass(clock, 20);
  const int before = g_soundBlocks;
  return testing::DriveUntil(
      clock, [&] { return g_soundBlocks > before; }, ms);
}

TEST_F(Sound, SoundFramesAreDecodedAtNormalSpeedAndWhileSoundIsOn) {
  const WrittenStream s = NoisyRecording(250);
  TempFile f(s.bytes);
  g_soundBlocks = 0;
  ASSERT_NE(KQ_PLAY_OpenFileA(kPort, f.Path().c_str()), 0);
  ASSERT_EQ(KQ_PLAY_SetDecCallBack(kPort, &CountSound, KQ_DATATYPE_YUY2), 1);
  ASSERT_EQ(KQ_PLAY_Play(kPort, wnd_), 1);
  const struct {
    const char* what;
    std::function<int32_t()> call;
    bool flows;
  } steps[] = {
      {"normal speed", [] { return 1; }, true},
      {"twice as fast", [] { return KQ_PLAY_Fast(kPort); }, false},
      {"sound on while fast", [] { return KQ_PLAY_OpenSound(kPort); }, true},
      {"twice as fast again", [] { return KQ_PLAY_Fast(kPort); }, false},
      {"back to half", [] { return KQ_PLAY_Slow(kPort); }, false},
      {"back to normal", [] { return KQ_PLAY_Slow(kPort); }, true},
      {"sound off", [] { return KQ_PLAY_CloseSound(kPort); }, false},
      {"Play does not switch it on", [this] { return KQ_PLAY_Play(kPort, wnd_); }, false},
      {"sound on", [] { return KQ_PLAY_OpenSound(kPort); }, true},
      {"half speed", [] { return KQ_PLAY_SetPlaySpeed(kPort, 2, 1); }, false},
      {"normal by SetPlaySpeed", [] { return KQ_PLAY_SetPlaySpeed(kPort, 1, 1); }, true},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    ASSERT_EQ(step.call(), 1);
    EXPECT_EQ(SoundFlows(clock_), step.flows);
  }
}

// The codec stays while sound is off: its volume is still read and set.
TEST_F(Sound, SoundOffKeepsTheCodecAndItsVolume) {
  const WrittenStream s = NoisyRecording(2);
  TempFile f(s.bytes);
  ASSERT_NE(KQ_PLAY_OpenFileA(kPort, f.Path().c_str()), 0);
  EXPECT_EQ(KQ_PLAY_GetVolume(kPort), 0xFFFF) << "full until set";
  EXPECT_EQ(KQ_PLAY_SetVolume(kPort, 0xABCD1234u), 1);
  EXPECT_EQ(KQ_PLAY_GetVolume(kPort), 0x1234) << "the low 16 bits";
  EXPECT_EQ(KQ_PLAY_OpenSound(kPort), 1);
  EXPECT_EQ(KQ_PLAY_PlaySound(kPort), 1) << "the other name, on a codec that plays already";
  EXPECT_EQ(KQ_PLAY_CloseSound(kPort), 1);
  EXPECT_EQ(KQ_PLAY_GetVolume(kPort), 0x1234);
  EXPECT_EQ(KQ_PLAY_SetVolume(kPort, 0), 1);
  EXPECT_EQ(KQ_PLAY_GetVolume(kPort), 0);
  EXPECT_EQ(KQ_PLAY_CloseSound(kPort), 1) << "off twice";
}

// A stream whose sound no codec serves: sound cannot go on, and there is no volume.
TEST(SoundWithoutCodec, OpenSoundFailsAndChangesNothing) {
  CPlayer player;
  player.dwAudioType = 0x1004;
  player.bNormalSpeed = 0;
  EXPECT_EQ(PlayerOpenSound(&player), 0u);
  EXPECT_EQ(player.bSoundOn, 0u);
  EXPECT_EQ(player.bNormalSpeed, 0u);
  EXPECT_EQ(PlayerSetVolume(&player, 0x8000), 0u);
  EXPECT_EQ(PlayerGetVolume(&player), 0u);
  EXPECT_EQ(PlayerCloseSound(&player), 1u);
}

// What the decode callback got for the first picture.
struct DecSeen {
  std::mutex mu;
  int calls = 0;
  uintptr_t user = 0;
  FrameInfo info{};
  uint32_t size = 0;
};
DecSeen* g_decSeen = nullptr;  // for the form without user word

void KQ_STDCALL RecordDec(uint32_t, uint8_t* data, uint32_t size, FrameInfo* info, uintptr_t user, FrameTime*) {
  if (info->dwDataType == KQ_DATATYPE_PCM16) return;
  DecSeen* seen = user ? reinterpret_cast<DecSeen*>(user) : g_decSeen;
  std::lock_guard l(seen->mu);
  if (seen->calls++ == 0) {
    seen->user = user;
    seen->info = *info;
    seen->size = data ? size : 0;
  }
}

TEST_F(Sound, DecodeCallbackFormatsAndUserWords) {
  const WrittenStream s = NoisyRecording(4);
  TempFile f(s.bytes);
  const struct {
    uint32_t format;
    bool ex;
    uint32_t type, size;
  } cases[] = {
      {KQ_DATATYPE_YUY2, true, KQ_DATATYPE_YUY2, 176 * 144 * 2},
      {KQ_DATATYPE_YV12, true, KQ_DATATYPE_YV12, 176 * 144 * 3 / 2},
      {1, true, KQ_DATATYPE_YV12, 176 * 144 * 3 / 2},
      {0, false, KQ_DATATYPE_YUY2, 176 * 144 * 2},
      {2, false, KQ_DATATYPE_YUY2, 176 * 144 * 2},
      {KQ_DATATYPE_PCM16, true, KQ_DATATYPE_YUY2, 176 * 144 * 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.format);
    DecSeen seen;
    g_decSeen = &seen;
    ASSERT_NE(KQ_PLAY_OpenFileA(kPort, f.Path().c_str()), 0);
    // A user word as wide as a pointer: the record's address.
    const auto user = reinterpret_cast<uintptr_t>(&seen);
    ASSERT_EQ(c.ex ? KQ_PLAY_SetDecCallBackEx(kPort, &RecordDec, user, ~uintptr_t{0}, c.format)
                   : KQ_PLAY_SetDecCallBack(kPort, &RecordDec, c.format),
              1);
    ASSERT_EQ(KQ_PLAY_Play(kPort, wnd_), 1);
    ASSERT_TRUE(DriveUntil(clock_, [&] {
      std::lock_guard l(seen.mu);
      return seen.calls > 0;
    }));
    {
      std::lock_guard l(seen.mu);
      EXPECT_EQ(seen.user, c.ex ? user : 0u);
      EXPECT_EQ(seen.info.dwDataType, c.type);
      EXPECT_EQ(seen.size, c.size);
      EXPECT_EQ(seen.info.dwWidth, 176u);
      EXPECT_EQ(seen.info.dwHeight, 144u);
    }
    // A null callback switches it off.
    ASSERT_EQ(KQ_PLAY_SetDecCallBack(kPort, nullptr, c.format), 1);
    LetTimePass(clock_, 50);
    int calls;
    {
      std::lock_guard l(seen.mu);
      calls = seen.calls;
    }
    LetTimePass(clock_, 200);
    {
      std::lock_guard l(seen.mu);
      EXPECT_EQ(seen.calls, calls);
    }
    ASSERT_EQ(KQ_PLAY_CloseFile(kPort), 1);
    g_decSeen = nullptr;
  }
}

}  // namespace
}  // namespace kq
