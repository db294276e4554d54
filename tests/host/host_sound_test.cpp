// The host with the module, as a user runs it: its sound into ALSA's file plugin is the
// file's sound as the codec decodes it, it says which output the sound went to, its
// speed and region options reach the picture, and its sound, volume and speed keys in a
// terminal reach the module, which answers with its own limits.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "audio/audio_codec.h"
#include "host/child_process.h"
#include "player/player_streams.h"

namespace {

using kqhost::testing::Outcome;
using kqhost::testing::Shell;
using kqhost::testing::Terminal;

// 4 s at 25 pictures a second with the writer's A-law tone.
class HostSound : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    sample_ = new kq::testing::WrittenStream(kq::testing::SmallRecording(100, 25, {.audio = true}));
    file_ = new kq::testing::TempFile(sample_->bytes, "_host_sound");
    // 20 s for the keys, so that the file does not end while they are typed.
    long_sample_ = new kq::testing::WrittenStream(kq::testing::SmallRecording(500, 25, {.audio = true}));
    long_file_ = new kq::testing::TempFile(long_sample_->bytes, "_host_keys");
  }
  static void TearDownTestSuite() {
    delete long_file_;
    delete long_sample_;
    delete file_;
    delete sample_;
  }

  static std::string Host(const std::string& env, const std::string& options) {
    return env + " " + KQPLAY_HOST + " --headless " + options + " " + file_->Path();
  }

  static kq::testing::WrittenStream* sample_;
  static kq::testing::TempFile* file_;
  static kq::testing::WrittenStream* long_sample_;
  static kq::testing::TempFile* long_file_;
};

kq::testing::WrittenStream* HostSound::sample_ = nullptr;
kq::testing::TempFile* HostSound::file_ = nullptr;
kq::testing::WrittenStream* HostSound::long_sample_ = nullptr;
kq::testing::TempFile* HostSound::long_file_ = nullptr;

// The file's sound as the A-law codec decodes it for its caller.
std::vector<int16_t> CodecDecode(const kq::testing::WrittenStream& s) {
  kq::AudioCodecPtr codec(kq::AudioCodec_create(KQ_FRAME_AUDIO_ALAW));
  std::vector<int16_t> pcm;
  for (const auto& f : s.frames) {
    if (f.frameType & 0x2000) continue;
    std::vector<int16_t> out(kq::kOutBufSize / 2);
    uint32_t n = kq::kOutBufSize;
    EXPECT_EQ(codec->Decode(f.payload.data(), static_cast<uint32_t>(f.payload.size()),
                            reinterpret_cast<uint8_t*>(out.data()), &n),
              kq::kAudioDone);
    pcm.insert(pcm.end(), out.begin(), out.begin() + n / 2);
  }
  return pcm;
}

