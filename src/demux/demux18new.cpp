#include "demux/demux18new.h"

namespace kq {

namespace {
// Fixed fields of a bit-packed header: 210 bits, 64 more with the extension words.
uint64_t FixedHeaderBits(const VideoChunkHeader& h) { return 210 + (h.dwExtFlag ? 64 : 0); }
}  // namespace

CDemux18New::CDemux18New() : CBitPackedChunks(kTagSTNW, kDemux18NewCapacity) {}

int64_t CDemux18New::Taken(const uint8_t* chunk, uint64_t end, uint64_t avail) const {
  const uint64_t withWord = end + kSegmentWordLen;
  if (withWord + 4 <= avail) return IsChunkMagic(chunk + withWord) ? static_cast<int64_t>(withWord) : 0;
  // The last chunk of the data ends there, with its word or without.
  if (AtEndOfData() && (avail == end || avail == withWord)) return static_cast<int64_t>(avail);
  return -1;
}

int32_t CDemux18New::ParseVideoChunk(uint32_t offset) {
  const uint8_t* chunk = pInput.get() + offset;
  const uint64_t avail = dwValidBytes - offset;
  if (const int32_t r = ReadVideoHeader(offset)) return r;
  const uint32_t H = stVideo.dwHeaderLen;
  // A header shorter than its own fields would place the payload inside them.
  if (uint64_t{H} * 8 < FixedHeaderBits(stVideo)) return kParseInvalid;
  // Every (kind, sub-kind) pair is taken here.
  const uint64_t end = uint64_t{H} + stVideo.dwPayloadLen;
  const int64_t taken = Taken(chunk, end, avail);
  if (taken < 0) return AtEndOfData() || end + kSegmentWordLen + 4 <= dwCapacity ? kParseWait : kParseInvalid;
  if (taken == 0) return kParseInvalid;
  // The picture size is reported as the header gives it.
  return QueueVideoChunk(chunk, static_cast<int32_t>(taken), false);
}

int32_t CDemux18New::ParseAudioChunk(uint32_t offset) {
  const uint8_t* chunk = pInput.get() + offset;
  const uint64_t avail = dwValidBytes - offset;
  if (avail < kAudioChunkHeaderLen) return kParseWait;
  AudioChunkHeader h{};
  ParseAudioHeader(&h, chunk);
  if (h.dwPayloadLen > kMaxAudioPayload) h.dwPayloadLen = kMaxAudioPayload;
  const uint64_t end = kAudioChunkHeaderLen + static_cast<uint64_t>(h.dwPayloadLen);
  const int64_t taken = Taken(chunk, end, avail);
  if (taken < 0) return kParseWait;
  if (taken == 0) return kParseInvalid;
  h.dwTimeStamp = 0;  // this format's audio chunks carry no usable time
  return QueueAudioChunk(chunk, h, static_cast<int32_t>(taken));
}

}  // namespace kq
