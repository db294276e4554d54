/*
 * Cuts video and audio chunks with fixed little-endian headers out of the held input and queues
 * them as frames. A length field is believed only when a chunk magic stands right behind the
 * payload, or when the chunk ends exactly where the data ends. Picture size, audio type and frame
 * rate come from SetParams and apply to frames made after the call.
 */
#include "demux/demux15.h"

#include "platform/le_bytes.h"

namespace kq {

CDemux15::CDemux15() : CDemux(kTagST15, kDemux15Capacity) { dwAudioParam = KQ_FRAME_AUDIO_ALAW; }

int CDemux15::SetParams(uint32_t audioType, uint32_t height, uint32_t width, uint32_t frameRateFlag,
                        uint32_t headerLen) {
  // The parse loop waits for H bytes at every "00dc": an H the buffer cannot hold with the
  // next magic would stall it, one below the fixed fields would read them from the payload.
  if (headerLen < kDemux15HeaderLen || static_cast<uint64_t>(headerLen) + 4 > kDemux15Capacity) return 0;
  dwAudioParam = audioType;
  dwHeightParam = height;
  dwWidthParam = width;
  dwFrameRateParam = frameRateFlag;
  dwHeaderLength = headerLen;
  return 1;
}

int32_t CDemux15::ParseVideoChunk(uint32_t offset) {
  const uint8_t* chunk = pInput.get() + offset;
  const uint64_t avail = dwValidBytes - offset;
  const uint64_t H = dwHeaderLength;
  if (avail < H) return kParseWait;
  const uint32_t seqNo = ReadLe32(chunk + 8);
  const uint64_t L = ReadLe32(chunk + 12);
  if (L > kDemux15MaxVideoPayload) return kParseInvalid;
  // The payload's first word and the magic behind the chunk are read only once present.
  const bool lastOfData = AtEndOfData() && H + L == avail;
  // A chunk still arriving is waited for only if it and the next magic fit the buffer together;
  // otherwise the wait could never end.
  if (H + L + 4 > avail && !lastOfData) return H + L + 4 <= dwCapacity ? kParseWait : kParseInvalid;
  if (L < 4 && lastOfData) return kParseInvalid;
  // The first payload word must lie from L to L + 255. The subtraction is unsigned, so a smaller
  // word wraps round and fails too: with L = 1000, 1000 and 1255 pass, while 999 gives 0xFFFFFFFF.
  if (ReadLe32(chunk + H) - static_cast<uint32_t>(L) > 255) return kParseInvalid;
  if (!lastOfData && !IsChunkMagic(chunk + H + L)) return kParseInvalid;

  if (bFirstFrame) {
    dwFirstSeq = seqNo;
    bFirstFrame = false;
  }
  // Time stamps count from the first accepted chunk: number 110 after a first 100 at 40 ms gives
  // 400. Other flags give 0 ms, so the stamps stay 0.
  const uint32_t msPerFrame = dwFrameRateParam == 0 ? 33 : dwFrameRateParam == 1 ? 40 : 0;
  return EmitFrame(static_cast<int32_t>(H + L), [&](CKQFrame& f) {
    f.dwFrameNo = seqNo;
    f.wFrameType = (chunk[H] & 0x02) ? KQ_FRAME_PREDICTED : KQ_FRAME_KEY;
    f.byStreamKind = 1;
    f.bySubKind = 2;
    f.wWidth = static_cast<uint16_t>(dwWidthParam);
    f.wHeight = static_cast<uint16_t>(dwHeightParam);
    f.dwTimeStamp = (seqNo - dwFirstSeq) * msPerFrame;
    f.dwHeaderLen = static_cast<uint32_t>(H);
    f.dwPayloadLen = static_cast<uint32_t>(L);
    f.SetBuffers(chunk, static_cast<uint32_t>(H), chunk + H, static_cast<uint32_t>(L));
  });
}

int32_t CDemux15::ParseAudioChunk(uint32_t offset) {
  const uint8_t* chunk = pInput.get() + offset;
  const uint64_t avail = dwValidBytes - offset;
  if (avail < kDemux15AudioHeaderLen) return kParseWait;
  uint64_t L = ReadLe32(chunk + 4);
  // After the cut to 2048 the next magic is looked for 2056 bytes into the chunk.
  if (L > kDemux15MaxAudioPayload) L = kDemux15MaxAudioPayload;
  const uint64_t total = kDemux15AudioHeaderLen + L;
  const bool lastOfData = AtEndOfData() && total == avail;
  if (total + 4 > avail && !lastOfData) return kParseWait;
  if (!lastOfData && !IsChunkMagic(chunk + total)) return kParseInvalid;

  return EmitFrame(static_cast<int32_t>(total), [&](CKQFrame& f) {
    f.wFrameType = static_cast<uint16_t>(dwAudioParam);
    f.byStreamKind = static_cast<uint8_t>(dwAudioParam);
    f.dwHeaderLen = kDemux15AudioHeaderLen;
    f.dwPayloadLen = static_cast<uint32_t>(L);
    f.SetBuffers(chunk, kDemux15AudioHeaderLen, chunk + kDemux15AudioHeaderLen, static_cast<uint32_t>(L));
  });
}

}  // namespace kq
