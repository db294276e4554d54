// Chunk streams with fixed video headers (stream type 1): "00dc" video chunks with a
// little-endian header of a sequence number and the payload length, "00db" audio chunks with
// an 8-byte header. Picture size, audio codec and frame rate are parameters of the object.
#pragma once

#include <cstdint>

#include "demux/demux.h"

namespace kq {

constexpr uint32_t kDemux15Capacity = 0x80000;
constexpr uint32_t kDemux15HeaderLen = 16;  // default and least video header length
constexpr uint32_t kDemux15MaxVideoPayload = 308224;
constexpr uint32_t kDemux15AudioHeaderLen = 8;
constexpr uint32_t kDemux15MaxAudioPayload = 2048;

class CDemux15 : public CDemux {
 public:
  CDemux15();
  void Parse() override { ParseChunks(dwHeaderLength, kDemux15AudioHeaderLen); }
  int32_t ParseAudioChunk(uint32_t offset) override;
  int32_t ParseVideoChunk(uint32_t offset) override;
  // Refused (0, nothing changed) for a header length below the fixed 16 bytes or one whose
  // chunk could never be held with the magic behind it.
  int SetParams(uint32_t audioType, uint32_t height, uint32_t width, uint32_t frameRateFlag,
                uint32_t headerLen) override;

 private:
  uint32_t dwHeaderLength = kDemux15HeaderLen;
  bool bFirstFrame = true;
  uint32_t dwFirstSeq = 0;  // taken from the first video chunk ever accepted, kept over Reset
};

}  // namespace kq
