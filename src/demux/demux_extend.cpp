/*
 * Splits a buffered byte stream into checksummed packets and makes audio and video frames of them.
 * Parse searches for the sync word, has CheckPacketHeader verify lengths and checksum, and picks
 * the parser by the kind field; the parser's result tells it how far to move on. Video packets may
 * also bring text and time records, which are laid out in arrOsdSlots and stay there for later
 * packets that bring none. dwOsdSlotCount, nTimeSlot and byTimeFormat describe those slots, so
 * packets must be handled in stream order.
 */
#include "demux/demux_extend.h"

#include <algorithm>
#include <cstring>

#include "demux/packet_time.h"
#include "platform/le_bytes.h"

namespace kq {

namespace {

uint32_t ByteSum(const uint8_t* p, uint32_t n) {
  uint32_t sum = 0;
  for (uint32_t i = 0; i < n; ++i) sum += p[i];
  return sum;
}

// Video fields behind the fixed part.
struct VideoFields {
  uint32_t dwRecordOffset;  // the first record stands at 16 + this
  uint32_t dwMilliseconds;
  uint32_t dwWidth, dwHeight;
  uint32_t dwSeqNo, dwRelTime;
  int64_t qwRecTime;
};

// Reads bytes 16 to 39, so the caller must know that 40 bytes are present. Sizes are stored in
// units of 4 pixels: a stored width of 88 gives 352, and the largest 14-bit value gives 65532,
// which still fits the frame's 16-bit field.
VideoFields ReadVideoFields(const uint8_t* packet) {
  const uint32_t w16 = ReadLe32(packet + 16);
  return {w16 & 0xFF,
          (w16 >> 8) & 0x3FF,
          (w16 >> 18) * 4,
          (uint32_t{ReadLe16(packet + 20)} & 0x1FFF) * 4,
          ReadLe32(packet + 24),
          ReadLe32(packet + 28),
          static_cast<int64_t>(ReadLe64(packet + 32))};
}

}  // namespace

PacketHeader ReadPacketHeader(const uint8_t* packet) {
  PacketHeader h;
  h.dwSync = ReadLe32(packet);
  h.dwHeaderLen = ReadLe16(packet + 4);
  // One byte holds both fields: 0x11 gives kind 1 and codec 2.
  h.dwKind = packet[6] & 7u;
  h.dwCodec = packet[6] >> 3;
  h.dwRecordCount = packet[7];
  h.dwSampleCount = packet[8];
  h.dwChecksum = ReadLe24(packet + 9);
  h.dwPayloadLen = ReadLe24(packet + 12);
  return h;
}

// Sums the header bytes behind the fixed part plus the first and last n payload bytes. The fixed
// part, which holds the checksum itself, stays out. Header and payload must be known to be
// present.
uint32_t PacketChecksum(const uint8_t* packet, const uint8_t* payload, uint32_t payloadLen) {
  const uint32_t headerLen = ReadLe16(packet + 4);
  const uint32_t n = packet[8];
  uint32_t sum = headerLen > kPacketFixedLen ? ByteSum(packet + kPacketFixedLen, headerLen - kPacketFixedLen) : 0;
  // With 100 payload bytes, n = 10 adds bytes 0 to 9 and 90 to 99; with n = 60 the two runs would
  // overlap, so the payload is left out.
  if (2ull * n <= payloadLen) sum += ByteSum(payload, n) + ByteSum(payload + payloadLen - n, n);
  // Bit 23 is set in every result, so a computed checksum is never 0: a sum of 0x1234 gives
  // 0x801234.
  return (sum & 0x7FFFFF) | 0x800000;
}

int CheckPacketHeader(const uint8_t* packet, uint64_t remaining) {
  if (!packet || remaining < kPacketFixedLen) return 0;
  const PacketHeader h = ReadPacketHeader(packet);
  if (h.dwSync != kPacketSync || h.dwHeaderLen < kPacketFixedLen || h.dwKind > 3 || h.dwPayloadLen == 0 ||
      h.dwChecksum == 0)
    return 0;
  // This must precede the checksum, which reads up to the payload's last byte.
  if (static_cast<uint64_t>(h.dwHeaderLen) + h.dwPayloadLen > remaining) return 0;
  return h.dwChecksum == PacketChecksum(packet, packet + h.dwHeaderLen, h.dwPayloadLen) ? 1 : 0;
}

uint16_t PacketAudioFrameType(uint32_t codec) {
  switch (codec) {
    case 0:
      return KQ_FRAME_AUDIO_PCM8;
    case 1:
      return KQ_FRAME_AUDIO_ALAW;
    case 2:
      return KQ_FRAME_AUDIO_G722;
    case 3:
      return KQ_FRAME_AUDIO_G726;
    default:
      return 0;
  }
}

CDemuxExtend::CDemuxExtend() : CDemux(kTagSTEX, kDemuxExtendCapacity) {}

CDemuxExtend::~CDemuxExtend() { dwClassTag = 0; }

int32_t CDemuxExtend::CheckAt(uint32_t offset) const {
  // The offset is tested first because the unsigned subtraction would wrap for an offset past the
  // valid bytes.
  if (offset >= dwValidBytes || !CheckPacketHeader(pInput.get() + offset, dwValidBytes - offset)) return kParseInvalid;
  return 0;
}

void CDemuxExtend::Parse() {
  const uint8_t* in = pInput.get();
  uint32_t i = 0;
  if (dwValidBytes <= 4) return;
  while (i + 4 < dwValidBytes) {
    const uint32_t remaining = dwValidBytes - i;
    if (ReadLe32(in + i) != kPacketSync) {
      // Stops with four bytes left, since they may belong to a sync word that more input
      // completes: of 10 bytes without a match, 6 are passed over.
      while (i + 4 < dwValidBytes && ReadLe32(in + i) != kPacketSync) {
        ++i;
        Advance(1);
      }
      continue;
    }
    if (remaining < kPacketFixedLen) break;
    int32_t r;
    if (CheckPacketHeader(in + i, remaining)) {
      r = ReadPacketHeader(in + i).dwKind != 0 ? ParseVideoChunk(i) : ParseAudioChunk(i);
      if (r == kParseWait) break;
    } else {
      // A failed check means damage or a packet still arriving. It is worth waiting only if the
      // packet can fit the buffer; a longer one could never complete.
      const PacketHeader h = ReadPacketHeader(in + i);
      const uint64_t total = static_cast<uint64_t>(h.dwHeaderLen) + h.dwPayloadLen;
      // At the end of the data an incomplete packet never completes: search on behind it.
      if (remaining < total && total <= dwCapacity && !AtEndOfData()) break;
      r = kParseInvalid;
    }
    // A packet that takes no bytes would be parsed again for ever.
    if (r <= 0) r = kParseInvalid;
    // kParseInvalid also serves as a byte count here, the step past a rejected packet start. The
    // clamp keeps i within the valid bytes.
    const uint32_t taken = std::min<uint32_t>(static_cast<uint32_t>(r), remaining);
    i += taken;
    Advance(taken);
  }
}

int32_t CDemuxExtend::ParseAudioChunk(uint32_t offset) {
  // Parse has already checked this packet; the repeat covers a direct call with some other offset.
  if (CheckAt(offset) != 0) return kParseInvalid;
  const uint8_t* packet = pInput.get() + offset;
  const PacketHeader h = ReadPacketHeader(packet);
  return EmitFrame(static_cast<int32_t>(h.dwHeaderLen + h.dwPayloadLen), [&](CKQFrame& f) {
    f.wFrameType = PacketAudioFrameType(h.dwCodec);
    f.byStreamKind = 3;
    f.bySubKind = 1;
    f.dwHeaderLen = h.dwHeaderLen;
    f.dwPayloadLen = h.dwPayloadLen;
    f.SetBuffers(packet, h.dwHeaderLen, packet + h.dwHeaderLen, h.dwPayloadLen);
  });
}

int32_t CDemuxExtend::ParseVideoChunk(uint32_t offset) {
  if (CheckAt(offset) != 0) return kParseInvalid;
  const uint8_t* packet = pInput.get() + offset;
  const PacketHeader h = ReadPacketHeader(packet);
  // The video fields reach offset 40: a shorter packet cannot hold them.
  if (h.dwHeaderLen + h.dwPayloadLen < kVideoPacketFieldsEnd) return kParseInvalid;
  const VideoFields v = ReadVideoFields(packet);
  // The text records and the time line follow the stream before the frame is made.
  ParseExtensionRecords(packet);
  if (h.dwKind != 1) RefreshTimeText(packet);
  return EmitFrame(static_cast<int32_t>(h.dwHeaderLen + h.dwPayloadLen), [&](CKQFrame& f) {
    // Kinds 1, 2 and 3 become KQ_FRAME_KEY and the two values after it.
    f.wFrameType = static_cast<uint16_t>(KQ_FRAME_KEY + (h.dwKind - 1));
    f.byStreamKind = 3;
    f.bySubKind = 1;
    f.dwFrameNo = v.dwSeqNo;
    f.dwTimeStamp = v.dwRelTime;
    f.wWidth = static_cast<uint16_t>(v.dwWidth);
    f.wHeight = static_cast<uint16_t>(v.dwHeight);
    f.dwHeaderLen = h.dwHeaderLen;
    f.dwPayloadLen = h.dwPayloadLen;
    PacketFrameTime(v.qwRecTime, v.dwMilliseconds, f.stTime);
    f.SetBuffers(packet, h.dwHeaderLen, packet + h.dwHeaderLen, h.dwPayloadLen);
    // The slots may stem from an earlier packet, so a packet without records still shows the
    // latest text.
    f.wOsdCount = static_cast<uint16_t>(dwOsdSlotCount);
    f.wOsdType = 3;
    if (dwOsdSlotCount > 0) f.SetOsdRecords(arrOsdSlots.get(), dwOsdSlotCount * sizeof(OsdRecord));
  });
}

void CDemuxExtend::ParseExtensionRecords(const uint8_t* packet) {
  const PacketHeader h = ReadPacketHeader(packet);
  // Without records the slots, their count and the time line stay as they were.
  if (h.dwRecordCount == 0) return;
  const VideoFields v = ReadVideoFields(packet);
  OsdRecord* slots = arrOsdSlots.get();
  std::fill_n(reinterpret_cast<uint8_t*>(slots), kOsdSlots * sizeof(OsdRecord), 0);
  uint32_t k = 0;
  int32_t timeSlot = -1;
  // Records stand inside the header; the walk ends at the first one that is shorter than its
  // fixed part or leaves the header, and records beyond the sixteenth slot are dropped.
  uint64_t at = kPacketFixedLen + v.dwRecordOffset;
  for (uint32_t r = 0; r < h.dwRecordCount && k < kOsdSlots; ++r) {
    if (at + kPacketRecordFixedLen > h.dwHeaderLen) break;
    const uint8_t* rec = packet + at;
    // Length and type share one word: 0x0812 is a record of 18 bytes with type 1. Other types than
    // 0 and 1 are stepped over and take no slot.
    const uint32_t len = ReadLe16(rec) & 0x7FF;
    const uint32_t type = ReadLe16(rec) >> 11;
    if (len < kPacketRecordFixedLen || at + len > h.dwHeaderLen) break;
    OsdRecord& slot = slots[k];
    if (type == 0) {
      slot.wPosX = static_cast<uint16_t>(ReadLe16(rec + 4));
      slot.wPosY = static_cast<uint16_t>(ReadLe16(rec + 6));
      const uint32_t textLen = std::min<uint32_t>(len - kPacketRecordFixedLen, sizeof(slot.byText));
      std::memcpy(slot.byText, rec + 14, textLen);
      slot.wTextLen = static_cast<uint16_t>(textLen);
      ++k;
    } else if (type == 1) {
      slot.wPosX = static_cast<uint16_t>(ReadLe16(rec + 4));
      slot.wPosY = static_cast<uint16_t>(ReadLe16(rec + 6));
      // Kept beyond this packet, because RefreshTimeText formats later times the same way.
      byTimeFormat = rec[14];
      char text[kPacketTimeTextSize];
      const uint32_t textLen = FormatPacketTime(v.qwRecTime, v.dwMilliseconds, byTimeFormat, text, sizeof(text));
      std::memcpy(slot.byText, text, textLen);
      slot.wTextLen = static_cast<uint16_t>(textLen);
      timeSlot = static_cast<int32_t>(k);
      ++k;
    }
    at += len;
  }
  dwOsdSlotCount = k;
  // Records without a time line replace the old one: a later packet must not write its time
  // over one of the new text lines.
  nTimeSlot = timeSlot;
}

void CDemuxExtend::RefreshTimeText(const uint8_t* packet) {
  if (dwOsdSlotCount == 0 || nTimeSlot < 0 || static_cast<uint32_t>(nTimeSlot) >= dwOsdSlotCount) return;
  // A packet with records has just had its slots rebuilt by ParseExtensionRecords, time line
  // included.
  if (ReadPacketHeader(packet).dwRecordCount != 0) return;
  const VideoFields v = ReadVideoFields(packet);
  char text[kPacketTimeTextSize] = {};
  const uint32_t textLen = FormatPacketTime(v.qwRecTime, v.dwMilliseconds, byTimeFormat, text, sizeof(text));
  OsdRecord& slot = arrOsdSlots[static_cast<uint32_t>(nTimeSlot)];
  // Copies the whole zero-filled area, not just the new text, so that no tail of a longer old time
  // remains. The position set by the original record is untouched.
  std::memcpy(slot.byText, text, sizeof(text));
  slot.wTextLen = static_cast<uint16_t>(textLen);
}

}  // namespace kq
