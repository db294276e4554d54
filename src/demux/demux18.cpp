/*
 * Turns bit-packed "00dc" and "00db" chunks in the input buffer into queued frames. For video, the
 * header is decoded into stVideo and the shared text slots, the chunk's end is confirmed by the
 * magic behind it, and the frame is filled from stVideo, so these steps must run in that order.
 * Audio takes the same path with a local 12-byte header and no text. A parser answers with the
 * bytes taken, with kParseWait to keep the bytes for more input, or with kParseInvalid to step
 * four bytes on and search for the next magic.
 */
#include "demux/demux18.h"

#include <cstring>

#include "demux/bit_reader.h"

namespace kq {

namespace {

constexpr uint32_t kMaxRecords = 8;
constexpr uint32_t kMaxCodes = sizeof(OsdRecord::wCodes) / sizeof(uint16_t);
constexpr uint32_t kMaxText = sizeof(OsdRecord::byText);
constexpr uint32_t kMinWidthField = 11;   // 176 pixels
constexpr uint32_t kMaxHeightField = 80;  // 1280 lines

uint32_t Be32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 |
         p[3];
}

// Reads the fields into `r`, in table order; false when the bits ran out.
struct Fields {
  // A failed read is remembered: from then on Get reads nothing and returns 0. A caller can
  // therefore read a run of fields and test `ok` once, but must do so before trusting a zero.
  BitReader& br;
  bool ok = true;
  uint32_t Get(uint32_t n) {
    uint32_t v = 0;
    if (ok && !br.Read(n, &v)) ok = false;
    return ok ? v : 0;
  }
};

// One on-screen text record, up to the header's last bit (endBits); kHeaderValid, or why not.
int ReadOsdRecord(Fields& f, uint64_t endBits, OsdRecord& r) {
  for (uint8_t& c : r.byColor) c = static_cast<uint8_t>(f.Get(8));
  r.byTextMode = static_cast<uint8_t>(f.Get(4));
  r.byTextAttr = static_cast<uint8_t>(f.Get(4));
  r.wPosX = static_cast<uint16_t>(f.Get(10) * 4);
  r.wPosY = static_cast<uint16_t>(f.Get(10));
  r.wExtentX = static_cast<uint16_t>(f.Get(8) * 8);
  r.wExtentY = static_cast<uint16_t>(f.Get(10));
  r.wCharWidth = static_cast<uint16_t>(f.Get(5) * 4);
  r.wCharHeight = static_cast<uint16_t>(f.Get(5) * 4);
  // Tested before the width, because a width of 0 may just mean that the bits ran out, which is
  // worth waiting for, while a real 0 makes the record bad and would divide by zero below.
  if (!f.ok) return kHeaderShort;
  if (r.wCharWidth == 0) return kHeaderBadText;
  // The codes are not counted in the stream but follow from the extent: 320 wide with characters
  // of 16 gives 20 codes. All of them must be read, or the text length behind them would be taken
  // from the wrong bits.
  const uint32_t codes = r.wExtentX / r.wCharWidth;
  for (uint32_t c = 0; c < codes; ++c) {
    const uint16_t code = static_cast<uint16_t>(f.Get(16));
    if (c < kMaxCodes) r.wCodes[c] = code;  // the rest are read past, not kept
  }
  const uint32_t textLen = f.Get(16);
  if (!f.ok) return kHeaderShort;
  // A text longer than its slot keeps what the slot holds; the rest is stepped over,
  // and like the text itself never past the header's end, so the chunk and its
  // picture are kept.
  uint32_t stored = 0;
  for (uint32_t i = 0; i < textLen && f.br.Consumed() < endBits; ++i) {
    const auto byte = static_cast<uint8_t>(f.Get(8));
    if (!f.ok) return kHeaderShort;
    if (i < kMaxText) r.byText[stored++] = byte;
  }
  // Readers go by the length: it must not claim bytes that were never stored.
  r.wTextLen = static_cast<uint16_t>(stored);
  return kHeaderValid;
}

}  // namespace

// A pair without a mapping does not stop the chunk: its frame is still queued, with type 0.
uint16_t AudioFrameType(uint32_t kind, uint32_t codec) {
  if (kind == 1 && codec == 1) return KQ_FRAME_AUDIO_G722;
  if (kind == 1 && codec == 2) return KQ_FRAME_AUDIO_ALAW;
  if (kind == 1 && codec == 3) return KQ_FRAME_AUDIO_G726;
  if (kind == 3 && codec == 1) return KQ_FRAME_AUDIO_ALAW;
  return 0;
}

