// The host with the module, as a user runs it: its sound into ALSA's file plugin is the
// file's sound as the codec decodes it, it says which output the sound went to, and its
// speed and region options reach the picture.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "audio/audio_codec.h"
#include "child_process.h"
#include "player/player_streams.h"

namespace {

using kqhost::testing::Outcome;
using kqhost::testing::Shell;

// 4 s at 25 pictures a second with the writer's A-law tone.
class HostSound : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    kq::mux::ChunkStreamOptions o;
    o.width = 176;
    o.height = 144;
    o.frames = 100;
    o.audio = true;
    sample_ = new kq::testing::WrittenStream(kq::testing::WriteStream(o));
    file_ = new kq::testing::TempFile(sample_->bytes, "_host_sound");
  }
  static void TearDownTestSuite() {
    delete file_;
    delete sample_;
  }

  static std::string Host(const std::string& env, const std::string& options) {
    return env + " " + KQPLAY_HOST + " --headless " + options + " " + file_->Path();
  }

  static kq::testing::WrittenStream* sample_;
  static kq::testing::TempFile* file_;
};

kq::testing::WrittenStream* HostSound::sample_ = nullptr;
kq::testing::TempFile* HostSound::file_ = nullptr;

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
    if (!c.said.empty()) EXPECT_NE(r.out.find(c.said), std::string::npos) << r.out;
    if (c.said.empty()) EXPECT_EQ(r.out.find("sound: on"), std::string::npos) << r.out;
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

}  // namespace
