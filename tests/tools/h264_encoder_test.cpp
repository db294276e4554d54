// The encoder is the source of every H.264 fixture: its packets must decode, one picture
// per packet without B-frames, with key frames exactly at the GOP boundaries.
#include <gtest/gtest.h>

#include "tools/encoder/h264_encoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace {

using kq::tools::EncodeTestSequence;
using kq::tools::H264EncoderOptions;

struct Case {
  int width, height, gop, frames;
};

class EncoderSizes : public ::testing::TestWithParam<Case> {};

// Feeds the packets one at a time to the libavcodec decoder and counts what comes out.
TEST_P(EncoderSizes, PacketsDecodeOnePictureEachWithKeyFramesAtTheGop) {
  const Case c = GetParam();
  H264EncoderOptions o;
  o.width = c.width;
  o.height = c.height;
  o.gop = c.gop;
  const auto packets = EncodeTestSequence(o, c.frames);
  ASSERT_EQ(static_cast<int>(packets.size()), c.frames);

  const AVCodec* dec = avcodec_find_decoder(AV_CODEC_ID_H264);
  AVCodecContext* ctx = avcodec_alloc_context3(dec);
  ASSERT_EQ(avcodec_open2(ctx, dec, nullptr), 0);
  AVPacket* pkt = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  int pictures = 0;
  for (int i = 0; i < c.frames; ++i) {
    // With gop 5 and 12 pictures the key frames are 0, 5 and 10.
    EXPECT_EQ(packets[i].key, i % c.gop == 0) << "picture " << i;
    EXPECT_EQ(packets[i].pts, i);
    // Allocates the padding behind the data that the decoder may read; the vector's own memory
    // does not promise it.
    av_new_packet(pkt, static_cast<int>(packets[i].data.size()));
    std::copy(packets[i].data.begin(), packets[i].data.end(), pkt->data);
    ASSERT_EQ(avcodec_send_packet(ctx, pkt), 0);
    av_packet_unref(pkt);
    // Takes out the pictures that are ready before the next packet goes in. The decoder is never
    // flushed at the end, so a picture it held back would leave the count short.
    while (avcodec_receive_frame(ctx, frame) == 0) {
      EXPECT_EQ(frame->width, c.width);
      EXPECT_EQ(frame->height, c.height);
      ++pictures;
    }
  }
  EXPECT_EQ(pictures, c.frames) << "no picture may be held back without B-frames";
  av_frame_free(&frame);
  av_packet_free(&pkt);
  avcodec_free_context(&ctx);
}

INSTANTIATE_TEST_SUITE_P(Sizes, EncoderSizes,
                         ::testing::Values(Case{352, 288, 5, 12}, Case{704, 288, 4, 9}, Case{1920, 1080, 3, 4}));

TEST(Encoder, RefusesOddSizesAndIsDeterministic) {
  kq::tools::H264Encoder enc;
  H264EncoderOptions odd;
  // Only the width differs from the defaults, so the refusal comes from it.
  odd.width = 351;
  EXPECT_FALSE(enc.Open(odd));
  EXPECT_FALSE(enc.Error().empty());
  H264EncoderOptions o;
  // Two separate encodes with equal options must agree byte for byte in their third packet.
  EXPECT_EQ(EncodeTestSequence(o, 3)[2].data, EncodeTestSequence(o, 3)[2].data);
}

}  // namespace
