#include "player/h264_decoder.h"

#include <cstring>
#include <mutex>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/pixdesc.h>
}

#include "platform/process_settings.h"

namespace kq {

int32_t H264ThreadCount(int32_t requested) { return requested < 1 || requested > 16 ? 2 : requested; }

namespace {

void Release(H264Decoder* d) {
  av_packet_free(&d->pPacket);
  av_frame_free(&d->pFrame);
  avcodec_free_context(&d->pCodecCtx);  // closes an opened context too
  delete d;
}

bool IsPlanar420(int format) { return format == AV_PIX_FMT_YUV420P || format == AV_PIX_FMT_YUVJ420P; }

}  // namespace

H264Decoder* CreateH264Decoder(int32_t nThreadCount) {
  std::lock_guard lock(g_csCodec);
  auto* d = new (std::nothrow) H264Decoder{};
  if (!d) return nullptr;
  d->pCodec = avcodec_find_decoder(AV_CODEC_ID_H264);
  d->pCodecCtx = d->pCodec ? avcodec_alloc_context3(d->pCodec) : nullptr;
  d->pFrame = av_frame_alloc();
  d->pPacket = av_packet_alloc();
  if (!d->pCodec || !d->pCodecCtx || !d->pFrame || !d->pPacket) {
    Release(d);
    return nullptr;
  }
  AVCodecContext* c = d->pCodecCtx;
  c->debug = 0;
  c->workaround_bugs = FF_BUG_AUTODETECT;
  c->lowres = 0;
  c->skip_frame = AVDISCARD_NONE;
  c->skip_idct = AVDISCARD_NONE;
  c->skip_loop_filter = AVDISCARD_NONE;
  c->err_recognition = AV_EF_CAREFUL;
  c->error_concealment = FF_EC_GUESS_MVS | FF_EC_DEBLOCK;
  c->strict_std_compliance = FF_COMPLIANCE_EXPERIMENTAL;
  // Slice threads only: frame threads would hold every picture back by a frame per thread.
  c->thread_type = FF_THREAD_SLICE;
  d->nThreadCount = H264ThreadCount(nThreadCount);
  c->thread_count = d->nThreadCount;
  if (avcodec_open2(c, d->pCodec, nullptr) < 0) {
    Release(d);
    return nullptr;
  }
  return d;
}

// Copies the decoded picture tightly packed: luma rows, then the Cb rows, then the Cr rows.
void PlanarCopy(const PlanarView& f, int w, int h, uint8_t* out) {
  for (int r = 0; r < h; ++r)
    std::memcpy(out + static_cast<size_t>(r) * w, f.y + static_cast<ptrdiff_t>(r) * f.yStride, static_cast<size_t>(w));
  uint8_t* cb = out + PlanarCbOffset(w, h);
  uint8_t* cr = out + PlanarCrOffset(w, h);
  const size_t cw = static_cast<size_t>(w / 2);
  for (int r = 0; r < h / 2; ++r) {
    std::memcpy(cb + r * cw, f.cb + static_cast<ptrdiff_t>(r) * f.cStride, cw);
    std::memcpy(cr + r * cw, f.cr + static_cast<ptrdiff_t>(r) * f.crStride, cw);
  }
}

int32_t DecodeH264View(H264Decoder* pDecoder, const uint8_t* data, int32_t length, int32_t* width, int32_t* height,
                       PlanarView* view) {
  if (!pDecoder || !data || !width || !height || !view || length == 0) return kH264BadArgument;
  if (!pDecoder->pCodecCtx || !pDecoder->pFrame || !pDecoder->pPacket) return kH264NoContext;
  if (length < 0) return 0;
  AVCodecContext* c = pDecoder->pCodecCtx;
  AVPacket* pkt = pDecoder->pPacket;
  AVFrame* frame = pDecoder->pFrame;
  av_frame_unref(frame);  // the picture handed out by the call before
  av_packet_unref(pkt);
  // libavcodec may read a few bytes past a packet's end; the caller's buffer has no such
  // padding, so the packet gets its own padded copy.
  if (av_new_packet(pkt, length) < 0) return AVERROR(ENOMEM);
  std::memcpy(pkt->data, data, static_cast<size_t>(length));
  pkt->flags = AV_PKT_FLAG_KEY;
  int r = avcodec_send_packet(c, pkt);
  if (r == AVERROR(EAGAIN)) {
    // Pictures not collected before: drop them so this frame can go in.
    while (avcodec_receive_frame(c, frame) >= 0) av_frame_unref(frame);
    r = avcodec_send_packet(c, pkt);
  }
  av_packet_unref(pkt);
  if (r < 0) return r;
  // A frame normally completes one picture; should more come out, the newest is shown.
  bool got = false;
  for (;;) {
    AVFrame* next = got ? av_frame_alloc() : frame;
    if (!next) break;
    r = avcodec_receive_frame(c, next);
    if (r < 0) {
      if (next != frame) av_frame_free(&next);
      break;
    }
    if (next != frame) {
      av_frame_unref(frame);
      av_frame_move_ref(frame, next);
      av_frame_free(&next);
    }
    got = true;
  }
  if (!got) return r == AVERROR(EAGAIN) || r == AVERROR_EOF ? 0 : r;

  const int w = frame->width, h = frame->height;
  int32_t result = length;
  if (!IsPlanar420(frame->format)) {
    result = AVERROR_PATCHWELCOME;  // a chroma format or bit depth the players cannot show
  } else if (w <= 0 || h <= 0 || w > *width || h > *height) {
    result = kH264TooLarge;
  } else {
    *view = PlanarView{frame->data[0],     frame->data[1],     frame->data[2],
                       frame->linesize[0], frame->linesize[1], frame->linesize[2]};
  }
  if (w != *width || h != *height) {
    *width = w;
    *height = h;
  }
  if (result <= 0) av_frame_unref(frame);
  return result;
}

int32_t DecodeH264(H264Decoder* pDecoder, const uint8_t* data, uint8_t* out, int32_t length, int32_t* width,
                   int32_t* height, size_t outCapacity) {
  if (!out) return kH264BadArgument;
  PlanarView view;
  const int32_t r = DecodeH264View(pDecoder, data, length, width, height, &view);
  if (r <= 0) return r;
  if (PlanarPictureBytes(*width, *height) > outCapacity) return kH264TooLarge;
  PlanarCopy(view, *width, *height, out);
  return r;
}

int32_t DestroyH264Decoder(H264Decoder* pDecoder) {
  if (!pDecoder) return kH264BadArgument;
  std::lock_guard lock(g_csCodec);
  Release(pDecoder);
  return 0;
}

}  // namespace kq
