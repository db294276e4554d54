/*
 * Shared pieces for the format writers: little-endian output, the encoded test pictures and silent
 * sound with its expected frame.
 */
#include "kqmux/write_helpers.h"

namespace kq::mux {

void PutLE32(std::vector<uint8_t>* out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out->push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void PutLE16(std::vector<uint8_t>* out, uint16_t v) {
  out->push_back(static_cast<uint8_t>(v));
  out->push_back(static_cast<uint8_t>(v >> 8));
}

void Append(std::vector<uint8_t>* out, const std::vector<uint8_t>& bytes) {
  out->insert(out->end(), bytes.begin(), bytes.end());
}

// Only size, rate, key frame distance and count are passed on; other encoder options keep their
// defaults. Callers recognise failure by the empty result, as error may be null.
std::vector<tools::EncodedPacket> EncodeSequence(const SequenceOptions& o, std::string* error) {
  tools::H264EncoderOptions eo;
  eo.width = o.width;
  eo.height = o.height;
  eo.fps = o.fps;
  eo.gop = o.gop;
  auto pictures = tools::EncodeTestSequence(eo, o.frames);
  if (pictures.empty() && error) *error = "the H.264 encoder could not be opened";
  return pictures;
}

// 0xD5 is the A-law code for the zero level, so any run of it is silence.
std::vector<uint8_t> AlawSilence(size_t bytes) { return std::vector<uint8_t>(bytes, 0xD5); }

WrittenFrame AlawFrame(size_t bytes, uint32_t headerLen, uint64_t streamPos) {
  WrittenFrame a{};
  a.frameType = 0x1000;
  a.headerLen = headerLen;
  a.payload = AlawSilence(bytes);
  a.streamPos = streamPos;
  return a;
}

}  // namespace kq::mux
