#pragma once
// KQMS packet streams (stream type 5): "KQMS", a word of header length (9 bits), payload
// length (19 bits) and stream (4 bits: bit 0 set for video, else the audio codec value),
// for video three words (picture word, seconds since 1970, sequence number) and extension
// records, then the payload.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "kqmux/write_helpers.h"

namespace kq::mux {

struct KqmsRecord {
  uint32_t type = 0;  // 0 text line, 1 time line (4 bits)
  bool active = true;
  bool attr = false;
  bool weekday = false;             // time lines: the reader appends the weekday name
  uint32_t xField = 1, yField = 1;  // position / 16, 7 bits each
  std::string text;                 // a time line without text shows the packet's time
  int32_t length = -1;              // the length field to write; -1: 4 + the text's size
};

struct KqmsVideoFields {
  uint32_t frameKind = 1;                      // 1 key, anything else predicted (2 bits)
  uint32_t widthField = 22, heightField = 18;  // pixels / 16, 7 bits each
  uint32_t centis = 0;                         // 7 bits
  uint32_t seconds = 1300000000;
  uint32_t seqNo = 0;
  std::vector<KqmsRecord> records;
  int32_t headerLen = -1;   // the H to write; -1: the header's own length
  int64_t payloadLen = -1;  // the L to write; -1: the payload's size
};

std::vector<uint8_t> KqmsVideoPacket(const KqmsVideoFields& f, std::span<const uint8_t> payload);
// An audio packet: stream value (even: 0 G.722, 6 8-bit PCM, 8 A-law, 10 G.726) and payload.
std::vector<uint8_t> KqmsAudioPacket(uint32_t stream, std::span<const uint8_t> payload, int32_t headerLen = 8);

struct KqmsStreamOptions {
  SequenceOptions seq;
  uint32_t startSeconds = 1300000000;
  uint32_t firstSeqNo = 0;
  bool audio = false;     // one 320-byte A-law packet behind every picture
  std::string text;       // a text line on every key frame; empty: none
  bool timeLine = false;  // a time line with the weekday on every key frame
};

// The last packet is followed by a bare sync word, so a reader releases it too.
bool WriteKqmsStream(const KqmsStreamOptions& o, std::vector<uint8_t>* out, std::vector<WrittenFrame>* frames,
                     std::string* error);

}  // namespace kq::mux
