#pragma once
// What a demultiplexer should split out of a stream written by the formats below, in order.
#include <cstdint>
#include <string>
#include <vector>

#include "encoder/h264_encoder.h"

namespace kq::mux {

// The pictures a written stream carries: the encoder's test sequence.
struct SequenceOptions {
  int width = 352, height = 288, fps = 25, gop = 25;
  int frames = 50;
};

// Encodes the sequence; empty with *error set when the encoder cannot be opened.
std::vector<tools::EncodedPacket> EncodeSequence(const SequenceOptions& o, std::string* error);

struct MuxedFrame {
  uint16_t frameType = 0;
  uint32_t frameNo = 0;
  uint32_t timeStamp = 0;
  uint16_t width = 0, height = 0;
  uint16_t stTime[8] = {};         // year, month, day of week, day, hour, minute, second, ms
  uint32_t headerLen = 0;
  std::vector<uint8_t> payload;
  uint64_t streamPos = 0;          // as the demultiplexer stamps it
  std::vector<std::string> texts;  // on-screen text lines, in slot order
};

void PutLE32(std::vector<uint8_t>* out, uint32_t v);
void PutLE16(std::vector<uint8_t>* out, uint16_t v);
void Append(std::vector<uint8_t>* out, const std::vector<uint8_t>& bytes);

// A-law silence for the audio of written streams (the demultiplexers do not decode it).
std::vector<uint8_t> AlawSilence(size_t bytes);
// An A-law audio frame of silence as a reader reports it (type 0x1000).
MuxedFrame AlawFrame(size_t bytes, uint32_t headerLen, uint64_t streamPos);

}  // namespace kq::mux
