// Decoding one frame for the caller (KQ_PLAY_DecodeOneFrame): the host pushes bytes of a
// stream and takes back one picture or sound block per call, decoded on its own thread by
// parts of the player that its play threads never touch.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "audio/audio_codec.h"
#include "demux/demux.h"
#include "kqframe.h"
#include "kqplay.h"

namespace kq {

class CPlayer;
class CVideoDecoder;

// The player's parts for decoding one frame at a time. All of it is guarded by csOneFrame,
// which the calls hold for their whole run; no host callback runs under it.
struct OneFrameParts {
  std::mutex csOneFrame;
  DemuxPtr pOneFrameDemux;
  AudioCodecPtr pOneFrameAudio;
  // The codec id pOneFrameAudio decodes. The play threads follow their own codec with the
  // player's dwAudioType: one id for both would leave one of them decoding with the codec
  // of the other's stream.
  std::atomic<uint32_t> dwOneFrameAudioType{0};
  std::unique_ptr<CVideoDecoder> pOneFrameDecoder;
  // An output the caller's buffer could not take, with its buffer of dwOneFrameBufSize bytes.
  FrameOutput stOneFrameOut{};
  std::unique_ptr<uint8_t[]> pOneFrameBuf;
  uint32_t dwOneFrameBufSize = 0;
  bool bOneFramePending = false;
  // The YUY2 picture that becomes the YV12 output, qwOneFrameYv12Size bytes: as large as the
  // largest picture announced so far needs, not more (most streams are far smaller than the
  // largest picture, and a buffer of that size would cost each port megabytes it never uses).
  std::unique_ptr<uint8_t[]> pOneFrameYv12;
  uint64_t qwOneFrameYv12Size = 0;
  // Set by Stop: the host's stream has ended. The next call releases the last frame the
  // demultiplexer still waits on, and once the queue is empty the decoder's stream ends too,
  // so that the pictures it held back for reordering come out, one a call.
  std::atomic<bool> bOneFrameEnd{false};
  bool bOneFrameDraining = false;

  OneFrameParts();
  ~OneFrameParts();
  OneFrameParts(const OneFrameParts&) = delete;
  OneFrameParts& operator=(const OneFrameParts&) = delete;
};

// Pushes `length` bytes at `data` (none for null data or length 0), then hands over the
// output that waits, or decodes queued frames until one yields an output for `out`: a picture
// in `format` (KQ_DATATYPE_YV12, any other taken as KQ_DATATYPE_YUY2) or 16-bit PCM. Pictures
// come in presentation order, each with its own frame's time stamp and size (a stream with
// B-frames brings them later than their frames). An output that `out` cannot take waits for
// a later call and `out->dwSize` says the bytes it needs. *framesLeft (not written when null)
// receives the frames still queued, with the pictures that wait in the decoder to be handed
// over. 0 when nothing is queued and nothing waits, else 1.
int DecodeOneFrame(CPlayer* player, const uint8_t* data, uint32_t length, uint32_t format, FrameOutput* out,
                   uint32_t* framesLeft);

// The host has stopped (KQ_PLAY_Stop): the stream it handed over so far has ended.
void EndOneFrameStream(CPlayer* player);

// Creates, each only when missing, the audio codec, the demultiplexer for the player's
// stream type and the decoder holder. The caller holds csOneFrame.
void CreateOneFrameParts(CPlayer* player);

// The bytes the output of a frame needs in a format (KQ_DATATYPE_YV12, or any other for
// YUY2); 0 for a frame that is neither video nor sound.
uint64_t GetOutputSize(const _tagFRAME& frame, uint32_t format);

// Hands a waiting output to the caller's record: its bytes and the fields of its kind (the
// others, and the caller's pBuffer, stay). The bytes copied, or 0 with host->dwSize set to
// the bytes needed when the caller's buffer is missing or too small.
uint32_t CopyPendingOutput(const FrameOutput& pending, FrameOutput* host);

}  // namespace kq