// The caller sets out->pRecords beforehand. On any result but kHeaderValid, `out` may be partly
// filled.
int ParseExtendedVideoHeader(const uint8_t* chunk, uint32_t headerLen, uint64_t avail, VideoChunkHeader* out) {
  if (!chunk || !out || !out->pRecords) return kHeaderNoData;
  if (avail < 4) return kHeaderShort;
  if (!IsVideoMagic(chunk)) return kHeaderBadField;
  BitReader br(chunk, avail);
  Fields f{br};
  f.Get(32);
  out->dwKind = f.Get(2);
  out->dwSubKind = f.Get(2);
  out->dwHeaderLen = f.Get(14);
  out->dwFrameKind = f.Get(4);
  out->dwExtFlag = f.Get(2);
  // The two extra words are present only with a nonzero flag; they move every later field by 64
  // bits.
  if (out->dwExtFlag != 0) {
    out->dwExtData1 = f.Get(32);
    out->dwExtData2 = f.Get(32);
  }
  out->wDate[0] = static_cast<uint16_t>(f.Get(8));  // year - 2000
  // The day of week comes second in the stream but is kept last in wDate, so the indexes do not
  // follow the reading order.
  out->wDate[7] = static_cast<uint16_t>(f.Get(4));  // day of week
  out->wDate[1] = static_cast<uint16_t>(f.Get(4));
  out->wDate[2] = static_cast<uint16_t>(f.Get(5));
  out->wDate[3] = static_cast<uint16_t>(f.Get(5));
  out->wDate[4] = static_cast<uint16_t>(f.Get(6));
  out->wDate[5] = static_cast<uint16_t>(f.Get(6));
  out->wDate[6] = static_cast<uint16_t>(f.Get(10));
  out->dwRelTime = f.Get(32);
  out->dwSeqNo = f.Get(32);
  const uint32_t widthField = f.Get(8);
  const uint32_t heightField = f.Get(8);
  // Must precede the range checks: a width missing for lack of bytes reads as 0 and would be
  // rejected as a bad field instead of being waited for.
  if (!f.ok) return kHeaderShort;
  // ReadVideoChunkHeader takes `headerLen` from these same 14 bits, so this can only fail for a
  // caller that passes another length.
  if (out->dwHeaderLen > headerLen) return kHeaderTooLong;
  if (widthField < kMinWidthField || heightField > kMaxHeightField) return kHeaderBadField;
  out->dwWidth = widthField * 16;
  out->dwHeight = heightField * 16;
  out->dwTextFlag = f.Get(2);
  if (out->dwTextFlag != 0) {
    out->dwRecordCount = f.Get(6);
    if (!f.ok) return kHeaderShort;
    // The 6-bit count can say up to 63; the limit of 8 keeps the index below inside the kOsdSlots
    // slots.
    if (out->dwRecordCount > kMaxRecords) return kHeaderBadText;
    const uint64_t endBits = static_cast<uint64_t>(headerLen) * 8;
    for (uint32_t k = 0; k < out->dwRecordCount; ++k) {
      if (br.Consumed() >= endBits) return kHeaderBadText;
      const int rc = ReadOsdRecord(f, endBits, out->pRecords[k]);
      if (rc != kHeaderValid) return rc;
    }
  }
  out->dwPayloadLen = f.Get(24);
  if (!f.ok) return kHeaderShort;
  out->dwHeaderLen = headerLen;
  return kHeaderValid;
}

CDemux18::CDemux18() : CBitPackedChunks(kTagST18, kDemux18Capacity) {}

CDemux18::~CDemux18() {
  pInput.reset();
  dwClassTag = 0;
}

int32_t ReadVideoChunkHeader(const uint8_t* chunk, uint64_t avail, uint32_t capacity, OsdRecord* slots,
                             VideoChunkHeader* out) {
  // Bytes from here could never be more than the buffer holds once the chunk is moved to
  // its start: a chunk that needs more is skipped, not waited for. At the end of the data an
  // unfinished header is kept too, in case the recording grows.
  const bool couldGrow = avail < capacity;
  // The header length ends in the top two bits of byte 6, so seven bytes are the least that can
  // give it.
  if (avail < 7) return couldGrow ? kParseWait : kParseInvalid;
  *out = VideoChunkHeader{};
  // Set after the reset above, which clears the pointer.
  out->pRecords = slots;
  // Fourteen bits across three bytes: 0x60, 0x0A, 0xC0 give 0 + 40 + 3 = 43.
  const uint32_t H = (chunk[4] & 0x0F) << 10 | chunk[5] << 2 | chunk[6] >> 6;
  if (H > avail) return couldGrow ? kParseWait : kParseInvalid;
  const int rc = ParseExtendedVideoHeader(chunk, H, avail, out);
  if (rc == kHeaderShort) return couldGrow ? kParseWait : kParseInvalid;
  if (rc != kHeaderValid) return kParseInvalid;
  return 0;
}

