// IMA ADPCM modes against independent coders: mode 3 against spandsp's DVI4 variant (its
// predictor is big-endian), mode 35 against spandsp's IMA4 variant, mode 67 against
// libavcodec's adpcm_ima_ssi encoder and decoder.
#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <spandsp.h>
}

#include <memory>
#include <numeric>
#include <vector>

#include "voice/voice_signals.h"

namespace kq::voice::test {
namespace {

using ImaPtr = std::unique_ptr<ima_adpcm_state_t, int (*)(ima_adpcm_state_t*)>;

// Holds the library's IMA ADPCM modes against spandsp and libavcodec, first on the coded bytes and
// then on the decoded samples. The spandsp test works frame by frame, with each coder's state
// running on across the frames of one signal. The libavcodec test codes the whole signal into one
// byte stream first, compares the library's frames with it at matching offsets, and then decodes
// that stream with libavcodec to compare all samples at once. Both sides must see the same samples
// in the same order, since each code depends on the state left by those before it.
struct ImaCase {
  uint16_t mode;
  int variant;
  int samples;  // per frame
};

class SpandspIma : public ::testing::TestWithParam<ImaCase> {};

TEST_P(SpandspIma, FramesAreBitExact) {
  const ImaCase c = GetParam();
  for (double peak : {16384.0, 32767.0, 500.0}) {
    // Encoder and decoder need separate states, as each adapts on its own. New ones for every peak
    // match the library states reset below.
    ImaPtr span_enc(ima_adpcm_init(nullptr, c.variant, 0), ima_adpcm_free);
    ImaPtr span_dec(ima_adpcm_init(nullptr, c.variant, 0), ima_adpcm_free);
    State enc, dec;
    ASSERT_EQ(RU_DEVIZ_EncReset(enc.get(), c.mode), 0u);
    ASSERT_EQ(RU_DEVIZ_DecReset(dec.get(), c.mode), 0u);
    const auto pcm = SpeechLike(static_cast<size_t>(c.samples) * 100, peak, 11);
    for (size_t off = 0; off + c.samples <= pcm.size(); off += c.samples) {
      Frame f;
      ASSERT_EQ(RU_DEVIZ_EncodeFrame(enc.get(), &pcm[off], f.words(), static_cast<int16_t>(c.samples)), 0u);
      // 82 words are 164 bytes: a 4-byte header and 160 bytes of 4-bit codes, 320 in all. The IMA4
      // variant carries its first sample in the header, hence 321 samples in the same size.
      ASSERT_EQ(f.length(), 82u);
      uint8_t theirs[400];
      const int bytes = ima_adpcm_encode(span_enc.get(), theirs, &pcm[off], c.samples);
      ASSERT_EQ(bytes, 164);
      if (c.mode == RU_DEVIZ_MODE_IMA) std::swap(theirs[0], theirs[1]);
      ASSERT_EQ(0, std::memcmp(f.payload(), theirs, 164)) << "frame at " << off;

      int16_t ours[RU_DEVIZ_MAX_DECODE_SAMPLES];
      uint16_t n = 0;
      ASSERT_EQ(RU_DEVIZ_DecodeFrame(dec.get(), f.words(), ours, &n), 0u);
      ASSERT_EQ(n, c.samples);
      // Undoes the swap made for the comparison, because spandsp's decoder expects the predictor
      // in its own byte order.
      if (c.mode == RU_DEVIZ_MODE_IMA) std::swap(theirs[0], theirs[1]);
      int16_t span_pcm[400];
      ASSERT_EQ(ima_adpcm_decode(span_dec.get(), span_pcm, theirs, bytes), c.samples);
      ASSERT_EQ(0, std::memcmp(ours, span_pcm, 2u * c.samples)) << "frame at " << off;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Variants, SpandspIma,
                         ::testing::Values(ImaCase{RU_DEVIZ_MODE_IMA, IMA_ADPCM_DVI4, 320},
                                           ImaCase{RU_DEVIZ_MODE_IMA_FIRST, IMA_ADPCM_IMA4, 321}),
                         [](const auto& info) { return "Mode" + std::to_string(info.param.mode); });

struct AvCodec {
  AVCodecContext* ctx = nullptr;
  ~AvCodec() { avcodec_free_context(&ctx); }
  // Call once per object: the context is freed only in the destructor. Rate, format and channel
  // layout must be set before avcodec_open2, which reads them.
  bool Open(const AVCodec* codec) {
    if (codec == nullptr) return false;
    ctx = avcodec_alloc_context3(codec);
    ctx->sample_rate = 8000;
    ctx->sample_fmt = AV_SAMPLE_FMT_S16;
    av_channel_layout_default(&ctx->ch_layout, 1);
    return avcodec_open2(ctx, codec, nullptr) == 0;
  }
};

// libavcodec codes one long stream; our frames of 80 words carry the same codes in turn.
TEST(SsiReference, CodesOnlyModeMatchesLibavcodec) {
  AvCodec enc, dec;
  ASSERT_TRUE(enc.Open(avcodec_find_encoder(AV_CODEC_ID_ADPCM_IMA_SSI)));
  ASSERT_TRUE(dec.Open(avcodec_find_decoder(AV_CODEC_ID_ADPCM_IMA_SSI)));
  // Chosen by the encoder while opening, so it can be read only after Open.
  const int frame_size = enc.ctx->frame_size;
  ASSERT_GT(frame_size, 0);
  // Twice the least common multiple of the two frame lengths, so both loops end exactly on the
  // last sample. With a frame_size of 1024, for example, the gcd is 64 and the total 1024 * 320 /
  // 64 * 2 = 10240.
  const size_t total = static_cast<size_t>(frame_size) * 320 / std::gcd(frame_size, 320) * 2;
  auto pcm = SpeechLike(total, 16384.0, 5);
  const auto loud = FullScaleRandom(total / 4, 9);
  // Noise fills the third quarter only, so the coders must also follow the return to speech.
  std::copy(loud.begin(), loud.end(), pcm.begin() + total / 2);

  std::vector<uint8_t> theirs;
  AVFrame* frame = av_frame_alloc();
  AVPacket* pkt = av_packet_alloc();
  for (size_t off = 0; off < total; off += frame_size) {
    // av_frame_unref at the end of each pass clears these fields, and av_frame_get_buffer needs
    // them to size the new buffer.
    frame->nb_samples = frame_size;
    frame->format = AV_SAMPLE_FMT_S16;
    av_channel_layout_default(&frame->ch_layout, 1);
    ASSERT_EQ(av_frame_get_buffer(frame, 0), 0);
    std::memcpy(frame->data[0], &pcm[off], 2u * frame_size);
    ASSERT_EQ(avcodec_send_frame(enc.ctx, frame), 0);
    while (avcodec_receive_packet(enc.ctx, pkt) == 0) {
      theirs.insert(theirs.end(), pkt->data, pkt->data + pkt->size);
      av_packet_unref(pkt);
    }
    av_frame_unref(frame);
  }
  // Two samples share a byte. This also shows that the encoder held nothing back, as it is never
  // drained.
  ASSERT_EQ(theirs.size(), total / 2);

  State ours_enc, ours_dec;
  ASSERT_EQ(RU_DEVIZ_EncReset(ours_enc.get(), RU_DEVIZ_MODE_IMA_CODES), 0u);
  ASSERT_EQ(RU_DEVIZ_DecReset(ours_dec.get(), RU_DEVIZ_MODE_IMA_CODES), 0u);
  std::vector<int16_t> ours_pcm;
  for (size_t off = 0; off < total; off += 320) {
    Frame f;
    ASSERT_EQ(RU_DEVIZ_EncodeFrame(ours_enc.get(), &pcm[off], f.words(), 320), 0u);
    ASSERT_EQ(f.length(), 80u);
    // Sample offset off is byte off / 2; 320 codes fill 160 bytes.
    ASSERT_EQ(0, std::memcmp(f.payload(), &theirs[off / 2], 160)) << "frame at " << off;
    int16_t out[RU_DEVIZ_MAX_DECODE_SAMPLES];
    uint16_t n = 0;
    ASSERT_EQ(RU_DEVIZ_DecodeFrame(ours_dec.get(), f.words(), out, &n), 0u);
    ASSERT_EQ(n, 320);
    ours_pcm.insert(ours_pcm.end(), out, out + n);
  }

  std::vector<int16_t> their_pcm;
  // frame_size / 2 bytes hold the codes of one encoder frame.
  for (size_t off = 0; off < theirs.size(); off += frame_size / 2) {
    ASSERT_EQ(av_new_packet(pkt, frame_size / 2), 0);
    std::memcpy(pkt->data, &theirs[off], frame_size / 2);
    ASSERT_EQ(avcodec_send_packet(dec.ctx, pkt), 0);
    av_packet_unref(pkt);
    while (avcodec_receive_frame(dec.ctx, frame) == 0) {
      const auto* s = reinterpret_cast<const int16_t*>(frame->data[0]);
      their_pcm.insert(their_pcm.end(), s, s + frame->nb_samples);
      av_frame_unref(frame);
    }
  }
  av_packet_free(&pkt);
  av_frame_free(&frame);
  EXPECT_EQ(ours_pcm, their_pcm);
}

}  // namespace
}  // namespace kq::voice::test
