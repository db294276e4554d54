// G.722 decoding: the codec as the player calls it beside libavcodec's decoder, on the same
// code pairs (the stream's four pairs in three bytes for ours, one pair a byte for
// libavcodec's 6-bit code words), one 1536-byte frame of the stream a call, the sides taking
// turns in one run. And the A-law codec playing into the ring, the cost of every audio frame
// of a stream.
#include <algorithm>
#include <random>
#include <vector>

#include "audio/audio_codec.h"
#include "audio/g722_pairs.h"
#include "bench/interleaved.h"
#include "platform/wave/wave_out.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/opt.h>
}

namespace {

constexpr uint32_t kFrame = 1536;            // stream bytes: 2048 code pairs
constexpr double kSamples = kFrame * 8 / 3;  // 4096 output samples

std::vector<kq::test::Pair> RandomPairs(size_t n) {
  std::mt19937 rng(1);
  std::vector<kq::test::Pair> v(n);
  for (auto& p : v) p = {static_cast<uint8_t>(rng() & 15), static_cast<uint8_t>(rng() & 3)};
  return v;
}

class Libavcodec {
 public:
  Libavcodec() {
    const AVCodec* dec = avcodec_find_decoder(AV_CODEC_ID_ADPCM_G722);
    ctx_ = avcodec_alloc_context3(dec);
    ctx_->sample_rate = 16000;
    ctx_->ch_layout = AV_CHANNEL_LAYOUT_MONO;
    av_opt_set_int(ctx_->priv_data, "bits_per_codeword", 6, 0);
    ok_ = avcodec_open2(ctx_, dec, nullptr) == 0;
  }
  ~Libavcodec() {
    av_frame_free(&frame_);
    av_packet_free(&pkt_);
    avcodec_free_context(&ctx_);
  }
  bool Ok() const { return ok_; }
  int Decode(const std::vector<uint8_t>& in) {
    int samples = 0;
    av_new_packet(pkt_, static_cast<int>(in.size()));
    std::copy(in.begin(), in.end(), pkt_->data);
    avcodec_send_packet(ctx_, pkt_);
    while (avcodec_receive_frame(ctx_, frame_) == 0) samples += frame_->nb_samples;
    av_packet_unref(pkt_);
    return samples;
  }

 private:
  AVCodecContext* ctx_ = nullptr;
  AVPacket* pkt_ = av_packet_alloc();
  AVFrame* frame_ = av_frame_alloc();
  bool ok_ = false;
};

int G722() {
  const std::vector<kq::test::Pair> pairs = RandomPairs(kFrame * 4 / 3);
  const std::vector<uint8_t> stream = kq::test::Pack(pairs), perByte = kq::test::PackOnePerByte(pairs);
  Libavcodec ref;
  kq::CAudioCodec* ours = kq::AudioCodec_create(KQ_FRAME_AUDIO_G722);
  if (!ref.Ok() || !ours) {
    std::fprintf(stderr, "no G.722 decoder\n");
    return 1;
  }
  std::vector<uint8_t> out(8192);
  bool whole = true;
  std::vector<kq::bench::Side> sides(2);
  sides[0].name = "ours";
  sides[0].items = kSamples;
  sides[0].once = [&] {
    uint32_t outLen = static_cast<uint32_t>(out.size());
    whole &= kq::AudioCodec_decode(ours, stream.data(), kFrame, out.data(), &outLen) == kq::kAudioDone &&
             outLen == 2 * kSamples;
  };
  sides[1].name = "libavcodec";
  sides[1].items = kSamples;
  sides[1].once = [&] { whole &= ref.Decode(perByte) == kSamples; };
  kq::bench::RunInterleaved("g722_decode, 1536-byte frames", "samples", sides, {{0, 1}});
  kq::AudioCodec_destroy(ours);
  if (!whole) std::fprintf(stderr, "a decoder gave fewer samples than its input holds\n");
  return whole ? 0 : 1;
}

// One 40 ms A-law frame decoded, written to the ring and moved to the device.
void AlawPlayAndCopy() {
  kq::plat::WaveTestSink sink;
  kq::CAudioCodec* c = kq::AudioCodec_create(KQ_FRAME_AUDIO_ALAW);
  c->SetManualFeederForTest(true);
  c->Play();
  std::mt19937 rng(1);
  std::vector<uint8_t> in(320), out(640);
  for (auto& b : in) b = static_cast<uint8_t>(rng());
  std::vector<kq::bench::Side> sides(1);
  sides[0].name = "alaw_frame_40ms";
  sides[0].once = [&] {
    uint32_t outLen = 640;
    kq::AudioCodec_decode(c, in.data(), 320, out.data(), &outLen);
    c->AudioFeederStep();
    sink.Complete(40);
  };
  kq::bench::RunInterleaved("alaw_frame_40ms", "frames", sides, {});
  kq::AudioCodec_destroy(c);
}

}  // namespace

int main() {
  const int r = G722();
  AlawPlayAndCopy();
  return r;
}
