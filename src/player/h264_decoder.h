// A thin wrapper over libavcodec's H.264 decoder: frames go in tagged, pictures come out in
// presentation order with their frame's tag, as planes or tightly packed planar 4:2:0 (the
// luma plane, then the Cb plane at W*H, then the Cr plane at W*H*5/4).
// Opening and destroying hold the process-wide codec lock g_csCodec; the decoding calls take
// no lock, so one decoder is used by one thread at a time (its holder's lock sees to that)
// while the decoders of other players decode at once.
#pragma once

#include <cstddef>
#include <cstdint>

struct AVCodecContext;
struct AVCodec;
struct AVFrame;
struct AVPacket;

namespace kq {

struct H264Decoder {
  AVCodecContext* pCodecCtx;  // the opened decoder context
  const AVCodec* pCodec;      // the H.264 decoder
  AVFrame* pFrame;            // the picture the decoder fills
  int32_t nThreadCount;       // slice threads used at open: 2 to 16, or 1 for none
  AVPacket* pPacket;          // reused for every frame
};

// The wrapper's results below 0 besides libavcodec's own errors.
constexpr int32_t kH264BadArgument = -1;  // a null argument or a length of 0 (a null handle when destroying)
constexpr int32_t kH264NoContext = -2;    // a handle without a decoder context
constexpr int32_t kH264TooLarge = -3;     // the picture is larger than the caller accepts

// The slice-thread count a request turns into: 1 stays 1 (no threads), 2 to 16 are kept,
// anything else becomes 2.
int32_t H264ThreadCount(int32_t requested);

// A new decoder, or null when libavcodec cannot provide or open one.
H264Decoder* CreateH264Decoder(int32_t nThreadCount);

// Decodes one compressed frame of `length` bytes into `out`, which holds `outCapacity` bytes.
// On entry *width and *height give the largest picture the caller accepts; they are written
// back whenever the decoded picture's size differs from them.
// Results: the bytes consumed when a picture was written; 0 when the frame gave no picture
// (also for a negative length); -1 for a null argument or a length of 0; -2 for a handle
// without a context; -3 when the picture is larger than *width x *height or its planar size
// exceeds outCapacity (nothing is written then); another negative value is libavcodec's error.
// The picture is the one the frame completed: for streams that reorder their pictures it may
// be an earlier frame's (the player's holder matches pictures to frames through SendH264).
int32_t DecodeH264(H264Decoder* pDecoder, const uint8_t* data, uint8_t* out, int32_t length, int32_t* width,
                   int32_t* height, size_t outCapacity);

// Sends one compressed frame of `length` bytes. The picture it begins comes out of
// ReceiveH264 carrying `tag` in its pts, later than the frame and in presentation order when
// the stream reorders its pictures. Results: 0 when the frame was taken (also for a negative
// length, which sends nothing); -1 for a null argument or a length of 0; -2 for a handle
// without a context; AVERROR(EAGAIN) when pictures must be received first; another negative
// value is libavcodec's error.
int32_t SendH264(H264Decoder* pDecoder, const uint8_t* data, int32_t length, int64_t tag);
// The next picture the decoder hands out, as a reference in `out` (which the caller unrefs):
// 1, or 0 when none is ready (more frames, or the end of the stream, must come first).
int32_t ReceiveH264(H264Decoder* pDecoder, AVFrame* out);
// The stream has ended: the pictures held back for reordering can be received now. Once they
// have been received, FlushH264 makes the decoder take frames again.
void EndH264Stream(H264Decoder* pDecoder);
// Drops every picture the decoder holds and its references: the next frame it can decode is
// a key frame. A decoder that has ended its stream takes frames again.
void FlushH264(H264Decoder* pDecoder);
// How many pictures the stream holds back for reordering (0 for one without reordering), as
// the decoder has learnt it from the stream so far.
int32_t H264ReorderDepth(const H264Decoder* pDecoder);

// The planes of a picture that stays inside the decoder.
struct PlanarView {
  const uint8_t* y = nullptr;
  const uint8_t* cb = nullptr;
  const uint8_t* cr = nullptr;
  int32_t yStride = 0;  // bytes from one row to the next
  int32_t cStride = 0;  // of the Cb plane
  int32_t crStride = 0;
};

// The planes of a received picture that is at most maxWidth x maxHeight: 1 with *view
// filled; -3 for a larger (or empty) picture; AVERROR_PATCHWELCOME for a chroma format or bit
// depth the players cannot show. *width and *height receive the picture's size in every case.
int32_t H264PictureView(const AVFrame* picture, int32_t maxWidth, int32_t maxHeight, PlanarView* view, int32_t* width,
                        int32_t* height);

// Copies a w x h picture tightly packed: luma rows, then the Cb rows, then the Cr rows
// (PlanarPictureBytes(w, h) bytes at out).
void PlanarCopy(const PlanarView& view, int w, int h, uint8_t* out);

// 0, or -1 for a null handle.
int32_t DestroyH264Decoder(H264Decoder* pDecoder);

// Where the chroma planes of a tightly packed planar picture start, and its whole size, in
// 64-bit arithmetic so that no size from a stream overflows.
constexpr uint64_t PlanarCbOffset(uint64_t width, uint64_t height) { return width * height; }
constexpr uint64_t PlanarCrOffset(uint64_t width, uint64_t height) { return width * height * 5 / 4; }
constexpr uint64_t PlanarPictureBytes(uint64_t width, uint64_t height) {
  return PlanarCrOffset(width, height) + (width / 2) * (height / 2);
}

}  // namespace kq
