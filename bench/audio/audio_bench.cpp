// G.722 decoding: the codec's decoder beside libavcodec's on the same code pairs (one
// pair a byte for libavcodec), one full 1536-byte frame a call; and the A-law codec
// playing into the ring, the cost of every audio frame of a stream.
#include <random>
#include <vector>

#include "audio/audio_codec.h"
#include "audio/g722_decoder.h"
#include "bench/ratio_reporter.h"
#include "platform/wave/wave_out.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/opt.h>
}

namespace {

constexpr size_t kFrame = 1536;  // bytes: 2048 code pairs, 4096 samples

std::vector<uint8_t> RandomBytes(size_t n) {
  std::mt19937 rng(1);
  std::vector<uint8_t> v(n);
  for (auto& b : v) b = static_cast<uint8_t>(rng());
  return v;
}

void Ours(benchmark::State& state) {
  const std::vector<uint8_t> in = RandomBytes(kFrame);
  std::vector<uint8_t> out(8192);
  kq::G722State s;
  kq::G722Reset(&s);
  for (auto _ : state) {
    kq::G722DecodeFrame(out.data(), &s, in.data(), kFrame * 8 / 3);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(kFrame * 8 / 3));
}

void Ref(benchmark::State& state) {
  const std::vector<uint8_t> in = RandomBytes(kFrame * 4 / 3);
  const AVCodec* dec = avcodec_find_decoder(AV_CODEC_ID_ADPCM_G722);
  AVCodecContext* ctx = avcodec_alloc_context3(dec);
  ctx->sample_rate = 16000;
  ctx->ch_layout = AV_CHANNEL_LAYOUT_MONO;
  av_opt_set_int(ctx->priv_data, "bits_per_codeword", 6, 0);
  avcodec_open2(ctx, dec, nullptr);
  AVPacket* pkt = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  for (auto _ : state) {
    av_new_packet(pkt, int(in.size()));
    std::copy(in.begin(), in.end(), pkt->data);
    avcodec_send_packet(ctx, pkt);
    while (avcodec_receive_frame(ctx, frame) == 0) benchmark::DoNotOptimize(frame->data[0]);
    av_packet_unref(pkt);
  }
  av_frame_free(&frame);
  av_packet_free(&pkt);
  avcodec_free_context(&ctx);
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(kFrame * 8 / 3));
}

void AlawPlayAndCopy(benchmark::State& state) {
  kq::plat::WaveTestSink sink;
  kq::CAudioCodec* c = kq::AudioCodec_create(KQ_FRAME_AUDIO_ALAW);
  c->SetManualFeederForTest(true);
  c->Play();
  const std::vector<uint8_t> in = RandomBytes(320);
  std::vector<uint8_t> out(640);
  for (auto _ : state) {
    uint32_t outLen = 640;
    kq::AudioCodec_decode(c, in.data(), 320, out.data(), &outLen);
    c->AudioFeederStep();
    sink.Complete(40);
    benchmark::DoNotOptimize(out.data());
  }
  kq::AudioCodec_destroy(c);
  state.SetItemsProcessed(int64_t(state.iterations()) * 320);
}

BENCHMARK(Ours)->Name("g722_decode/ours");
BENCHMARK(Ref)->Name("g722_decode/ref");
BENCHMARK(AlawPlayAndCopy)->Name("alaw_frame_40ms");

}  // namespace

int main(int argc, char** argv) { return kq::bench::RunWithRatios(argc, argv); }
