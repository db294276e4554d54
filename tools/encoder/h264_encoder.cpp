/*
 * Turns planar 4:2:0 pictures into H.264 packets through libavcodec, and draws the moving pictures
 * that exercise it. Open builds the codec context, frame and packet completely before the object
 * keeps them. Encode copies one picture into the shared frame and sends it, Flush sends the end of
 * the stream, and both then collect the finished packets through Drain. A flushed encoder takes no
 * more pictures until it is opened again.
 */
#include "tools/encoder/h264_encoder.h"

#include <algorithm>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/opt.h>
}

namespace kq::tools {

// Owns the three libavcodec objects. The free functions accept pointers that are still null, so an
// Impl that Open gave up on halfway is released by the same destructor.
struct H264Encoder::Impl {
  AVCodecContext* ctx = nullptr;
  AVFrame* frame = nullptr;
  AVPacket* packet = nullptr;
  int64_t next = 0;
  ~Impl() {
    av_packet_free(&packet);
    av_frame_free(&frame);
    avcodec_free_context(&ctx);
  }
};

H264Encoder::H264Encoder() = default;
H264Encoder::~H264Encoder() = default;

bool H264Encoder::Open(const H264EncoderOptions& o) {
  // The old encoder goes first, so after a failed Open the object is closed and Encode and Flush
  // report that.
  impl_.reset();
  // 4:2:0 chroma has half the width and height, so both sizes must be even.
  if (o.width < 16 || o.height < 16 || o.width % 2 || o.height % 2 || o.fps <= 0 || o.gop <= 0) {
    error_ = "unsupported picture size, rate or GOP";
    return false;
  }
  if (o.bframes < 0 || o.bframes > 16 || (o.bpyramid && o.bframes < 2)) {
    error_ = "B-frames: 0 to 16, and a pyramid needs 2 or more";
    return false;
  }
  const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
  if (!codec) {
    error_ = "libavcodec has no libx264 encoder";
    return false;
  }
  auto impl = std::make_unique<Impl>();
  AVCodecContext* c = impl->ctx = avcodec_alloc_context3(codec);
  if (!c) return (error_ = "out of memory", false);
  c->width = o.width;
  c->height = o.height;
  c->pix_fmt = AV_PIX_FMT_YUV420P;
  // One tick is one picture, which lets Encode use a plain picture count as the pts.
  c->time_base = AVRational{1, o.fps};
  c->framerate = AVRational{o.fps, 1};
  c->gop_size = o.gop;
  c->keyint_min = o.gop;
  c->max_b_frames = o.bframes;
  c->thread_count = 1;  // the same bytes on every run
  // The option is in thousands of bits: 500 becomes 500000 bits per second. With 0 the field keeps
  // the codec's default.
  if (o.bitrateKbps > 0) c->bit_rate = int64_t{o.bitrateKbps} * 1000;
  av_opt_set(c->priv_data, "preset", o.preset.c_str(), 0);
  // This tuning switches off look-ahead and B-frames, so it would defeat a request for B-frames
  // and is set only without them.
  if (o.bframes == 0) av_opt_set(c->priv_data, "tune", "zerolatency", 0);
  // Without scene-cut detection, picture content adds no key frames of its own, and their spacing
  // follows the GOP and the forced ones.
  std::string params = "scenecut=0:repeat-headers=1";
  if (o.bframes > 0)
    params += ":bframes=" + std::to_string(o.bframes) + ":b-pyramid=" + (o.bpyramid ? "normal" : "none");
  av_opt_set(c->priv_data, "x264-params", params.c_str(), 0);
  if (avcodec_open2(c, codec, nullptr) < 0) return (error_ = "libx264 refused the options", false);
  impl->frame = av_frame_alloc();
  impl->packet = av_packet_alloc();
  if (!impl->frame || !impl->packet) return (error_ = "out of memory", false);
  // av_frame_get_buffer works out the plane sizes from these three fields, so they must be set
  // before it.
  impl->frame->format = c->pix_fmt;
  impl->frame->width = c->width;
  impl->frame->height = c->height;
  if (av_frame_get_buffer(impl->frame, 0) < 0) return (error_ = "out of memory", false);
  impl_ = std::move(impl);
  error_.clear();
  return true;
}

// Takes packets until the encoder wants another picture (EAGAIN) or has been emptied after a flush
// (EOF); both count as success, even with nothing appended. Packets come in decoding order, so
// with B-frames their pts values can go backwards.
bool H264Encoder::Drain(std::vector<EncodedPacket>* out) {
  for (;;) {
    const int r = avcodec_receive_packet(impl_->ctx, impl_->packet);
    if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return true;
    if (r < 0) return (error_ = "encoding failed", false);
    EncodedPacket p;
    // The bytes are copied because the packet is reused and its buffer is released below.
    p.data.assign(impl_->packet->data, impl_->packet->data + impl_->packet->size);
    p.key = (impl_->packet->flags & AV_PKT_FLAG_KEY) != 0;
    p.pts = impl_->packet->pts;
    out->push_back(std::move(p));
    av_packet_unref(impl_->packet);
  }
}

bool H264Encoder::Encode(const uint8_t* y, const uint8_t* u, const uint8_t* v, int strideY, int strideC,
                         std::vector<EncodedPacket>* out, bool key) {
  if (!impl_) return (error_ = "encoder not open", false);
  AVFrame* f = impl_->frame;
  // The encoder may still hold a reference to the buffer of the previous picture; writing into it
  // directly would change a picture not yet encoded.
  if (av_frame_make_writable(f) < 0) return (error_ = "out of memory", false);
  const int w = f->width, h = f->height;
  // Rows are copied singly because the frame's linesize can be larger than the width and differ
  // from the caller's stride.
  for (int row = 0; row < h; ++row)
    std::copy_n(y + int64_t{row} * strideY, w, f->data[0] + int64_t{row} * f->linesize[0]);
  for (int row = 0; row < h / 2; ++row) {
    std::copy_n(u + int64_t{row} * strideC, w / 2, f->data[1] + int64_t{row} * f->linesize[1]);
    std::copy_n(v + int64_t{row} * strideC, w / 2, f->data[2] + int64_t{row} * f->linesize[2]);
  }
  f->pts = impl_->next++;
  // A forced picture of type I starts a new closed group (an IDR picture).
  f->pict_type = key ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
  if (avcodec_send_frame(impl_->ctx, f) < 0) return (error_ = "encoding failed", false);
  return Drain(out);
}

// A null frame marks the end of the stream. A repeated Flush gets AVERROR_EOF from the send, which
// is accepted, and then finds nothing to drain.
bool H264Encoder::Flush(std::vector<EncodedPacket>* out) {
  if (!impl_) return (error_ = "encoder not open", false);
  const int r = avcodec_send_frame(impl_->ctx, nullptr);
  if (r < 0 && r != AVERROR_EOF) return (error_ = "encoding failed", false);
  return Drain(out);
}

void TestPattern(int width, int height, int index, std::vector<uint8_t>* i420) {
  // For 352x288 this gives 101376 luma bytes and 25344 for each chroma plane, 152064 in all.
  const size_t ySize = size_t(width) * height, cSize = size_t(width / 2) * (height / 2);
  i420->resize(ySize + 2 * cSize);
  uint8_t* Y = i420->data();
  uint8_t* U = Y + ySize;
  uint8_t* V = U + cSize;
  // A diagonal gradient that scrolls, with a bright square moving across it.
  const int bx = (index * 7) % (width > 32 ? width - 32 : 1), by = (index * 3) % (height > 32 ? height - 32 : 1);
  for (int r = 0; r < height; ++r)
    for (int c = 0; c < width; ++c) {
      // The 32-pixel square wraps before it would cross the edge: at width 352 and index 50, bx is
      // 350 % 320 = 30.
      const bool box = c >= bx && c < bx + 32 && r >= by && r < by + 32;
      Y[size_t(r) * width + c] = box ? 235 : uint8_t(16 + ((r + c + index * 4) % 200));
    }
  for (int r = 0; r < height / 2; ++r)
    for (int c = 0; c < width / 2; ++c) {
      U[size_t(r) * (width / 2) + c] = uint8_t(64 + ((c + index) % 128));
      V[size_t(r) * (width / 2) + c] = uint8_t(64 + ((r + 2 * index) % 128));
    }
}

// A failure at any picture or in the flush drops the packets gathered so far, so a caller gets the
// whole sequence or an empty one.
std::vector<EncodedPacket> EncodeTestSequence(const H264EncoderOptions& options, int frames) {
  std::vector<EncodedPacket> out;
  H264Encoder enc;
  if (!enc.Open(options)) return out;
  std::vector<uint8_t> pic;
  const int w = options.width, h = options.height;
  for (int i = 0; i < frames; ++i) {
    TestPattern(w, h, i, &pic);
    const uint8_t* y = pic.data();
    const uint8_t* u = y + size_t(w) * h;
    const uint8_t* v = u + size_t(w / 2) * (h / 2);
    if (!enc.Encode(y, u, v, w, w / 2, &out)) return {};
  }
  if (!enc.Flush(&out)) return {};
  return out;
}

}  // namespace kq::tools
