#include "player/decode_one.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "player/companion.h"
#include "player/frame_pipeline.h"
#include "player/h264_decoder.h"
#include "player/player.h"
#include "player/video_decoder.h"

namespace kq {

OneFrameParts::OneFrameParts() = default;
OneFrameParts::~OneFrameParts() = default;

namespace {

bool IsSoundFrame(uint16_t frameType) { return !IsVideoFrame(frameType) && (frameType & KQ_FRAME_AUDIO_FIRST) != 0; }

uint32_t QueuedFrames(CDemux* demux) { return static_cast<uint32_t>(std::max(Demux_count(demux), 0)); }

// The fields of an output's kind, which the caller's record takes; the others stay as the
// caller left them.
void CopyOutputFields(const FrameOutput& from, FrameOutput* to) {
  to->wDataType = from.wDataType;
  to->dwSize = from.dwSize;
  to->dwTimeStamp = from.dwTimeStamp;
  if (from.wDataType == KQ_DATATYPE_PCM16) {
    to->dwSampleRate = from.dwSampleRate;
    to->dwBitsPerSample = from.dwBitsPerSample;
  } else {
    to->dwWidth = from.dwWidth;
    to->dwHeight = from.dwHeight;
  }
}

// Where the output of one frame goes: the caller's record and buffer when it holds the
// bytes needed, else the waiting output with the player's own buffer.
struct Target {
  FrameOutput* record;
  uint8_t* buffer;
  uint32_t capacity;
  bool pending;
};

bool ChooseTarget(OneFrameParts& s, FrameOutput* host, uint32_t need, Target* t) {
  if (host->pBuffer && host->dwSize >= need) {
    *t = {host, host->pBuffer, host->dwSize, false};
    return true;
  }
  if (s.dwOneFrameBufSize < need) {
    // Cleared once, so that no byte a decode leaves unwritten hands over old memory.
    s.pOneFrameBuf.reset(new (std::nothrow) uint8_t[need]());
    s.dwOneFrameBufSize = s.pOneFrameBuf ? need : 0;
    if (!s.pOneFrameBuf) return false;
  }
  s.stOneFrameOut.pBuffer = s.pOneFrameBuf.get();
  s.stOneFrameOut.dwSize = need;
  *t = {&s.stOneFrameOut, s.pOneFrameBuf.get(), need, true};
  return true;
}

// A YUY2 buffer of at least `bytes` for the picture that becomes YV12, or null. It only
// grows: the picture is refused (never written past) when it is larger than the buffer.
uint8_t* Yv12Source(OneFrameParts& s, uint64_t bytes) {
  bytes = std::max<uint64_t>(bytes, 1);  // a buffer, so that a picture too large is refused as one
  if (s.qwOneFrameYv12Size < bytes) {
    s.pOneFrameYv12.reset(new (std::nothrow) uint8_t[bytes]);
    s.qwOneFrameYv12Size = s.pOneFrameYv12 ? bytes : 0;
  }
  return s.pOneFrameYv12.get();
}

// Finishes the first picture that waits in the decoder into the target, in YUY2, or through
// the YV12 source buffer and the companion library's converter in YV12. False when it could
// not be had (it is dropped then).
bool FinishPicture(OneFrameParts& s, const _tagFRAME& announced, uint32_t format, uint32_t need, const Target& t) {
  const bool yv12 = format == KQ_DATATYPE_YV12;
  uint8_t* picture = t.buffer;
  uint64_t capacity = t.capacity;
  if (yv12) {
    picture = Yv12Source(s, PictureBufferSize(announced.wWidth, announced.wHeight));
    capacity = s.qwOneFrameYv12Size;
    if (!picture) {
      s.pOneFrameDecoder->DropPicture();
      return false;
    }
  }
  _tagFRAME finished{};
  if (s.pOneFrameDecoder->TakePicture(picture, capacity, &finished) <= 0) return false;
  // The size after decoding and field doubling.
  const uint32_t w = finished.wWidth, h = finished.wHeight;
  if (yv12) {
    const uint64_t luma = uint64_t{w} * h;
    // The converter reads w x h x 2 bytes and writes the planar picture's bytes.
    if (luma * 2 > capacity || PlanarPictureBytes(w, h) > t.capacity) return false;
    CompanionYuyvToYv12(t.buffer, t.buffer + luma, t.buffer + luma * 5 / 4, picture, static_cast<int>(w),
                        static_cast<int>(h), static_cast<int>(w));
  }
  FrameOutput* r = t.record;
  r->dwTimeStamp = finished.dwTimeStamp;
  r->dwSize = need;
  r->dwWidth = w;
  r->dwHeight = h;
  r->wDataType = static_cast<uint16_t>(yv12 ? KQ_DATATYPE_YV12 : KQ_DATATYPE_YUY2);
  return true;
}

// Hands the first picture that waits in the decoder to the caller's record, or to the waiting
// output when the record cannot take it: true when one was handed. Its size is that of its
// own frame, which for a stream with B-frames is an earlier one than the frame fed last.
bool HandPicture(OneFrameParts& s, uint32_t format, FrameOutput* out) {
  CVideoDecoder* decoder = s.pOneFrameDecoder.get();
  _tagFRAME announced{};
  while (decoder->PeekPicture(&announced)) {
    const uint64_t need = GetOutputSize(announced, format);
    Target t{};
    if (need == 0 || need > UINT32_MAX || !ChooseTarget(s, out, static_cast<uint32_t>(need), &t)) {
      decoder->DropPicture();
      continue;
    }
    if (!FinishPicture(s, announced, format, static_cast<uint32_t>(need), t)) continue;
    if (t.pending) {
      s.bOneFramePending = true;
      out->dwSize = static_cast<uint32_t>(need);  // what the caller's buffer must hold
    }
    return true;
  }
  return false;
}

// Decodes a sound frame into the target as 16-bit PCM, with a codec for the frame's own
// codec id. False when it yields nothing.
bool DecodeSound(CPlayer* player, OneFrameParts& s, const _tagFRAME* frame, const Target& t) {
  FollowAudioCodec(s.pOneFrameAudio, s.dwOneFrameAudioType, frame->wFrameType,
                   player->bNormalSpeed && player->bSoundOn);
  uint32_t size = t.capacity;
  if (!DecodeAudioPayload(s.pOneFrameAudio.get(), *frame, t.buffer, &size) || size == 0) return false;
  FrameOutput* r = t.record;
  r->dwSize = size;
  r->dwTimeStamp = frame->dwTimeStamp;
  r->dwSampleRate = 8000;
  r->dwBitsPerSample = 16;
  r->wDataType = KQ_DATATYPE_PCM16;
  return true;
}

// One frame's output for the caller's record, or for the waiting output when the record
// cannot take it: true when the frame yielded one. A video frame's output is the first
// picture that then waits in the decoder.
bool DecodeFrame(CPlayer* player, OneFrameParts& s, _tagFRAME* frame, uint32_t format, FrameOutput* out) {
  if (IsVideoFrame(frame->wFrameType)) {
    s.pOneFrameDecoder->Send(frame);
    return HandPicture(s, format, out);
  }
  if (!IsSoundFrame(frame->wFrameType)) return false;
  const uint64_t need = GetOutputSize(*frame, format);
  if (need == 0 || need > UINT32_MAX) return false;
  Target t{};
  if (!ChooseTarget(s, out, static_cast<uint32_t>(need), &t)) return false;
  if (!DecodeSound(player, s, frame, t)) return false;
  if (t.pending) {
    s.bOneFramePending = true;
    out->dwSize = static_cast<uint32_t>(need);  // what the caller's buffer must hold
  }
  return true;
}

// The frames still queued, with the pictures that wait in the decoder to be handed over.
uint32_t OutputsLeft(OneFrameParts& s) {
  return QueuedFrames(s.pOneFrameDemux.get()) + static_cast<uint32_t>(s.pOneFrameDecoder->PicturesWaiting());
}

}  // namespace

uint64_t GetOutputSize(const _tagFRAME& frame, uint32_t format) {
  if (IsVideoFrame(frame.wFrameType)) {
    const uint64_t yuy2 = PictureBufferSize(frame.wWidth, frame.wHeight);
    // Three quarters of the YUY2 bytes: width x height x 3 / 2, doubled where they are.
    return format == KQ_DATATYPE_YV12 ? yuy2 * 3 / 4 : yuy2;
  }
  if (IsSoundFrame(frame.wFrameType)) return uint64_t{frame.dwPayloadLen} * 8;
  return 0;
}

uint32_t CopyPendingOutput(const FrameOutput& pending, FrameOutput* host) {
  const uint32_t size = pending.dwSize;
  if (!host->pBuffer || host->dwSize < size) {
    host->dwSize = size;
    return 0;
  }
  std::memcpy(host->pBuffer, pending.pBuffer, size);
  CopyOutputFields(pending, host);
  return size;
}

void CreateOneFrameParts(CPlayer* player) {
  OneFrameParts& s = player->stOneFrame;
  if (!s.pOneFrameAudio) {
    s.dwOneFrameAudioType = player->dwAudioType.load();
    s.pOneFrameAudio.reset(AudioCodec_create(s.dwOneFrameAudioType));
  }
  if (!s.pOneFrameDemux) s.pOneFrameDemux.reset(Demux_create(player->dwStreamType));
  if (!s.pOneFrameDecoder) s.pOneFrameDecoder.reset(new (std::nothrow) CVideoDecoder);
}

void EndOneFrameStream(CPlayer* player) { player->stOneFrame.bOneFrameEnd = true; }

int DecodeOneFrame(CPlayer* player, const uint8_t* data, uint32_t length, uint32_t format, FrameOutput* out,
                   uint32_t* framesLeft) {
  OneFrameParts& s = player->stOneFrame;
  std::lock_guard l(s.csOneFrame);
  CreateOneFrameParts(player);
  if (!s.pOneFrameDemux || !s.pOneFrameDecoder || !s.pOneFrameAudio) return 1;
  CDemux* demux = s.pOneFrameDemux.get();
  CVideoDecoder* decoder = s.pOneFrameDecoder.get();
  if (s.bOneFrameEnd.exchange(false)) {
    // The host stopped: its stream's last frame is complete, though nothing follows it.
    Demux_end(demux);
    s.bOneFrameDraining = true;
  }
  if (data && length) {
    Demux_push(demux, data, length);  // a refusal is not reported
    s.bOneFrameDraining = false;      // a new stream
  }
  // Once the ended stream's frames are all decoded, the pictures held back for reordering.
  auto drain = [&] {
    if (!s.bOneFrameDraining || QueuedFrames(demux) != 0) return;
    decoder->EndStream();
    if (!decoder->HasPicture()) s.bOneFrameDraining = false;
  };
  drain();
  const uint32_t left = OutputsLeft(s);
  if (framesLeft) *framesLeft = left;
  // A waiting output is handed over before anything else, also when nothing is queued: the
  // last frame of a stream may be the one that waits.
  if (s.bOneFramePending) {
    if (out && CopyPendingOutput(s.stOneFrameOut, out)) s.bOneFramePending = false;
    return 1;
  }
  if (left == 0) return 0;
  if (out) {
    const uint32_t fmt = format == KQ_DATATYPE_YV12 ? KQ_DATATYPE_YV12 : KQ_DATATYPE_YUY2;
    // A picture that came out before goes first; frames that yield nothing are given back
    // and passed over within this call.
    bool got = HandPicture(s, fmt, out);
    while (!got) {
      _tagFRAME* frame = Demux_get(demux);
      if (!frame) {
        drain();
        got = HandPicture(s, fmt, out);
        break;
      }
      got = DecodeFrame(player, s, frame, fmt, out);
      Demux_release(demux, frame);
    }
  }
  if (framesLeft) *framesLeft = OutputsLeft(s);
  return 1;
}

}  // namespace kq
