// Packet streams (stream type 8): packets opened by the sync word 0xFF620068, each with its
// own header length, a 24-bit checksum over the header extension and both ends of the
// payload, and in video packets extension records with text lines and a time line.
#pragma once

#include <cstdint>

#include "demux/demux.h"

namespace kq {

constexpr uint32_t kPacketSync = 0xFF620068u;   // bytes 68 00 62 FF
constexpr uint32_t kPacketFixedLen = 16;        // sync to payload length, the least H
constexpr uint32_t kVideoPacketFieldsEnd = 40;  // the video fields run to offset 40
constexpr uint32_t kPacketRecordFixedLen = 16;  // the least record length
constexpr uint32_t kDemuxExtendCapacity = 0x100000;

// Fields of the 16 bytes every packet starts with (little-endian).
struct PacketHeader {
  uint32_t dwSync;
  uint32_t dwHeaderLen;  // H
  uint32_t dwKind;       // 0 audio, 1 key, 2 predicted, 3 third video kind
  uint32_t dwCodec;      // audio packets
  uint32_t dwRecordCount;
  uint32_t dwSampleCount;  // N
  uint32_t dwChecksum;
  uint32_t dwPayloadLen;  // L
};
// Reads the fixed part; the caller guarantees kPacketFixedLen bytes.
PacketHeader ReadPacketHeader(const uint8_t* packet);

// 1 when the packet at `packet` is complete within `remaining` bytes and its header and
// checksum are valid; never reads more than `remaining` bytes.
int CheckPacketHeader(const uint8_t* packet, uint64_t remaining);
// The checksum a packet must carry: the low 23 bits of the sum of the header bytes from 16
// to H - 1 and, when 2 x N <= L, of the first and last N payload bytes, with bit 23 set.
// Reads the header's H bytes and the L bytes at `payload`.
uint32_t PacketChecksum(const uint8_t* packet, const uint8_t* payload, uint32_t payloadLen);
// The frame type of an audio packet's codec field; 0 without a mapping.
uint16_t PacketAudioFrameType(uint32_t codec);

class CDemuxExtend : public CDemux {
 public:
  CDemuxExtend();
  ~CDemuxExtend() override;
  void Parse() override;
  int32_t ParseAudioChunk(uint32_t offset) override;
  int32_t ParseVideoChunk(uint32_t offset) override;

 private:
  // Fills the slots from a checked video packet's records; a packet without records leaves
  // them as the last packet with records set them.
  void ParseExtensionRecords(const uint8_t* packet);
  // Writes this packet's own time into the time line carried over from an earlier packet.
  void RefreshTimeText(const uint8_t* packet);
  // Checks the packet at `offset` within the valid bytes (4 for an invalid one, else 0).
  int32_t CheckAt(uint32_t offset) const;

  uint32_t dwOsdSlotCount = 0;
  int32_t nTimeSlot = -1;
  uint8_t byTimeFormat = 0;
};

}  // namespace kq
