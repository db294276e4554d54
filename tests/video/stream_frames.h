// Frame records over encoded test pictures, and the plain libavcodec decode they are held
// against: the decoder with its defaults, its planes repacked into YUY2 row by row.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "kqframe.h"
#include "tools/encoder/h264_encoder.h"

namespace kq::testing {

// A frame record as a demultiplexer hands it out for one encoded picture.
inline _tagFRAME MakeFrame(const tools::EncodedPacket& p, uint32_t frameNo, uint16_t width, uint16_t height) {
  _tagFRAME f{};
  f.dwFrameNo = frameNo;
  f.wFrameType = p.key ? KQ_FRAME_KEY : KQ_FRAME_PREDICTED;
  f.wWidth = width;
  f.wHeight = height;
  f.pPayload = const_cast<uint8_t*>(p.data.data());
  f.dwPayloadLen = static_cast<uint32_t>(p.data.size());
  return f;
}

struct ReferencePicture {
  int width = 0, height = 0;
  std::vector<uint8_t> yuy2;
};

class ReferenceDecoder {
 public:
  ReferenceDecoder() {
    ctx_ = avcodec_alloc_context3(avcodec_find_decoder(AV_CODEC_ID_H264));
    avcodec_open2(ctx_, ctx_->codec, nullptr);
    frame_ = av_frame_alloc();
    pkt_ = av_packet_alloc();
  }
  ~ReferenceDecoder() {
    av_packet_free(&pkt_);
    av_frame_free(&frame_);
    avcodec_free_context(&ctx_);
  }
  ReferenceDecoder(const ReferenceDecoder&) = delete;
  ReferenceDecoder& operator=(const ReferenceDecoder&) = delete;

  // Every picture of the packets, in output order, the end of the stream drained.
  std::vector<ReferencePicture> DecodeAll(const std::vector<tools::EncodedPacket>& packets) {
    std::vector<ReferencePicture> out;
    for (const auto& p : packets) {
      av_new_packet(pkt_, static_cast<int>(p.data.size()));
      std::memcpy(pkt_->data, p.data.data(), p.data.size());
      avcodec_send_packet(ctx_, pkt_);
      av_packet_unref(pkt_);
      Receive(&out);
    }
    avcodec_send_packet(ctx_, nullptr);
    Receive(&out);
    return out;
  }

  // The decoded planes only, no repack (what the benchmark sets beside the holder).
  bool DecodeOnly(const tools::EncodedPacket& p) {
    av_new_packet(pkt_, static_cast<int>(p.data.size()));
    std::memcpy(pkt_->data, p.data.data(), p.data.size());
    avcodec_send_packet(ctx_, pkt_);
    av_packet_unref(pkt_);
    const bool got = avcodec_receive_frame(ctx_, frame_) == 0;
    av_frame_unref(frame_);
    return got;
  }
  AVCodecContext* Context() { return ctx_; }

 private:
  void Receive(std::vector<ReferencePicture>* out) {
    while (avcodec_receive_frame(ctx_, frame_) == 0) {
      ReferencePicture pic;
      pic.width = frame_->width;
      pic.height = frame_->height;
      pic.yuy2.resize(size_t(pic.width) * pic.height * 2);
      for (int y = 0; y < pic.height; ++y) {
        const uint8_t* ys = frame_->data[0] + y * frame_->linesize[0];
        const uint8_t* us = frame_->data[1] + (y / 2) * frame_->linesize[1];
        const uint8_t* vs = frame_->data[2] + (y / 2) * frame_->linesize[2];
        uint8_t* d = pic.yuy2.data() + size_t(y) * pic.width * 2;
        for (int x = 0; x < pic.width; x += 2) {
          d[2 * x + 0] = ys[x];
          d[2 * x + 1] = us[x / 2];
          d[2 * x + 2] = ys[x + 1];
          d[2 * x + 3] = vs[x / 2];
        }
      }
      out->push_back(std::move(pic));
      av_frame_unref(frame_);
    }
  }

  AVCodecContext* ctx_ = nullptr;
  AVFrame* frame_ = nullptr;
  AVPacket* pkt_ = nullptr;
};

}  // namespace kq::testing
