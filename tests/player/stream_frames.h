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

// The plain repack: each row's luma with its chroma row's Cb and Cr, two bytes a pixel.
inline void RepackYuy2(const AVFrame* f, uint8_t* out) {
  for (int y = 0; y < f->height; ++y) {
    const uint8_t* ys = f->data[0] + y * f->linesize[0];
    const uint8_t* us = f->data[1] + (y / 2) * f->linesize[1];
    const uint8_t* vs = f->data[2] + (y / 2) * f->linesize[2];
    uint8_t* d = out + size_t(y) * f->width * 2;
    for (int x = 0; x < f->width; x += 2) {
      d[2 * x + 0] = ys[x];
      d[2 * x + 1] = us[x / 2];
      d[2 * x + 2] = ys[x + 1];
      d[2 * x + 3] = vs[x / 2];
    }
  }
}

// The field rule written out plainly: even rows the field, odd rows the halved sum of their
// neighbours, the last row a copy.
inline std::vector<uint8_t> DoubleReference(const std::vector<uint8_t>& field, int w, int h) {
  const size_t row = size_t(w) * 2;
  std::vector<uint8_t> out(row * h * 2);
  for (int y = 0; y < h; ++y) std::memcpy(&out[row * 2 * y], &field[row * y], row);
  for (int y = 0; y + 1 < h; ++y)
    for (size_t i = 0; i < row; ++i)
      out[row * (2 * y + 1) + i] = uint8_t(field[row * y + i] / 2 + field[row * (y + 1) + i] / 2);
  std::memcpy(&out[row * (2 * h - 1)], &out[row * (2 * h - 2)], row);
  return out;
}

struct ReferencePicture {
  int width = 0, height = 0;
  int64_t pts = 0;  // the packet's pts that began it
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

  // Every picture of the packets, in output order (presentation order), the end of the
  // stream drained; each carries the pts of the packet that began it.
  std::vector<ReferencePicture> DecodeAll(const std::vector<tools::EncodedPacket>& packets) {
    std::vector<ReferencePicture> out;
    for (const auto& p : packets) {
      av_new_packet(pkt_, static_cast<int>(p.data.size()));
      std::memcpy(pkt_->data, p.data.data(), p.data.size());
      pkt_->pts = p.pts;
      avcodec_send_packet(ctx_, pkt_);
      av_packet_unref(pkt_);
      Receive(&out);
    }
    avcodec_send_packet(ctx_, nullptr);
    Receive(&out);
    return out;
  }

 private:
  void Receive(std::vector<ReferencePicture>* out) {
    while (avcodec_receive_frame(ctx_, frame_) == 0) {
      ReferencePicture pic;
      pic.width = frame_->width;
      pic.height = frame_->height;
      pic.pts = frame_->pts;
      pic.yuy2.resize(size_t(pic.width) * pic.height * 2);
      RepackYuy2(frame_, pic.yuy2.data());
      out->push_back(std::move(pic));
      av_frame_unref(frame_);
    }
  }

  AVCodecContext* ctx_ = nullptr;
  AVFrame* frame_ = nullptr;
  AVPacket* pkt_ = nullptr;
};

}  // namespace kq::testing
