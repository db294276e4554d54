// G.722 against libavcodec's decoder, which reads one 6-bit code pair per byte and keeps
// one more bit of output than this decoder.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/opt.h>
}

#include "audio/audio_test_util.h"
#include "audio/g722_codec.h"
#include "audio/g722_decoder.h"

namespace kq::test {
namespace {

// Random code pairs with runs of the extreme codes: the largest steps of either sign
// (which drive the scale factors to their limits), alternations of them, and silence.
std::vector<Pair> HostileCodes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<Pair> v;
  while (v.size() < n) {
    const size_t run = 1 + rng() % 1500;
    const int kind = static_cast<int>(rng() % 6);
    for (size_t i = 0; i < run && v.size() < n; ++i) {
      switch (kind) {
        case 0:
          v.push_back({static_cast<uint8_t>(rng() & 15), static_cast<uint8_t>(rng() & 3)});
          break;
        case 1:
          v.push_back({8, 2});
          break;  // largest positive steps
        case 2:
          v.push_back({1, 0});
          break;  // largest negative steps
        case 3:
          v.push_back(i % 2 ? Pair{8, 2} : Pair{1, 0});
          break;
        case 4:
          v.push_back({static_cast<uint8_t>(i % 2 ? 0 : 15), static_cast<uint8_t>(i % 2 ? 1 : 3)});
          break;
        default:
          v.push_back({static_cast<uint8_t>(rng() % 2 ? 8 : 1), static_cast<uint8_t>(rng() % 2 ? 2 : 0)});
      }
    }
  }
  return v;
}

// The reference: libavcodec's G.722 decoder with 6-bit code words, one pair per byte.
std::vector<int16_t> ReferenceDecode(const std::vector<Pair>& pairs) {
  const AVCodec* dec = avcodec_find_decoder(AV_CODEC_ID_ADPCM_G722);
  if (!dec) return {};
  AVCodecContext* ctx = avcodec_alloc_context3(dec);
  ctx->sample_rate = 16000;
  ctx->ch_layout = AV_CHANNEL_LAYOUT_MONO;
  av_opt_set_int(ctx->priv_data, "bits_per_codeword", 6, 0);
  std::vector<int16_t> pcm;
  const std::vector<uint8_t> bytes = PackOnePerByte(pairs);
  if (avcodec_open2(ctx, dec, nullptr) == 0) {
    AVPacket* pkt = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    for (size_t at = 0; at < pairs.size(); at += 4096) {
      const size_t n = std::min<size_t>(4096, pairs.size() - at);
      av_new_packet(pkt, static_cast<int>(n));
      std::copy(bytes.begin() + static_cast<std::ptrdiff_t>(at), bytes.begin() + static_cast<std::ptrdiff_t>(at + n),
                pkt->data);
      if (avcodec_send_packet(ctx, pkt) == 0)
        while (avcodec_receive_frame(ctx, frame) == 0) {
          const auto* s = reinterpret_cast<const int16_t*>(frame->data[0]);
          pcm.insert(pcm.end(), s, s + frame->nb_samples);
        }
      av_packet_unref(pkt);
    }
    av_frame_free(&frame);
    av_packet_free(&pkt);
  }
  avcodec_free_context(&ctx);
  return pcm;
}

TEST_F(CodecTest, G722EqualsTheReferenceInCallsOfEveryLegalLength) {
  std::vector<uint32_t> lengths;
  for (uint32_t n = 3; n <= CAudioCodecG722::kMaxInput; n += 3) lengths.push_back(n);
  std::shuffle(lengths.begin(), lengths.end(), std::mt19937(3));
  size_t total = 0;
  for (uint32_t n : lengths) total += n;
  const std::vector<Pair> pairs = HostileCodes(total / 3 * 4, 11);
  const std::vector<uint8_t> stream = Pack(pairs);
  const std::vector<int16_t> want = ReferenceDecode(pairs);
  ASSERT_EQ(want.size(), 2 * pairs.size()) << "libavcodec's G.722 decoder is missing";

  CodecPtr c = MakeCodec(KQ_FRAME_AUDIO_G722);
  std::vector<uint8_t> out(kOutBufSize);
  size_t at = 0, sample = 0;
  for (uint32_t n : lengths) {
    uint32_t outLen = kOutBufSize;
    ASSERT_EQ(c->Decode(stream.data() + at, n, out.data(), &outLen), kAudioDone);
    ASSERT_EQ(outLen, 16 * n / 3);
    const std::vector<int16_t> got = Samples({out.begin(), out.begin() + outLen});
    for (size_t i = 0; i < got.size(); ++i, ++sample)
      ASSERT_EQ(got[i], want[sample] >> 1) << "sample " << sample << " in a call of " << n;
    at += n;
  }
}

// The frame decoder keeps its state in locals over blocks of pairs; pair by pair through the
// three steps it gives the same samples and leaves the same state, for counts that end inside
// a group, inside a pair, at a block's end and past it, one call after another.
TEST(G722Decoder, FrameEqualsTheStepsPairByPair) {
  const std::vector<uint8_t> stream = Pack(HostileCodes(6000, 21));
  G722State frame, steps;
  G722Reset(&frame);
  G722Reset(&steps);
  size_t group = 0;
  for (uint32_t samples : {1u, 2u, 7u, 8u, 9u, 16u, 511u, 512u, 513u, 1024u, 4096u, 3u}) {
    const uint32_t groups = (samples + 7) / 8;
    ASSERT_LE(3 * (group + groups), stream.size());
    const uint8_t* in = stream.data() + 3 * group;
    std::vector<uint8_t> got(2 * samples + 2, 0xEE);
    ASSERT_EQ(G722DecodeFrame(got.data(), &frame, in, samples), 2 * samples);
    EXPECT_EQ(got[2 * samples], 0xEE) << "written past " << samples << " samples";

    std::vector<int16_t> want;
    for (uint32_t pair = 0; 2 * pair < samples; ++pair) {
      const uint32_t b0 = in[3 * (pair / 4)], b1 = in[3 * (pair / 4) + 1], b2 = in[3 * (pair / 4) + 2];
      const uint32_t low[4] = {(b0 >> 2) & 15, b1 & 15, ((b1 >> 6) & 3) | ((b2 & 3) << 2), b2 >> 4};
      const uint32_t high[4] = {b0 & 3, b0 >> 6, (b1 >> 4) & 3, (b2 >> 2) & 3};
      const int16_t rl = G722DecodeLowBand(&steps, low[pair % 4]);
      const int16_t rh = G722DecodeHighBand(&steps, high[pair % 4]);
      int16_t x[2];
      G722ReceiveQmf(&steps, rl, rh, &x[0], &x[1]);
      want.insert(want.end(), x, x + 2);
    }
    want.resize(samples);
    got.resize(2 * samples);
    ASSERT_EQ(Samples(got), want) << samples << " samples";
    ASSERT_EQ(std::memcmp(&frame, &steps, sizeof frame), 0) << "state after " << samples << " samples";
    group += groups;
  }
}

TEST_F(CodecTest, G722LengthRules) {
  CodecPtr c = MakeCodec(KQ_FRAME_AUDIO_G722);
  std::vector<uint8_t> in(1539), out(8192);
  struct {
    uint32_t inLen;
    int32_t want;
    uint32_t wantLen;
  } cases[] = {{3, kAudioDone, 16},
               {1536, kAudioDone, 8192},
               {1537, kAudioBadInput, 0},
               {1539, kAudioBadInput, 0},
               {4, kAudioNotMultipleOf3, 0}};
  for (const auto& k : cases) {
    uint32_t outLen = 8192;
    EXPECT_EQ(c->Decode(in.data(), k.inLen, out.data(), &outLen), k.want) << k.inLen;
    if (k.want == kAudioDone) {
      EXPECT_EQ(outLen, k.wantLen);
    }
  }
  // Not playing and no output: refused before the length is looked at.
  EXPECT_EQ(c->Decode(in.data(), 4, nullptr, nullptr), kAudioNothingToDo);
  uint32_t outLen = 15;
  EXPECT_EQ(c->Decode(in.data(), 3, out.data(), &outLen), kAudioOutputTooSmall);
}

// Decoding goes on from the state the last group left: Stop and Play reset nothing.
TEST_F(CodecTest, G722StateCarriesAcrossStopAndPlay) {
  const std::vector<uint8_t> stream = Pack(HostileCodes(4000, 5));
  const uint32_t half = 1500;
  auto decode = [](CAudioCodec& c, const uint8_t* in, uint32_t n) {
    std::vector<uint8_t> out(kOutBufSize);
    uint32_t outLen = kOutBufSize;
    EXPECT_EQ(c.Decode(in, n, out.data(), &outLen), kAudioDone);
    out.resize(outLen);
    return out;
  };
  CodecPtr a = Playing(KQ_FRAME_AUDIO_G722), b = MakeCodec(KQ_FRAME_AUDIO_G722);
  decode(*a, stream.data(), half);
  a->Stop();
  a->Play();
  decode(*b, stream.data(), half);
  EXPECT_EQ(decode(*a, stream.data() + half, half), decode(*b, stream.data() + half, half));
}

// The decoded PCM is what reaches the device.
TEST_F(CodecTest, G722PlaysWhatItDecodes) {
  CodecPtr c = Playing(KQ_FRAME_AUDIO_G722);
  const std::vector<uint8_t> stream = Pack(HostileCodes(1200, 9));
  std::vector<uint8_t> decoded;
  for (size_t at = 0; at < stream.size(); at += 300) {
    std::vector<uint8_t> out(kOutBufSize);
    uint32_t outLen = kOutBufSize;
    ASSERT_EQ(c->Decode(stream.data() + at, 300, out.data(), &outLen), kAudioDone);
    decoded.insert(decoded.end(), out.begin(), out.begin() + outLen);
    c->AudioFeederStep();
    sink.Complete(sink.Queued());
  }
  const std::vector<uint8_t> got = sink.Captured();
  ASSERT_GE(got.size(), 7 * kRingChunk);
  EXPECT_TRUE(std::equal(got.begin(), got.end(), decoded.begin()));
}

}  // namespace
}  // namespace kq::test
