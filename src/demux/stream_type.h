// Recognition of a recording or live stream from its first bytes.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>

#include "kqframe.h"

namespace kq {

// Stream type codes: each selects a demultiplexer class (Demux_create). Recognition yields
// only 6, 7 and 8; the others are reached by a caller that names them to the factory.
enum StreamType : uint32_t {
  kStreamFixedChunks = 1,      // chunks with fixed video headers (CDemux15)
  kStreamChunks = 2,           // chunks with bit-packed video headers (CDemux18)
  kStreamSegmentedChunks = 3,  // those chunks each followed by a 4-byte word (CDemux18New)
  kStreamOffsetBlocks = 4,     // offset-table blocks (CDemux8300)
  kStreamKqmsPackets = 5,      // KQMS packets (CDemux5KP)
  kStreamChunksIpca = 6,       // CDemux18: stream header "KQTRIPCA", or chunks of kind 3, sub-kind 1
  kStreamChunksDltw = 7,       // CDemux18: stream header "KQTRDLTW", or chunks of kind 3, sub-kind 0
  kStreamPackets = 8,          // packets opened by 0xFF620068 (CDemuxExtend)
};

constexpr uint32_t kStreamHeaderLen = 64;

// What recognition found, owned by the data source that asked.
struct StreamInfo {
  uint32_t dwStreamType = kStreamChunksIpca;   // selects the demultiplexer class
  uint32_t dwAudioType = KQ_FRAME_AUDIO_ALAW;  // audio codec id
  uint32_t dwHeaderLen = 0;                    // 64 when the stream opens with a stream header
  // Copy of the stream header: always kStreamHeaderLen bytes, the ones the data did not hold
  // zero, so a reader by dwHeaderLen never leaves the copy.
  std::unique_ptr<uint8_t[]> pHeader;
};

// Recorder files of other formats that open with these texts are not ours to play.
inline constexpr std::string_view kRefusedRecorderMagics[] = {"KQTR5KP ", "KQTR5200P", "KQTRDLWH", "KALDODLW",
                                                              "KQTR8300", "KQTRDLW ",  "OKWB"};

// The refused recorder format's magic the data begins with, empty when none. Hosts use it
// too, to tell a user why a file does not open.
inline std::string_view RefusedRecorderMagic(const uint8_t* data, uint64_t length) {
  for (std::string_view magic : kRefusedRecorderMagics)
    if (length >= magic.size() && std::memcmp(data, magic.data(), magic.size()) == 0) return magic;
  return {};
}

// 1 when the data is a stream this module plays (info filled), 0 when it is unrecognised or
// one of the refused recorder formats (info untouched). Only reads the bytes given.
int DetectStreamType(const uint8_t* data, uint32_t length, StreamInfo* info);

}  // namespace kq