std::vector<int16_t> ReadSamples(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  const std::vector<char> bytes{std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
  std::vector<int16_t> s(bytes.size() / 2);
  for (size_t i = 0; i < s.size(); ++i)
    s[i] = static_cast<int16_t>(static_cast<uint8_t>(bytes[2 * i]) | static_cast<uint8_t>(bytes[2 * i + 1]) << 8);
  return s;
}

TEST_F(HostSound, TheFilesSoundReachesAlsaAsTheCodecDecodesIt) {
  const std::string raw = "/tmp/kq_host_sound_" + std::to_string(getpid()) + ".raw";
  const std::string device = "file:FILE=" + raw + ",FORMAT=raw";
  const Outcome r = Shell(Host("KQ_ALSA_DEVICE='" + device + "'", "--quiet"));
  const std::vector<int16_t> got = ReadSamples(raw);
  std::remove(raw.c_str());
  ASSERT_EQ(r.status, 0) << r.out;
  if (r.out.find("into the silent real-time sink") != std::string::npos)
    GTEST_SKIP() << "ALSA's file plugin is not available";
  ASSERT_NE(r.out.find("sound: on, into the ALSA device " + device), std::string::npos) << r.out;
  const std::vector<int16_t> want = CodecDecode(*sample_);
  ASSERT_EQ(want.size(), 4u * 8000);
  // As long as the file's sound, within 5 % (sound goes on just after Play, and the ring's
  // last incomplete chunk stays behind at the end).
  EXPECT_GE(got.size(), want.size() * 95 / 100) << got.size() << " samples";
  EXPECT_LE(got.size(), want.size());
  // And the codec's samples, from where the sound went on to where it ended.
  ASSERT_GT(got.size(), 400u);
  const auto from = std::search(want.begin(), want.end(), got.begin(), got.begin() + 400);
  ASSERT_NE(from, want.end()) << "not the file's sound";
  ASSERT_LE(static_cast<size_t>(want.end() - from), want.size());
  ASSERT_GE(static_cast<size_t>(want.end() - from), got.size());
  EXPECT_TRUE(std::equal(got.begin(), got.end(), from));
}

TEST_F(HostSound, TheHostSaysWhereTheSoundGoes) {
  const struct {
    std::string env, options, said, progress;
  } cases[] = {
      {"KQ_ALSA_DEVICE=no_such_device_here", "", "sound: on, into the silent real-time sink (no ALSA device opened)",
       "sound 100%"},
      {"KQ_ALSA_DEVICE=no_such_device_here", "--no-sound", "", "sound off"},
  };
  for (const auto& c : cases) {
    const Outcome r = Shell(Host(c.env, "--frames 60 " + c.options));
    EXPECT_EQ(r.status, 0) << r.out;
    if (c.said.empty()) {
      EXPECT_EQ(r.out.find("sound: on"), std::string::npos) << r.out;
    } else {
      EXPECT_NE(r.out.find(c.said), std::string::npos) << r.out;
    }
    EXPECT_NE(r.out.find(c.progress), std::string::npos) << r.out;
  }
}

TEST_F(HostSound, SpeedAndRegionOptionsReachThePicture) {
  const struct {
    std::string options, said;
  } cases[] = {
      {"--speed 4", "speed 4x"},
      {"--slow 2", "speed 1/2x"},
      {"--stream --speed 2", "speed 2x"},
      {"--stream --stream-mode 1 --speed 2", "speed: refused by this port"},
      {"--region 16,16,64,48", "region: 64x48 at 16,16 of the picture, in a second window"},
      {"--region 0,0,176,144", "region: 176x144 at 0,0 of the picture, in a second window"},
      {"--region 0,0,177,144", "region: refused by the module (it must lie within the 176x144 picture)"},
  };
  for (const auto& c : cases) {
    const Outcome r = Shell(Host("", "--no-sound --frames 30 " + c.options));
    EXPECT_EQ(r.status, 0) << c.options << "\n" << r.out;
    EXPECT_NE(r.out.find(c.said), std::string::npos) << c.options << "\n" << r.out;
  }
}

struct KeyStep {
  const char* keys;
  std::string answer;
};

// Each answer is read before the next keys go.
bool PressAll(Terminal& t, const std::vector<KeyStep>& steps) {
  for (const KeyStep& step : steps)
    if (!t.Press(step.keys, step.answer)) {
      ADD_FAILURE() << "no \"" << step.answer << "\" after " << step.keys << ":\n" << t.out();
      return false;
    }
  return true;
}

// The keys with the module: its limits are 16 times slower and faster; back at normal
// speed, sound off and on, then the volume two steps down, and what reached ALSA after
// that is the file's sound at that volume.
TEST_F(HostSound, KeysSwitchTheSoundSetItsVolumeAndChangeTheSpeed) {
  const std::string raw = "/tmp/kq_host_keys_" + std::to_string(getpid()) + ".raw";
  const std::string device = "file:FILE=" + raw + ",FORMAT=raw";
  Terminal t({KQPLAY_HOST, "--headless", long_file_->Path()}, {"KQ_ALSA_DEVICE=" + device});
  auto fileSamples = [&] {
    struct stat st {};
    return stat(raw.c_str(), &st) == 0 ? static_cast<size_t>(st.st_size) / 2 : 0;
  };
  // The sound goes on right after Play, before the keys are listed.
  ASSERT_TRUE(t.Press("", "keys:")) << t.out();
  if (t.out().find("into the silent real-time sink") != std::string::npos) {
    std::remove(raw.c_str());
    GTEST_SKIP() << "ALSA's file plugin is not available";
  }
  EXPECT_NE(t.out().find("sound: on, into the ALSA device " + device), std::string::npos) << t.out();
  bool ok = PressAll(t, {
                            {"[", "speed 1/2x  sound 100%"},
                            {"[[[", "speed 1/16x"},
                            {"[", "slower: refused (1/16x is the limit)"},
                            {"]]]]]", "speed 2x"},
                            {"]]]", "speed 16x"},
                            {"]", "faster: refused (16x is the limit)"},
                            {"[[[[m", "speed 1x  sound off"},
                            {"m", "sound: on, into the ALSA device " + device},
                            {"99", "volume 87%"},
                            {"", "speed 1x  sound 87%"},
                        });
  // A second of sound at the new volume, well past what ALSA held when it was set.
  const size_t atVolume = fileSamples();
  const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (ok && fileSamples() < atVolume + 8000 && std::chrono::steady_clock::now() < limit) usleep(20000);
  EXPECT_EQ(t.Quit(), 0) << t.out();
  const std::vector<int16_t> got = ReadSamples(raw);
  std::remove(raw.c_str());
  ASSERT_TRUE(ok);
  ASSERT_GE(got.size(), atVolume + 8000) << "the sound stopped";
  // 400 samples half a second after the volume changed: the codec's samples scaled as the
  // device scales them, and not the codec's samples themselves.
  const std::vector<int16_t> want = CodecDecode(*long_sample_);
  std::vector<int16_t> scaled(want.size());
  std::transform(want.begin(), want.end(), scaled.begin(),
                 [](int16_t v) { return static_cast<int16_t>(int64_t{v} * 0xDFFF / 0xFFFF); });
  const auto window = got.begin() + static_cast<long>(atVolume + 4000);
  EXPECT_NE(std::search(scaled.begin(), scaled.end(), window, window + 400), scaled.end());
  EXPECT_EQ(std::search(want.begin(), want.end(), window, window + 400), want.end());
}

// A live stream that catches up keeps its pace: the module refuses both speed keys, and
// the host says so without blaming a limit.
TEST_F(HostSound, ACatchingUpStreamRefusesTheSpeedKeys) {
  Terminal t({KQPLAY_HOST, "--headless", "--no-sound", "--stream", "--stream-mode", "1", long_file_->Path()}, {});
  ASSERT_TRUE(t.Press("", "video: drawn by")) << t.out();
  PressAll(t, {{"]", "faster: refused by this port"}, {"[", "slower: refused by this port"}});
  EXPECT_EQ(t.Quit(), 0) << t.out();
}

}  // namespace
