// Chunk streams with bit-packed video headers (stream types 2, 6 and 7): "00dc" video chunks
// with date, times, sequence number, picture size and on-screen text records ahead of one
// H.264 picture, and "00db" audio chunks with a 12-byte header.
#pragma once

#include <cstdint>

#include "demux/demux.h"

namespace kq {

struct VideoChunkHeader {
  uint32_t dwKind, dwSubKind, dwFrameKind, dwExtFlag, dwExtData1, dwExtData2;
  // year, month, day, hour, minute, second, milliseconds, day of week
  uint16_t wDate[8];
  uint32_t dwRelTime, dwSeqNo, dwWidth, dwHeight, dwTextFlag, dwRecordCount;
  OsdRecord* pRecords;  // kOsdSlots slots
  uint32_t dwPayloadLen, dwHeaderLen;
};

struct AudioChunkHeader {
  uint32_t dwKind, dwCodec, dwTimeStamp, dwPayloadLen, dwHeaderLen;
};

// Results of ParseExtendedVideoHeader.
enum : int {
  kHeaderValid = 0,
  kHeaderBadField = 1,  // magic, width or height
  kHeaderNoData = 2,    // no record or no data
  kHeaderBadText = 3,   // record count, record position, character width
  kHeaderTooLong = 4,   // H beyond the bytes given
  kHeaderShort = 5,     // the fields run past the bytes present: wait or skip
};

// Parses the header of the video chunk at `chunk`: `headerLen` is its H, `avail` the bytes
// present from the chunk on (the reader never goes past them).
int ParseExtendedVideoHeader(const uint8_t* chunk, uint32_t headerLen, uint64_t avail, VideoChunkHeader* out);

// The (kind, codec) pair of an audio chunk as a frame type; 0 without a mapping.
uint16_t AudioFrameType(uint32_t kind, uint32_t codec);

// Reads the header of the video chunk at `chunk`, with `avail` bytes present and `capacity`
// the input buffer's size, into `out` (records into `slots`): 0 when it is valid, otherwise
// the parse result (kParseWait while more bytes could complete it, else kParseInvalid).
int32_t ReadVideoChunkHeader(const uint8_t* chunk, uint64_t avail, uint32_t capacity, OsdRecord* slots,
                             VideoChunkHeader* out);
// The audio chunk header from its bytes 4 to 11 (all 12 must be present).
void ReadAudioChunkHeader(const uint8_t* chunk, AudioChunkHeader* out);
// The record fields a parsed header gives a frame (the picture size as the header has it,
// the payload length as read), shared by the chunk formats with bit-packed headers.
void FillVideoFrame(const VideoChunkHeader& h, CKQFrame* frame);
void FillAudioFrame(const AudioChunkHeader& h, CKQFrame* frame);

constexpr uint32_t kDemux18Capacity = 0x100000;
constexpr uint32_t kAudioChunkHeaderLen = 12;
constexpr uint32_t kMaxAudioPayload = 1024;

// What the two formats of bit-packed chunks share: the header readers and the frames they
// make of a chunk.
class CBitPackedChunks : public CDemux {
 public:
  int ParseAudioHeader(void* out, const uint8_t* chunk) override;
  void Parse() override { ParseChunks(kMinVideoBytes, kAudioChunkHeaderLen); }

 protected:
  using CDemux::CDemux;
  static constexpr uint32_t kMinVideoBytes = 32;

  // Reads the header of the video chunk at `offset` into stVideo: 0 when it is valid, else
  // the parse result.
  int32_t ReadVideoHeader(uint32_t offset);
  // Queues the frame of the video chunk at `chunk` whose header stVideo holds, taking
  // `taken` bytes; a key frame latches its text records for the frames up to the next one.
  // `report1072As1080`: a 1920 x 1072 picture is reported as 1920 x 1080.
  int32_t QueueVideoChunk(const uint8_t* chunk, int32_t taken, bool report1072As1080);
  // Queues the frame of the audio chunk at `chunk` with header `h`, taking `taken` bytes.
  int32_t QueueAudioChunk(const uint8_t* chunk, const AudioChunkHeader& h, int32_t taken);

  VideoChunkHeader stVideo{};
};

class CDemux18 : public CBitPackedChunks {
 public:
  CDemux18();
  ~CDemux18() override;
  int32_t ParseAudioChunk(uint32_t offset) override;
  int32_t ParseVideoChunk(uint32_t offset) override;

 private:
  // The gap behind a chunk that ends at `end` bytes after `chunk`: 0 or 4, or -1 when no
  // magic stands there. At the end of the data a chunk ending exactly there has gap 0, and
  // one followed by exactly 4 more bytes has gap 4.
  int Gap(const uint8_t* chunk, uint64_t end, uint64_t avail) const;
};

}  // namespace kq
