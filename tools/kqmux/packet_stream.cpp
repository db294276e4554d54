/*
 * Builds packets with a checksum and strings them into a stream of encoded pictures, with A-law
 * sound if asked. A packet is made in a fixed order: the buffer is sized and zeroed, header fields
 * and records are put in, the payload is copied, and the checksum comes last because it covers the
 * others. WritePacketStream checks its options and encodes before it appends anything, so a
 * refusal leaves the output untouched. Beside each packet it can record the frame a reader should
 * report.
 */
#include "kqmux/packet_stream.h"

#include <cstring>
#include <ctime>

#include "encoder/h264_encoder.h"
#include "kqmux/alaw.h"

namespace kq::mux {

namespace {

constexpr uint32_t kSync = 0xFF620068u;
constexpr size_t kFixedLen = 16;
constexpr size_t kVideoHeaderLen = 40;
constexpr size_t kRecordFixedLen = 16;
// The record length field has 11 bits, so a record is at most 2047 bytes, of which 16 are fixed.
constexpr size_t kMaxRecordLen = 0x7FF;

// These writers overwrite bytes in a buffer that already has its full size; they neither grow it
// nor check the position.
void Put16(std::vector<uint8_t>& v, size_t at, uint32_t x) {
  v[at] = static_cast<uint8_t>(x);
  v[at + 1] = static_cast<uint8_t>(x >> 8);
}
void Put24(std::vector<uint8_t>& v, size_t at, uint32_t x) {
  Put16(v, at, x);
  v[at + 2] = static_cast<uint8_t>(x >> 16);
}
void Put32(std::vector<uint8_t>& v, size_t at, uint32_t x) {
  Put24(v, at, x);
  v[at + 3] = static_cast<uint8_t>(x >> 24);
}

uint32_t Get16(const uint8_t* p) { return p[0] | static_cast<uint32_t>(p[1]) << 8; }
uint32_t Get24(const uint8_t* p) { return Get16(p) | static_cast<uint32_t>(p[2]) << 16; }

// The fixed 16 bytes; the checksum is left for SealPacket.
std::vector<uint8_t> FixedPart(size_t headerLen, uint8_t kindCodec, uint8_t records, uint8_t sampleCount,
                               size_t payloadLen) {
  // Zero filling matters: bytes that are not set later, such as those between the video fields and
  // a further record offset, go out as zero.
  std::vector<uint8_t> p(headerLen + payloadLen, 0);
  Put32(p, 0, kSync);
  // Finish and SealPacket read this field back to find the payload, so the header length must fit
  // in 16 bits.
  Put16(p, 4, static_cast<uint32_t>(headerLen));
  p[6] = kindCodec;
  p[7] = records;
  p[8] = sampleCount;
  Put24(p, 12, static_cast<uint32_t>(payloadLen));
  return p;
}

void Finish(std::vector<uint8_t>& p, std::span<const uint8_t> payload) {
  if (!payload.empty()) std::memcpy(p.data() + Get16(p.data() + 4), payload.data(), payload.size());
  SealPacket(p.data(), p.size());
}

}  // namespace

// Sums the header bytes behind the fixed 16, then the sampled bytes at both ends of the payload.
// The fixed part is not summed, so the checksum does not depend on its own old value and a packet
// may be sealed again after a change.
bool SealPacket(uint8_t* packet, size_t size) {
  if (!packet || size < kFixedLen) return false;
  const size_t h = Get16(packet + 4);
  const size_t l = Get24(packet + 12);
  if (h < kFixedLen || h + l > size) return false;
  const size_t n = packet[8];
  uint32_t sum = 0;
  for (size_t i = kFixedLen; i < h; ++i) sum += packet[i];
  // If the two samples would overlap, the payload is left out of the sum altogether. With 16
  // samples, a 32-byte payload is summed whole and a 31-byte one not at all.
  if (2 * n <= l)
    for (size_t i = 0; i < n; ++i) sum += packet[h + i] + packet[h + l - n + i];
  // The sum keeps 23 bits and bit 23 is always set, so the field is never zero. A sum of 300 gives
  // 0x80012C, stored as 2C 01 80.
  const uint32_t checksum = (sum & 0x7FFFFF) | 0x800000;
  packet[9] = static_cast<uint8_t>(checksum);
  packet[10] = static_cast<uint8_t>(checksum >> 8);
  packet[11] = static_cast<uint8_t>(checksum >> 16);
  return true;
}

std::vector<uint8_t> VideoPacket(const VideoPacketFields& f, std::span<const uint8_t> payload) {
  // Records never overlap the video fields: an offset below 24 is taken as 24.
  const size_t recordOffset =
      f.recordOffset < kVideoHeaderLen - kFixedLen ? kVideoHeaderLen - kFixedLen : f.recordOffset;
  size_t headerLen = kFixedLen + recordOffset;
  // This length rule must match the one in the loop that writes the records, or they would run
  // past the header.
  for (const PacketRecord& r : f.records)
    headerLen += r.type == kPacketRecordTime ? kRecordFixedLen : kRecordFixedLen + r.text.size();
  std::vector<uint8_t> p =
      FixedPart(headerLen, f.kind & 7, static_cast<uint8_t>(f.records.size()), f.sampleCount, payload.size());
  // One word holds three fields: the record offset in bits 0 to 7, milliseconds in bits 8 to 17
  // and the width in 4-pixel units from bit 18. A width of 352 is stored as 88.
  Put32(p, 16, static_cast<uint32_t>(recordOffset) | static_cast<uint32_t>(f.ms & 0x3FF) << 8 | (f.width / 4) << 18);
  Put16(p, 20, (f.height / 4) & 0x1FFF);
  Put32(p, 24, f.seqNo);
  Put32(p, 28, f.relTime);
  Put32(p, 32, static_cast<uint32_t>(f.recTime));
  Put32(p, 36, static_cast<uint32_t>(static_cast<uint64_t>(f.recTime) >> 32));
  size_t at = kFixedLen + recordOffset;
  for (const PacketRecord& r : f.records) {
    const size_t len = r.type == kPacketRecordTime ? kRecordFixedLen : kRecordFixedLen + r.text.size();
    // The length takes the low 11 bits and the type the top 5. A time record is 16 | 1 << 11 =
    // 0x810; the text CAM 01 gives length 22 and type 0.
    Put16(p, at, static_cast<uint32_t>(len & kMaxRecordLen) | static_cast<uint32_t>(r.type) << 11);
    Put16(p, at + 4, r.x);
    Put16(p, at + 6, r.y);
    if (r.type == kPacketRecordTime)
      p[at + 14] = r.timeFormat;
    else
      std::memcpy(p.data() + at + 14, r.text.data(), r.text.size());
    at += len;
  }
  Finish(p, payload);
  return p;
}

std::vector<uint8_t> AudioPacket(uint8_t codec, std::span<const uint8_t> payload, uint8_t sampleCount) {
  // The codec sits above the three kind bits, which stay 0 for audio: codec 1 is written as 8.
  std::vector<uint8_t> p = FixedPart(kFixedLen, static_cast<uint8_t>(codec << 3), 0, sampleCount, payload.size());
  Finish(p, payload);
  return p;
}

std::vector<uint8_t> PacketStreamHeader() {
  std::vector<uint8_t> h(64, 0);
  std::memcpy(h.data(), "KQTRIPCH", 8);
  return h;
}

bool WritePacketStream(const PacketStreamOptions& o, std::vector<uint8_t>* out, std::vector<WrittenFrame>* frames,
                       std::string* error) {
  auto fail = [&](const std::string& why) {
    if (error) *error = why;
    return false;
  };
  if (!out) return fail("no output");
  // Sizes are stored divided by 4, in 14 bits for the width and 13 for the height, so other values
  // could not be written without loss.
  if (o.width % 4 || o.height % 4 || o.width <= 0 || o.height <= 0 || o.width / 4 >= (1 << 14) ||
      o.height / 4 >= (1 << 13))
    return fail("picture size not expressible in 4-pixel units");
  if (o.fps <= 0 || o.frames < 0) return fail("bad frame rate or count");
  if (o.text.size() > kMaxRecordLen - kRecordFixedLen) return fail("text line too long for one record");
  if (o.audioCodec > 31) return fail("audio codec field has 5 bits");
  tools::H264EncoderOptions eo;
  eo.width = o.width;
  eo.height = o.height;
  eo.fps = o.fps;
  eo.gop = o.gop;
  const std::vector<tools::EncodedPacket> pictures = tools::EncodeTestSequence(eo, o.frames);
  if (pictures.empty() && o.frames > 0) return fail("the H.264 encoder refused the options");

  if (o.streamHeader) {
    const std::vector<uint8_t> h = PacketStreamHeader();
    out->insert(out->end(), h.begin(), h.end());
  }
  int written = 0;
  auto append = [&](const std::vector<uint8_t>& packet, WrittenFrame w) {
    // Taken before the insertion, so it is the packet's first byte, counted from the start of the
    // output and including the stream header.
    w.streamPos = out->size();
    w.headerLen = Get16(packet.data() + 4);
    out->insert(out->end(), packet.begin(), packet.end());
    if (frames) frames->push_back(std::move(w));
    // Audio packets count as well as video: a value of 3 puts a gap behind the third, sixth and
    // ninth packet.
    if (o.gapEvery > 0 && ++written % o.gapEvery == 0) out->insert(out->end(), {0xEE, 0xEE, 0xEE, 0xEE});
  };
  const uint16_t lines = static_cast<uint16_t>((o.text.empty() ? 0 : 1) + (o.timeFormat >= 0 ? 1 : 0));
  uint16_t carried = 0;  // text lines the reader holds from the last key frame
  uint64_t audioSamples = 0;
  for (size_t i = 0; i < pictures.size(); ++i) {
    const tools::EncodedPacket& pic = pictures[i];
    VideoPacketFields f;
    f.kind = pic.key ? 1 : 2;
    f.seqNo = o.firstSeqNo + static_cast<uint32_t>(i);
    // Times are worked out from the picture index, so rounding does not add up. At 25 pictures per
    // second, picture 30 has relative time 1200, a recording time one second after the start, and
    // 200 ms.
    f.relTime = static_cast<uint32_t>(i * 1000 / o.fps);
    f.recTime = o.startTime + static_cast<int64_t>(i) / o.fps;
    f.ms = static_cast<uint16_t>(i % o.fps * 1000 / o.fps);
    f.width = static_cast<uint32_t>(o.width);
    f.height = static_cast<uint32_t>(o.height);
    if (pic.key) {
      if (!o.text.empty()) f.records.push_back({kPacketRecordText, 16, 16, o.text, 0});
      if (o.timeFormat >= 0) f.records.push_back({kPacketRecordTime, 16, 48, {}, static_cast<uint8_t>(o.timeFormat)});
      // Predicted pictures bring no records but still report the count of the last key frame.
      if (lines) carried = lines;
    }
    WrittenFrame w{};
    w.frameType = static_cast<uint16_t>(0x2000 + f.kind - 1);
    w.kind = 3;
    w.subKind = 1;
    w.seqNo = f.seqNo;
    w.timeStamp = f.relTime;
    w.width = static_cast<uint16_t>(o.width);
    w.height = static_cast<uint16_t>(o.height);
    const time_t t = static_cast<time_t>(f.recTime);
    struct tm c {};
    gmtime_r(&t, &c);
    // The day of the week stands between month and day, the order that stTime uses.
    const int st[8] = {c.tm_year + 1900, c.tm_mon + 1, c.tm_wday, c.tm_mday, c.tm_hour, c.tm_min, c.tm_sec, f.ms};
    for (int k = 0; k < 8; ++k) w.stTime[k] = static_cast<uint16_t>(st[k]);
    w.osdCount = carried;
    w.payload = pic.data;
    const std::vector<uint8_t> packet = VideoPacket(f, pic.data);
    append(packet, std::move(w));
    if (o.audio) {
      // The sound of this picture's time: 8000 samples a second.
      const uint64_t until = (i + 1) * 8000ull / o.fps;
      WrittenFrame a{};
      // Indexed by the codec number; codec 1, A-law, is reported as 0x1000. Codecs from 4 up have
      // no entry and get 0.
      static constexpr uint16_t kAudioTypes[4] = {0x1003, 0x1000, 0x1001, 0x1002};
      a.frameType = o.audioCodec < 4 ? kAudioTypes[o.audioCodec] : 0;
      a.kind = 3;
      a.subKind = 1;
      // Taking the difference of running totals avoids drift: at 30 pictures per second the
      // packets hold 266, 267 and 267 samples, 800 in all for three pictures.
      a.payload = ALawTone(audioSamples, static_cast<uint32_t>(until - audioSamples));
      audioSamples = until;
      const std::vector<uint8_t> packet = AudioPacket(o.audioCodec, a.payload);
      append(packet, std::move(a));
    }
  }
  return true;
}

}  // namespace kq::mux
