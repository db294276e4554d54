// Recognition of a recording or live stream from its first bytes.
#pragma once

#include <cstdint>
#include <memory>

namespace kq {

constexpr uint32_t kStreamHeaderLen = 64;

// What recognition found, owned by the data source that asked.
struct StreamInfo {
  uint32_t dwStreamType = 6;     // selects the demultiplexer class
  uint32_t dwAudioType = 0x1000;  // audio codec id
  uint32_t dwHeaderLen = 0;       // 64 when the stream opens with a stream header
  // Copy of the stream header: always kStreamHeaderLen bytes, the ones the data did not hold
  // zero, so a reader by dwHeaderLen never leaves the copy.
  std::unique_ptr<uint8_t[]> pHeader;
};

// 1 when the data is a stream this module plays (info filled), 0 when it is unrecognised or
// one of the refused recorder formats (info untouched). Only reads the bytes given.
int DetectStreamType(const uint8_t* data, uint32_t length, StreamInfo* info);

}  // namespace kq
