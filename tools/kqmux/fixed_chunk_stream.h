#pragma once
// Chunk streams with fixed video headers (stream type 1): "00dc", a word that is not read,
// the sequence number, the payload length L, the rest of a longer header, then the payload,
// whose first word is a length between L and L + 255 whose bit 1 marks a predicted picture.
// "00db" audio chunks: magic, length, payload. No stream header.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "kqmux/write_helpers.h"

namespace kq::mux {

// The payload for one picture: its length word, then the picture.
std::vector<uint8_t> FixedVideoPayload(std::span<const uint8_t> picture, bool key);
// A video chunk around a payload (as FixedVideoPayload makes it, or any bytes for tests);
// `payloadLen` < 0 writes the payload's size as L.
std::vector<uint8_t> FixedVideoChunk(uint32_t seqNo, std::span<const uint8_t> payload, uint32_t headerLen = 16,
                                     int64_t payloadLen = -1);
std::vector<uint8_t> FixedAudioChunk(std::span<const uint8_t> payload, int64_t payloadLen = -1);

struct FixedChunkStreamOptions {
  SequenceOptions seq;
  uint32_t headerLen = 16;
  uint32_t firstSeqNo = 100;
  bool audio = false;          // one 320-byte A-law chunk behind every picture
  uint32_t frameRateFlag = 0;  // the reader's: 0 for 33 ms per picture, 1 for 40 ms
};

// The stream carries no picture size: `frames` give the sequence's, for a reader whose
// parameters are set to it.
bool WriteFixedChunkStream(const FixedChunkStreamOptions& o, std::vector<uint8_t>* out,
                           std::vector<WrittenFrame>* frames, std::string* error);

}  // namespace kq::mux
