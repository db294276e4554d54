/*
 * Wraps encoded pictures in chunks with byte-aligned little-endian headers and records the frame
 * expected from each. The picture kind is not in the header: FixedVideoPayload hides it in the
 * payload's leading length word, so that word belongs to the expected payload too. Each position
 * is taken before its chunk is appended.
 */
#include "kqmux/fixed_chunk_stream.h"

namespace kq::mux {

std::vector<uint8_t> FixedVideoPayload(std::span<const uint8_t> picture, bool key) {
  // L counts the length word itself. A picture of 1000 bytes gives 1004, whose bit 1 is clear, so
  // a key picture keeps 1004 and a predicted one moves up to 1006.
  const uint32_t L = 4 + static_cast<uint32_t>(picture.size());
  // The smallest word from L on whose bit 1 tells the picture's kind.
  uint32_t word = L;
  while (((word >> 1) & 1) != (key ? 0u : 1u)) ++word;
  std::vector<uint8_t> out;
  PutLE32(&out, word);
  out.insert(out.end(), picture.begin(), picture.end());
  return out;
}

std::vector<uint8_t> FixedVideoChunk(uint32_t seqNo, std::span<const uint8_t> payload, uint32_t headerLen,
                                     int64_t payloadLen) {
  std::vector<uint8_t> out = {'0', '0', 'd', 'c'};
  PutLE32(&out, 25);  // the word detection takes for this format's mark
  PutLE32(&out, seqNo);
  PutLE32(&out, payloadLen < 0 ? static_cast<uint32_t>(payload.size()) : static_cast<uint32_t>(payloadLen));
  // The magic and three words already fill 16 bytes; a smaller size would cut them off, and a
  // larger one adds zeros.
  out.resize(headerLen < 16 ? 16 : headerLen, 0);
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

std::vector<uint8_t> FixedAudioChunk(std::span<const uint8_t> payload, int64_t payloadLen) {
  std::vector<uint8_t> out = {'0', '0', 'd', 'b'};
  PutLE32(&out, payloadLen < 0 ? static_cast<uint32_t>(payload.size()) : static_cast<uint32_t>(payloadLen));
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

bool WriteFixedChunkStream(const FixedChunkStreamOptions& o, std::vector<uint8_t>* out,
                           std::vector<WrittenFrame>* frames, std::string* error) {
  const auto pictures = EncodeSequence(o.seq, error);
  if (pictures.empty()) return false;
  // With a flag other than 0 or 1, every timestamp is 0.
  const uint32_t msPerFrame = o.frameRateFlag == 0 ? 33 : o.frameRateFlag == 1 ? 40 : 0;
  // Raised to 16 just as FixedVideoChunk does, so the reported header length matches the written
  // one.
  const uint32_t H = o.headerLen < 16 ? 16 : o.headerLen;
  uint32_t n = 0;
  for (const auto& pic : pictures) {
    WrittenFrame v{};
    v.frameType = pic.key ? 0x2000 : 0x2001;
    v.kind = 1;
    v.subKind = 2;
    v.seqNo = o.firstSeqNo + n;
    v.timeStamp = n * msPerFrame;
    v.width = static_cast<uint16_t>(o.seq.width);
    v.height = static_cast<uint16_t>(o.seq.height);
    v.headerLen = H;
    v.payload = FixedVideoPayload(pic.data, pic.key);
    v.streamPos = out->size();
    Append(out, FixedVideoChunk(v.seqNo, v.payload, H));
    frames->push_back(std::move(v));
    if (o.audio) {
      WrittenFrame a = AlawFrame(320, 8, out->size());
      Append(out, FixedAudioChunk(a.payload));
      frames->push_back(std::move(a));
    }
    ++n;
  }
  return true;
}

}  // namespace kq::mux
