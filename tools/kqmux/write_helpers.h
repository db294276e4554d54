#pragma once
// Pieces the writer's formats share: the encoded picture sequence, little-endian words, and
// the sound of written streams.
#include <cstdint>
#include <string>
#include <vector>

#include "encoder/h264_encoder.h"
#include "kqmux/chunk_stream.h"

namespace kq::mux {

// The pictures a written stream carries: the encoder's test sequence.
struct SequenceOptions {
  int width = 352, height = 288, fps = 25, gop = 25;
  int frames = 50;
};

// Encodes the sequence; empty with *error set when the encoder cannot be opened.
std::vector<tools::EncodedPacket> EncodeSequence(const SequenceOptions& o, std::string* error);

void PutLE32(std::vector<uint8_t>* out, uint32_t v);
void PutLE16(std::vector<uint8_t>* out, uint16_t v);
void Append(std::vector<uint8_t>* out, const std::vector<uint8_t>& bytes);

// A-law silence for the audio of written streams (the demultiplexers do not decode it).
std::vector<uint8_t> AlawSilence(size_t bytes);
// An A-law audio frame of silence as a reader reports it (type 0x1000).
WrittenFrame AlawFrame(size_t bytes, uint32_t headerLen, uint64_t streamPos);

}  // namespace kq::mux
