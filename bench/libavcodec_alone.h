#pragma once
// The reference side of the decode benchmarks: libavcodec alone, opened with the holder's
// settings, fed packets as they are and its pictures received, with no copy and no
// conversion unless the caller makes one.
#include <cstdint>
#include <cstring>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "platform/process_settings.h"
#include "player/h264_decoder.h"

namespace kq::bench {

class LibavcodecAlone {
 public:
  LibavcodecAlone()
      : d_(CreateH264Decoder(static_cast<int32_t>(g_dwProcessorCount.load()))),
        pkt_(av_packet_alloc()),
        frame_(av_frame_alloc()) {}
  ~LibavcodecAlone() {
    av_frame_free(&frame_);
    av_packet_free(&pkt_);
    if (d_) DestroyH264Decoder(d_);
  }
  LibavcodecAlone(const LibavcodecAlone&) = delete;
  LibavcodecAlone& operator=(const LibavcodecAlone&) = delete;

  bool Ok() const { return d_ && pkt_ && frame_; }

  // Sends one packet and receives every picture it completes, each handed to `seen` before
  // it is released. The pictures received.
  template <class Seen>
  int Decode(const std::vector<uint8_t>& payload, Seen&& seen) {
    if (!Ok() || av_new_packet(pkt_, static_cast<int>(payload.size())) < 0) return 0;
    std::memcpy(pkt_->data, payload.data(), payload.size());
    avcodec_send_packet(d_->pCodecCtx, pkt_);
    av_packet_unref(pkt_);
    return ReceiveAll(seen);
  }
  int Decode(const std::vector<uint8_t>& payload) {
    return Decode(payload, [](const AVFrame*) {});
  }
  // The end of the stream: the pictures the decoder held back for reordering (a stream with
  // B-frames), each handed to `seen`. The pictures received.
  template <class Seen>
  int Drain(Seen&& seen) {
    if (!Ok()) return 0;
    avcodec_send_packet(d_->pCodecCtx, nullptr);
    return ReceiveAll(seen);
  }

 private:
  // Every picture the decoder has ready, each handed to `seen`; how many.
  template <class Seen>
  int ReceiveAll(Seen& seen) {
    int pictures = 0;
    while (avcodec_receive_frame(d_->pCodecCtx, frame_) == 0) {
      seen(frame_);
      ++pictures;
      av_frame_unref(frame_);
    }
    return pictures;
  }

  H264Decoder* d_;
  AVPacket* pkt_;
  AVFrame* frame_;
};

}  // namespace kq::bench