// Multi-byte fields are big-endian, so length bytes 0x01, 0x40 mean 320. Byte 5 is not read.
void ReadAudioChunkHeader(const uint8_t* chunk, AudioChunkHeader* h) {
  h->dwKind = chunk[4] >> 4;
  h->dwCodec = chunk[4] & 0x0F;
  h->dwTimeStamp = Be32(chunk + 6);
  h->dwPayloadLen = static_cast<uint32_t>(chunk[10]) << 8 | chunk[11];
  h->dwHeaderLen = kAudioChunkHeaderLen;
}

void FillVideoFrame(const VideoChunkHeader& h, CKQFrame* frame) {
  static constexpr uint16_t kVideoTypes[] = {KQ_FRAME_KEY, KQ_FRAME_PREDICTED, KQ_FRAME_VIDEO3};
  frame->dwFrameNo = h.dwSeqNo;
  frame->wFrameType = h.dwFrameKind < 3 ? kVideoTypes[h.dwFrameKind] : 0;
  frame->byStreamKind = static_cast<uint8_t>(h.dwKind);
  frame->bySubKind = static_cast<uint8_t>(h.dwSubKind);
  frame->wWidth = static_cast<uint16_t>(h.dwWidth);
  frame->wHeight = static_cast<uint16_t>(h.dwHeight);
  frame->dwTimeStamp = h.dwRelTime;
  frame->stTime[0] = static_cast<uint16_t>(2000 + h.wDate[0]);
  frame->stTime[1] = h.wDate[1];
  // stTime has the order of a Windows SYSTEMTIME, with the day of week between month and day,
  // hence the jump to wDate[7].
  frame->stTime[2] = h.wDate[7];
  frame->stTime[3] = h.wDate[2];
  frame->stTime[4] = h.wDate[3];
  frame->stTime[5] = h.wDate[4];
  frame->stTime[6] = h.wDate[5];
  frame->stTime[7] = h.wDate[6];
  frame->dwExtFlag = h.dwExtFlag;
  frame->dwExtData1 = h.dwExtData1;
  frame->dwExtData2 = h.dwExtData2;
  frame->wOsdType = static_cast<uint16_t>(h.dwTextFlag);
  frame->dwHeaderLen = h.dwHeaderLen;
  frame->dwPayloadLen = h.dwPayloadLen;
}

void FillAudioFrame(const AudioChunkHeader& h, CKQFrame* frame) {
  frame->wFrameType = AudioFrameType(h.dwKind, h.dwCodec);
  frame->byStreamKind = static_cast<uint8_t>(h.dwKind);
  frame->bySubKind = static_cast<uint8_t>(h.dwCodec);
  frame->dwTimeStamp = h.dwTimeStamp;
  frame->dwHeaderLen = kAudioChunkHeaderLen;
  frame->dwPayloadLen = h.dwPayloadLen;
}

// `out` must point to an AudioChunkHeader.
int CBitPackedChunks::ParseAudioHeader(void* out, const uint8_t* chunk) {
  ReadAudioChunkHeader(chunk, static_cast<AudioChunkHeader*>(out));
  return 1;
}

int32_t CBitPackedChunks::ReadVideoHeader(uint32_t offset) {
  return ReadVideoChunkHeader(pInput.get() + offset, dwValidBytes - offset, dwCapacity, arrOsdSlots.get(), &stVideo);
}

int32_t CBitPackedChunks::QueueVideoChunk(const uint8_t* chunk, int32_t taken, bool report1072As1080) {
  // Only frame kind 0 changes the latch. With 2 records it makes the following frames carry 2 as
  // well; without text it sets 0 and ends the earlier text.
  if (stVideo.dwFrameKind == 0) wOsdLatched = static_cast<uint16_t>(stVideo.dwTextFlag ? stVideo.dwRecordCount : 0);
  return EmitFrame(taken, [&](CKQFrame& frame) {
    FillVideoFrame(stVideo, &frame);
    // Encoders code 1080 lines as 1072 visible lines in 67 macroblock rows.
    if (report1072As1080 && stVideo.dwWidth == 1920 && stVideo.dwHeight == 1072) frame.wHeight = 1080;
    frame.wOsdCount = wOsdLatched;
    frame.SetBuffers(chunk, stVideo.dwHeaderLen, chunk + stVideo.dwHeaderLen, stVideo.dwPayloadLen);
    if (wOsdLatched > 0) frame.SetOsdRecords(arrOsdSlots.get(), wOsdLatched * static_cast<uint32_t>(sizeof(OsdRecord)));
  });
}

