#pragma once
// Chunk streams with bit-packed video headers (stream types 6 and 7): "00dc" video chunks
// carrying one H.264 picture each, "00db" audio chunks, optionally behind the 64-byte
// stream header.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace kq::mux {

struct ChunkDate {
  uint16_t year = 2024, month = 5, dayOfWeek = 3, day = 15, hour = 12, minute = 30, second = 0, ms = 0;
};

// One on-screen text record, in the header's field units (see the widths beside each).
struct ChunkTextRecord {
  uint8_t color[6] = {255, 255, 255, 0, 0, 0};
  uint8_t mode = 1, attr = 0;    // 4 bits each
  uint16_t posXField = 4;        // 10 bits, x 4 pixels
  uint16_t posY = 16;            // 10 bits
  uint16_t extentXField = 0;     // 8 bits, x 8 pixels
  uint16_t extentY = 16;         // 10 bits
  uint16_t charWidthField = 2;   // 5 bits, x 4 pixels, never 0
  uint16_t charHeightField = 4;  // 5 bits, x 4 pixels
  std::vector<uint16_t> codes;   // extentX / charWidth of them are written
  std::string text;              // up to 65535 bytes
};

struct VideoChunkFields {
  uint8_t kind = 3, subKind = 1;  // 2 bits each
  uint8_t frameKind = 0;          // 4 bits: 0 key, 1 predicted, 2 third kind
  uint8_t extFlag = 0;            // 2 bits; the two words follow when non-zero
  uint32_t ext1 = 0, ext2 = 0;
  ChunkDate date;
  uint32_t relTime = 0, seqNo = 0;
  uint32_t widthField = 22, heightField = 18;  // pixels / 16, 8 bits each
  uint8_t textFlag = 0;                        // 2 bits; records follow when non-zero
  std::vector<ChunkTextRecord> records;
  int32_t headerLen = -1;   // the H to write; -1: the header's own length
  int64_t payloadLen = -1;  // the L to write; -1: the payload's size
};

// A video chunk: header, then the payload.
std::vector<uint8_t> VideoChunk(const VideoChunkFields& f, std::span<const uint8_t> payload);
// An audio chunk: magic, kind and codec, timestamp, length, payload.
std::vector<uint8_t> AudioChunk(uint8_t kind, uint8_t codec, uint32_t timeStamp, std::span<const uint8_t> payload);
// The 64-byte stream header of type 6 ("KQTRIPCA") or 7 ("KQTRDLTW").
std::vector<uint8_t> ChunkStreamHeader(uint32_t streamType);

struct ChunkStreamOptions {
  uint32_t streamType = 6;  // 6 or 7
  bool streamHeader = true;
  int width = 352, height = 288;
  int fps = 25, gop = 25, bframes = 0;
  bool bpyramid = false;             // B-frames as references too (needs bframes of 2 or more)
  int bitrateKbps = 0;               // 0: constant quality
  std::string preset = "ultrafast";  // the encoder's; slower ones compress as cameras do
  int frames = 50;                   // pictures to write
  bool audio = false;                // one A-law chunk per picture's time
  std::string text;                  // on-screen text carried by every key frame; empty: none
  ChunkDate start;
  uint32_t firstSeqNo = 0;
  int gapEvery = 0;  // n > 0: every n-th chunk is followed by a 4-byte gap
  // Pictures made key frames beside those of the GOP (the GOP counts on from each), so
  // key frames need not stand at equal distances.
  std::vector<int> keyFrames;
};

// What a demultiplexer should split out of the written stream, in stream order.
struct WrittenFrame {
  uint16_t frameType;
  uint8_t kind, subKind;
  uint32_t seqNo, timeStamp;
  uint16_t width, height;  // as the module reports them
  uint16_t stTime[8];      // year, month, day of week, day, hour, minute, second, ms
  uint16_t osdCount;
  uint16_t osdType;  // the text flag of a chunk stream's video header
  uint32_t headerLen;
  std::vector<uint8_t> payload;  // the encoder's packet or the audio bytes
  uint64_t streamPos;            // offset of the chunk in the written bytes
};

// Encodes and writes a whole stream; false with *error set when the encoder refuses.
bool WriteChunkStream(const ChunkStreamOptions& o, std::vector<uint8_t>* out, std::vector<WrittenFrame>* frames,
                      std::string* error);

}  // namespace kq::mux
