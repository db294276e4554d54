#pragma once
// Packet streams (stream type 8): packets opened by the sync word 0xFF620068 with a 24-bit
// checksum, video packets carrying one H.264 picture and, on key frames, text and time
// records; audio packets; optionally behind the 64-byte "KQTRIPCH" stream header.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "kqmux/chunk_stream.h"  // WrittenFrame

namespace kq::mux {

// Record types as the reader knows them; any other type is passed over by it.
constexpr uint8_t kPacketRecordText = 0;
constexpr uint8_t kPacketRecordTime = 1;

struct PacketRecord {
  uint8_t type = kPacketRecordText;  // 5 bits
  uint16_t x = 16, y = 16;
  std::string text;        // type 0 (and any other type): the record's body, up to 2031 bytes
  uint8_t timeFormat = 0;  // type 1: the time format code
};

struct VideoPacketFields {
  uint8_t kind = 1;  // 1 key, 2 predicted, 3 third video kind
  uint32_t seqNo = 0, relTime = 0;
  int64_t recTime = 0;                 // seconds since 1970-01-01 UTC
  uint16_t ms = 0;                     // 10 bits
  uint32_t width = 352, height = 288;  // multiples of 4
  std::vector<PacketRecord> records;
  uint8_t recordOffset = 24;  // first record at 16 + this; at least 24, behind the video fields
  uint8_t sampleCount = 16;   // N: payload bytes at each end taken into the checksum
};

// A video packet: 40-byte header, records, payload, with its checksum.
std::vector<uint8_t> VideoPacket(const VideoPacketFields& f, std::span<const uint8_t> payload);
// An audio packet: 16-byte header and payload; codec 0 PCM, 1 A-law, 2 G.722, 3 G.726.
std::vector<uint8_t> AudioPacket(uint8_t codec, std::span<const uint8_t> payload, uint8_t sampleCount = 16);
// Writes the checksum the packet's header and payload call for; false (nothing written)
// unless the 16 fixed bytes and the H + L bytes the header states lie within `size`.
bool SealPacket(uint8_t* packet, size_t size);
// The 64-byte stream header "KQTRIPCH".
std::vector<uint8_t> PacketStreamHeader();

struct PacketStreamOptions {
  bool streamHeader = true;
  int width = 352, height = 288;
  int fps = 25, gop = 25;
  int frames = 50;                 // pictures to write
  bool audio = false;              // one audio packet per picture's time: an A-law tone
  uint8_t audioCodec = 1;          // the codec field written (the bytes stay A-law)
  std::string text;                // a text line carried by every key frame; empty: none
  int timeFormat = 0;              // the time line's format on every key frame; -1: none
  int64_t startTime = 1300000000;  // recording time of the first picture
  uint32_t firstSeqNo = 0;
  int gapEvery = 0;  // n > 0: every n-th packet is followed by a 4-byte gap
};

// Encodes and writes a whole stream; false with *error set when the options or the encoder
// refuse. Video frames list the text lines they carry (osdCount) once a key frame has sent
// them; their stTime comes from the C library's UTC calendar.
bool WritePacketStream(const PacketStreamOptions& o, std::vector<uint8_t>* out, std::vector<WrittenFrame>* frames,
                       std::string* error);

}  // namespace kq::mux
