/*
 * Drives libavcodec's H.264 decoder through its separate send and receive steps. Compressed data
 * is copied into a reusable packet and sent with a tag, and pictures are received until none is
 * ready. The single-call decode is built from the same steps: it sends one frame, keeps the newest
 * picture that comes out, checks its format and size, and packs its planes into the caller's
 * buffer. Creation and destruction run under the process-wide codec lock, while the other calls
 * rely on the caller to keep a decoder to one thread at a time.
 */
#include "player/h264_decoder.h"

#include <cstring>
#include <mutex>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/pixdesc.h>
}

#include "platform/process_settings.h"

namespace kq {

// Requests of 0, -1 or 17 give 2, while 1 and 16 stay as they are.
int32_t H264ThreadCount(int32_t requested) { return requested < 1 || requested > 16 ? 2 : requested; }

namespace {

// The libav functions accept null members, so this also clears up a decoder that was only partly
// built. It takes no lock itself; its callers hold g_csCodec.
void Release(H264Decoder* d) {
  av_packet_free(&d->pPacket);
  av_frame_free(&d->pFrame);
  avcodec_free_context(&d->pCodecCtx);  // closes an opened context too
  delete d;
}

// Both formats lay out their planes alike and differ in the range of sample values, so one copy
// routine serves them.
bool IsPlanar420(int format) { return format == AV_PIX_FMT_YUV420P || format == AV_PIX_FMT_YUVJ420P; }

}  // namespace

H264Decoder* CreateH264Decoder(int32_t nThreadCount) {
  std::lock_guard lock(g_csCodec);
  // The braces zero the members, which Release depends on when a later step fails.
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
  // Damaged blocks are filled in by guessing motion vectors and smoothed, so a picture with errors
  // can still come out.
  c->error_concealment = FF_EC_GUESS_MVS | FF_EC_DEBLOCK;
  c->strict_std_compliance = FF_COMPLIANCE_EXPERIMENTAL;
  // Slice threads only: frame threads would hold every picture back by a frame per thread.
  c->thread_type = FF_THREAD_SLICE;
  // The settings have to be in place before avcodec_open2, which starts the slice threads from
  // them.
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
  // Source rows are a stride apart, which may be more than w because of padding, while output rows
  // follow each other directly.
  for (int r = 0; r < h; ++r)
    std::memcpy(out + static_cast<size_t>(r) * w, f.y + static_cast<ptrdiff_t>(r) * f.yStride, static_cast<size_t>(w));
  // For 352 x 288, Cb starts at 101376 and Cr at 126720, and the whole picture takes 152064 bytes.
  uint8_t* cb = out + PlanarCbOffset(w, h);
  uint8_t* cr = out + PlanarCrOffset(w, h);
  const size_t cw = static_cast<size_t>(w / 2);
  for (int r = 0; r < h / 2; ++r) {
    std::memcpy(cb + r * cw, f.cb + static_cast<ptrdiff_t>(r) * f.cStride, cw);
    std::memcpy(cr + r * cw, f.cr + static_cast<ptrdiff_t>(r) * f.crStride, cw);
  }
}

int32_t SendH264(H264Decoder* pDecoder, const uint8_t* data, int32_t length, int64_t tag) {
  if (!pDecoder || !data || length == 0) return kH264BadArgument;
  if (!pDecoder->pCodecCtx || !pDecoder->pFrame || !pDecoder->pPacket) return kH264NoContext;
  // Tested after the handle, so a negative length counts as nothing to send only for a usable
  // decoder.
  if (length < 0) return 0;
  AVPacket* pkt = pDecoder->pPacket;
  av_packet_unref(pkt);
  // libavcodec may read a few bytes past a packet's end; the caller's buffer has no such
  // padding, so the packet gets its own padded copy.
  if (av_new_packet(pkt, length) < 0) return AVERROR(ENOMEM);
  std::memcpy(pkt->data, data, static_cast<size_t>(length));
  pkt->flags = AV_PKT_FLAG_KEY;
  // libavcodec carries pts through to the picture, so the tag still identifies the frame after
  // reordering.
  pkt->pts = tag;
  const int r = avcodec_send_packet(pDecoder->pCodecCtx, pkt);
  // The decoder holds its own reference to whatever it still needs, so the packet can be emptied
  // for the next frame.
  av_packet_unref(pkt);
  return r < 0 ? r : 0;
}

int32_t ReceiveH264(H264Decoder* pDecoder, AVFrame* out) {
  if (!pDecoder || !pDecoder->pCodecCtx || !out) return 0;
  const int r = avcodec_receive_frame(pDecoder->pCodecCtx, out);
  // Needing more input and having reached the end are both normal here and count as no picture.
  if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return 0;
  return r < 0 ? r : 1;
}

void EndH264Stream(H264Decoder* pDecoder) {
  // A null packet is libavcodec's signal for the end of the stream.
  if (pDecoder && pDecoder->pCodecCtx) avcodec_send_packet(pDecoder->pCodecCtx, nullptr);
}

void FlushH264(H264Decoder* pDecoder) {
  if (pDecoder && pDecoder->pCodecCtx) avcodec_flush_buffers(pDecoder->pCodecCtx);
}

int32_t H264ReorderDepth(const H264Decoder* pDecoder) {
  return pDecoder && pDecoder->pCodecCtx ? pDecoder->pCodecCtx->has_b_frames : 0;
}

// The size is written before the checks, so a caller learns it even when the picture is refused.
// The view borrows the frame's planes and lasts no longer than the frame's reference.
int32_t H264PictureView(const AVFrame* frame, int32_t maxWidth, int32_t maxHeight, PlanarView* view, int32_t* width,
                        int32_t* height) {
  const int w = frame->width, h = frame->height;
  *width = w;
  *height = h;
  if (!IsPlanar420(frame->format)) return AVERROR_PATCHWELCOME;  // a format the players cannot show
  if (w <= 0 || h <= 0 || w > maxWidth || h > maxHeight) return kH264TooLarge;
  *view = PlanarView{frame->data[0],     frame->data[1],     frame->data[2],
                     frame->linesize[0], frame->linesize[1], frame->linesize[2]};
  return 1;
}

int32_t DecodeH264(H264Decoder* pDecoder, const uint8_t* data, uint8_t* out, int32_t length, int32_t* width,
                   int32_t* height, size_t outCapacity) {
  if (!pDecoder || !data || !out || !width || !height || length == 0) return kH264BadArgument;
  // The tag is 0 because this call does not match pictures to frames.
  int32_t r = SendH264(pDecoder, data, length, 0);
  AVFrame* frame = pDecoder->pFrame;
  if (r == AVERROR(EAGAIN)) {
    // Pictures not collected before: drop them so this frame can go in.
    while (ReceiveH264(pDecoder, frame) > 0) av_frame_unref(frame);
    r = SendH264(pDecoder, data, length, 0);
  }
  // SendH264 returns 0 for a negative length, so that case needs its own test to end here without
  // a picture.
  if (r < 0 || length < 0) return r;
  // A frame normally completes one picture; should more come out, the newest is kept.
  bool got = false;
  AVFrame* next = av_frame_alloc();
  if (!next) return AVERROR(ENOMEM);
  while ((r = ReceiveH264(pDecoder, next)) > 0) {
    // The kept picture is let go before the newer one moves in, since av_frame_move_ref does not
    // release what its target holds. The move leaves `next` empty for another round.
    av_frame_unref(frame);
    av_frame_move_ref(frame, next);
    got = true;
  }
  av_frame_free(&next);
  // Without a picture, r is the value that ended the loop: 0 when more data is needed, or a
  // libavcodec error.
  if (!got) return r;
  PlanarView view;
  int32_t w = 0, h = 0;
  int32_t result = H264PictureView(frame, *width, *height, &view, &w, &h);
  // The packed size is computed only after the view has accepted the dimensions as positive and
  // within the caller's limits.
  if (result > 0 && PlanarPictureBytes(w, h) > outCapacity) result = kH264TooLarge;
  if (result > 0) {
    PlanarCopy(view, w, h, out);
    result = length;
  }
  *width = w;
  *height = h;
  // Must follow the copy, because the view points into this frame's planes.
  av_frame_unref(frame);
  return result;
}

int32_t DestroyH264Decoder(H264Decoder* pDecoder) {
  if (!pDecoder) return kH264BadArgument;
  // Closing a codec context takes the same lock as opening one; the null test above needs none.
  std::lock_guard lock(g_csCodec);
  Release(pDecoder);
  return 0;
}

}  // namespace kq