int32_t CBitPackedChunks::QueueAudioChunk(const uint8_t* chunk, const AudioChunkHeader& h, int32_t taken) {
  return EmitFrame(taken, [&](CKQFrame& frame) {
    FillAudioFrame(h, &frame);
    frame.SetBuffers(chunk, kAudioChunkHeaderLen, chunk + kAudioChunkHeaderLen, h.dwPayloadLen);
  });
}

// Each bound is tested before the magic is read, so nothing past `avail` is touched. The gap
// counts as part of the chunk, which puts the next parse right on the magic.
int CDemux18::Gap(const uint8_t* chunk, uint64_t end, uint64_t avail) const {
  if (end + 4 <= avail && IsChunkMagic(chunk + end)) return 0;
  if (end + 8 <= avail && IsChunkMagic(chunk + end + 4)) return 4;
  // At the end of the data the last chunk ends there, or only its own gap follows it.
  if (AtEndOfData() && (end == avail || end + 4 == avail)) return static_cast<int>(avail - end);
  return -1;
}

int32_t CDemux18::ParseVideoChunk(uint32_t offset) {
  const uint8_t* chunk = pInput.get() + offset;
  const uint64_t avail = dwValidBytes - offset;
  if (const int32_t r = ReadVideoHeader(offset)) return r;
  const uint32_t H = stVideo.dwHeaderLen;
  // Both 2-bit kinds in one number: the accepted pairs 1/2, 2/2, 3/0 and 3/1 become 6, 10, 12 and
  // 13.
  const uint32_t kinds = stVideo.dwKind << 2 | stVideo.dwSubKind;
  if (kinds != (1 << 2 | 2) && kinds != (2 << 2 | 2) && kinds != (3 << 2 | 0) && kinds != (3 << 2 | 1))
    return kParseInvalid;
  const uint64_t L = stVideo.dwPayloadLen;
  const uint64_t end = H + L;
  // Eight bytes cover the longest gap and the magic behind it: a 43-byte header with 1000 bytes of
  // payload needs 1051. A chunk that could not fit the buffer with them is skipped, since waiting
  // would never complete it.
  if (end + 8 > avail) {
    if (!AtEndOfData()) return end + 8 < dwCapacity ? kParseWait : kParseInvalid;
    if (end > avail) return kParseWait;  // an unfinished last chunk stays unparsed
  }
  const int gap = Gap(chunk, end, avail);
  // At the end of the data a chunk followed by, say, 2 stray bytes is kept, as the next magic may
  // still be incomplete.
  if (gap < 0) return AtEndOfData() && end + 8 > avail ? kParseWait : kParseInvalid;
  // Must take at least one byte, and a gap of 0 at H + L = 0 finds the chunk's own magic.
  if (end == 0) return kParseInvalid;
  return QueueVideoChunk(chunk, static_cast<int32_t>(end + gap), true);
}

int32_t CDemux18::ParseAudioChunk(uint32_t offset) {
  const uint8_t* chunk = pInput.get() + offset;
  const uint64_t avail = dwValidBytes - offset;
  // ParseChunks lets fewer than 12 bytes through only at the end of the data.
  if (avail < kAudioChunkHeaderLen) return kParseWait;
  AudioChunkHeader h{};
  ParseAudioHeader(&h, chunk);
  // A larger claim is cut, not refused at once: for 2000 the magic is looked for behind 1024
  // bytes, and without one there the chunk is skipped.
  if (h.dwPayloadLen > kMaxAudioPayload) h.dwPayloadLen = kMaxAudioPayload;
  const uint64_t end = kAudioChunkHeaderLen + static_cast<uint64_t>(h.dwPayloadLen);
  // No capacity test is needed as for video: at most 12 + 1024 + 8 = 1044 bytes are waited for.
  if (end + 8 > avail && !(AtEndOfData() && end <= avail)) return kParseWait;
  const int gap = Gap(chunk, end, avail);
  if (gap < 0) return AtEndOfData() && end + 8 > avail ? kParseWait : kParseInvalid;
  return QueueAudioChunk(chunk, h, static_cast<int32_t>(end + gap));
}

}  // namespace kq
