// A speech sample encoded into each codec's stream and played with the codec's own
// feeder thread: into ALSA's file plugin, where the samples that reach ALSA are compared
// with the decoded ones, and, where a sound device opens, aloud.
#include <gtest/gtest.h>

#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "audio/alaw_codec.h"
#include "audio/audio_test_util.h"
#include "kqvoice.h"
#include "platform/sync.h"

namespace kq::test {
namespace {

std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// "Sound goes on after a seek.", spoken, 8000 Hz A-law.
std::vector<uint8_t> SpeechAlaw() { return ReadFile(KQ_AUDIO_DATA "/speech_8k.alaw"); }

std::vector<int16_t> SpeechPcm() {
  const std::vector<uint8_t> a = SpeechAlaw();
  std::vector<uint8_t> le(2 * a.size());
  AlawToLinear(le.data(), a.data(), static_cast<uint32_t>(a.size()));
  return Samples(le);
}

constexpr size_t kFrameSamples = 320;  // 40 ms

// The speech as 40 ms frames of libavcodec's G.722 encoder, cut to 4-bit lower-band codes.
std::vector<std::vector<uint8_t>> G722Frames(const std::vector<int16_t>& pcm) {
  std::vector<Pair> pairs;
  const AVCodec* enc = avcodec_find_encoder(AV_CODEC_ID_ADPCM_G722);
  if (!enc) return {};
  AVCodecContext* ctx = avcodec_alloc_context3(enc);
  ctx->sample_rate = 16000;
  ctx->ch_layout = AV_CHANNEL_LAYOUT_MONO;
  ctx->sample_fmt = AV_SAMPLE_FMT_S16;
  if (avcodec_open2(ctx, enc, nullptr) == 0) {
    AVFrame* frame = av_frame_alloc();
    AVPacket* pkt = av_packet_alloc();
    for (size_t at = 0; at + kFrameSamples <= pcm.size(); at += kFrameSamples) {
      frame->nb_samples = kFrameSamples;
      frame->format = AV_SAMPLE_FMT_S16;
      av_channel_layout_copy(&frame->ch_layout, &ctx->ch_layout);
      av_frame_get_buffer(frame, 0);
      std::copy(pcm.begin() + at, pcm.begin() + at + kFrameSamples, reinterpret_cast<int16_t*>(frame->data[0]));
      if (avcodec_send_frame(ctx, frame) == 0)
        while (avcodec_receive_packet(ctx, pkt) == 0) {
          for (int i = 0; i < pkt->size; ++i)
            pairs.push_back({static_cast<uint8_t>((pkt->data[i] >> 2) & 15), static_cast<uint8_t>(pkt->data[i] >> 6)});
          av_packet_unref(pkt);
        }
      av_frame_unref(frame);
    }
    av_packet_free(&pkt);
    av_frame_free(&frame);
  }
  avcodec_free_context(&ctx);
  const std::vector<uint8_t> bytes = Pack(pairs);
  std::vector<std::vector<uint8_t>> frames;
  for (size_t at = 0; at + 120 <= bytes.size(); at += 120)
    frames.emplace_back(bytes.begin() + at, bytes.begin() + at + 120);
  return frames;
}

std::vector<std::vector<uint8_t>> SpeechFrames(uint32_t id) {
  const std::vector<int16_t> pcm = SpeechPcm();
  std::vector<std::vector<uint8_t>> frames;
  if (id == KQ_FRAME_AUDIO_G722) return G722Frames(pcm);
  alignas(8) uint8_t state[RU_DEVIZ_STATE_SIZE];
  RU_DEVIZ_EncReset(state, 4);
  const std::vector<uint8_t> alaw = SpeechAlaw();
  for (size_t at = 0; at + kFrameSamples <= pcm.size(); at += kFrameSamples) {
    std::vector<uint8_t> f;
    if (id == KQ_FRAME_AUDIO_ALAW) {
      f.assign(alaw.begin() + at, alaw.begin() + at + kFrameSamples);
    } else if (id == KQ_FRAME_AUDIO_PCM8) {
      for (size_t i = 0; i < kFrameSamples; ++i) f.push_back(static_cast<uint8_t>(pcm[at + i] >> 8));
    } else {
      uint16_t frame[RU_DEVIZ_MAX_FRAME_BYTES / 2];
      RU_DEVIZ_EncodeFrame(state, pcm.data() + at, frame, kFrameSamples);
      const auto* b = reinterpret_cast<const uint8_t*>(frame);
      f.assign(b, b + 4 + 2 * b[2]);
    }
    frames.push_back(f);
  }
  return frames;
}

// The 16-bit samples the device should play for the frames.
std::vector<int16_t> Expected(uint32_t id, const std::vector<std::vector<uint8_t>>& frames) {
  CodecPtr c = MakeCodec(id);
  std::vector<int16_t> pcm;
  for (const auto& f : frames) {
    std::vector<uint8_t> out(kOutBufSize);
    uint32_t outLen = kOutBufSize;
    EXPECT_EQ(c->Decode(f.data(), static_cast<uint32_t>(f.size()), out.data(), &outLen), kAudioDone);
    out.resize(outLen);
    const std::vector<int16_t> s = Samples(out);
    pcm.insert(pcm.end(), s.begin(), s.end());
  }
  return pcm;
}

// The best normalised correlation of b against a, over delays of b up to 40 samples.
double Likeness(const std::vector<int16_t>& a, const std::vector<int16_t>& b) {
  double best = 0;
  for (size_t lag = 0; lag <= 40; ++lag) {
    double ab = 0, aa = 0, bb = 0;
    for (size_t i = 0; i + lag < b.size() && i < a.size(); ++i) {
      ab += double(a[i]) * b[i + lag];
      aa += double(a[i]) * a[i];
      bb += double(b[i + lag]) * b[i + lag];
    }
    if (aa > 0 && bb > 0) best = std::max(best, ab / std::sqrt(aa * bb));
  }
  return best;
}

// Chunks the feeder sends of ringBytes written: all complete ones, except the first of a
// new lap of the ring while the write position stands exactly at its end (it goes out
// with the next bytes).
size_t ChunksSent(size_t ringBytes) { return ringBytes / kRingChunk - (ringBytes % kRingSize == kRingChunk); }

// The feeder has sent what it will send and the device has played it all.
bool Drained(const CAudioCodec& c) {
  if (!c.Started()) return false;
  const int32_t k = static_cast<int32_t>(c.WritePos() / kRingChunk);
  const bool sent = c.LastHeader() == k - 1 || (c.LastHeader() == -1 && k <= 1);
  return sent && c.InFlight() == 0;
}

// Plays the frames with the codec's feeder thread. realTime: one frame per 40 ms, as a
// stream arrives; otherwise each frame once the device has taken the one before.
void PlayFrames(uint32_t id, const std::vector<std::vector<uint8_t>>& frames, bool realTime) {
  CodecPtr c = MakeCodec(id);
  ASSERT_TRUE(c->DeviceOpen());
  ASSERT_EQ(c->Play(), 1u);
  for (const auto& f : frames) {
    ASSERT_EQ(c->Decode(f.data(), static_cast<uint32_t>(f.size()), nullptr, nullptr), kAudioDone);
    if (realTime) {
      plat::Sleep(40);
    } else if (c->WritePos() > c->Limits().dwStartBytes || c->Started()) {
      ASSERT_TRUE(Eventually([&] { return Drained(*c); }));
    }
  }
  EXPECT_TRUE(Eventually([&] { return Drained(*c); }));
  c->Stop();
}

class RealSound : public ::testing::TestWithParam<uint32_t> {
 protected:
  AlsaDeviceGuard device_;
};

TEST_P(RealSound, WhatReachesAlsaIsTheDecodedSpeech) {
  const std::string path = "/tmp/kq_real_sound_" + std::to_string(getpid()) + ".raw";
  setenv("KQ_ALSA_DEVICE", ("file:FILE=" + path + ",FORMAT=raw").c_str(), 1);
  if (!plat::AlsaDeviceOpens()) GTEST_SKIP() << "ALSA's file plugin is not available";
  const auto frames = SpeechFrames(GetParam());
  ASSERT_GT(frames.size(), 40u);
  const std::vector<int16_t> want = Expected(GetParam(), frames);
  PlayFrames(GetParam(), frames, false);
  const std::vector<int16_t> got = Samples(ReadFile(path));
  std::remove(path.c_str());
  // Every chunk of the ring that was sent was played, and nothing else; only what ALSA
  // itself still buffered when Stop reset the device (at most its 120 ms of latency) may be
  // missing at the end.
  const size_t bytesPerSample = GetParam() == KQ_FRAME_AUDIO_ALAW ? 1 : 2;
  const size_t sent = ChunksSent(want.size() * bytesPerSample) * kRingChunk / bytesPerSample;
  constexpr size_t kAlsaLatencySamples = 8000 * 120 / 1000;
  ASSERT_LE(got.size(), sent);
  ASSERT_GE(got.size() + kAlsaLatencySamples, sent);
  for (size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], want[i]) << "sample " << i;
  // And it is still the sentence.
  EXPECT_GT(Likeness(SpeechPcm(), got), 0.9);
}

// Listen: the sentence, four times, once per codec.
TEST_P(RealSound, SpeechPlaysAloudWhereADeviceOpens) {
  unsetenv("KQ_ALSA_DEVICE");
  if (!plat::AlsaDeviceOpens()) GTEST_SKIP() << "no sound device";
  PlayFrames(GetParam(), SpeechFrames(GetParam()), true);
}

INSTANTIATE_TEST_SUITE_P(Codecs, RealSound,
                         ::testing::Values(KQ_FRAME_AUDIO_ALAW, KQ_FRAME_AUDIO_G722, KQ_FRAME_AUDIO_G726,
                                           KQ_FRAME_AUDIO_PCM8),
                         [](const auto& info) {
                           switch (info.param) {
                             case KQ_FRAME_AUDIO_ALAW:
                               return "Alaw";
                             case KQ_FRAME_AUDIO_G722:
                               return "G722";
                             case KQ_FRAME_AUDIO_G726:
                               return "G726";
                             default:
                               return "Pcm8";
                           }
                         });

}  // namespace
}  // namespace kq::test
