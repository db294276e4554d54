/*
 * Writes encoded pictures as packets that open with a sync word and a packed length word, and
 * lists the frames a reader should return. Picture times are derived from the picture number and
 * the start second, then stored in the packet and repeated in the expected frame as timestamp and
 * calendar date. Text and time records travel in key frame headers only. Positions are taken
 * before each packet is appended.
 */
#include "kqmux/kqms_stream.h"

#include <ctime>

namespace kq::mux {

namespace {

void PutSync(std::vector<uint8_t>* out) {
  for (char c : {'K', 'Q', 'M', 'S'}) out->push_back(static_cast<uint8_t>(c));
}

uint32_t LengthWord(uint32_t H, uint32_t L, uint32_t stream) {
  // Each value is masked to its width so that it cannot spill into its neighbour. H = 20, L = 1000
  // and stream 1 give 0x1007D014.
  return (H & 0x1FF) | ((L & 0x7FFFF) << 9) | ((stream & 0xF) << 28);
}

}  // namespace

std::vector<uint8_t> KqmsVideoPacket(const KqmsVideoFields& f, std::span<const uint8_t> payload) {
  std::vector<uint8_t> records;
  for (const KqmsRecord& r : f.records) {
    // The length includes the record's own 4-byte word, so the text "CAM1" gives 8.
    const uint32_t len = r.length < 0 ? 4 + static_cast<uint32_t>(r.text.size()) : static_cast<uint32_t>(r.length);
    PutLE32(&records, (len & 0x1FF) | ((r.type & 0xF) << 9) | (uint32_t{r.active} << 13) | (uint32_t{r.attr} << 14) |
                          (uint32_t{r.weekday} << 15) | ((r.xField & 0x7F) << 18) | ((r.yField & 0x7F) << 25));
    records.insert(records.end(), r.text.begin(), r.text.end());
  }
  // Sync, length word, picture word, seconds and sequence number make the 20 bytes before the
  // records.
  const uint32_t H = f.headerLen < 0 ? 20 + static_cast<uint32_t>(records.size()) : static_cast<uint32_t>(f.headerLen);
  const uint32_t L = f.payloadLen < 0 ? static_cast<uint32_t>(payload.size()) : static_cast<uint32_t>(f.payloadLen);
  std::vector<uint8_t> out;
  PutSync(&out);
  PutLE32(&out, LengthWord(H, L, 1));
  PutLE32(&out,
          (f.frameKind & 3) | ((f.widthField & 0x7F) << 2) | ((f.heightField & 0x7F) << 9) | ((f.centis & 0x7F) << 25));
  PutLE32(&out, f.seconds);
  PutLE32(&out, f.seqNo);
  Append(&out, records);
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

std::vector<uint8_t> KqmsAudioPacket(uint32_t stream, std::span<const uint8_t> payload, int32_t headerLen) {
  std::vector<uint8_t> out;
  PutSync(&out);
  // Bit 0 marks video, so it is cleared here: 9 would be written as 8.
  PutLE32(&out, LengthWord(static_cast<uint32_t>(headerLen), static_cast<uint32_t>(payload.size()), stream & ~1u));
  out.resize(headerLen < 8 ? 8 : headerLen, 0);
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

bool WriteKqmsStream(const KqmsStreamOptions& o, std::vector<uint8_t>* out, std::vector<WrittenFrame>* frames,
                     std::string* error) {
  const auto pictures = EncodeSequence(o.seq, error);
  if (pictures.empty()) return false;
  const uint32_t fps = o.seq.fps > 0 ? static_cast<uint32_t>(o.seq.fps) : 25;
  uint32_t n = 0;
  for (const auto& pic : pictures) {
    // Multiplying before dividing keeps rounding from adding up: at 30 fps, picture 31 gives 103,
    // which is 1 second and 3 hundredths.
    const uint64_t centisTotal = uint64_t{n} * 100 / fps;
    KqmsVideoFields f;
    f.frameKind = pic.key ? 1 : 0;
    f.widthField = static_cast<uint32_t>(o.seq.width / 16);
    f.heightField = static_cast<uint32_t>(o.seq.height / 16);
    f.seconds = o.startSeconds + static_cast<uint32_t>(centisTotal / 100);
    f.centis = static_cast<uint32_t>(centisTotal % 100);
    f.seqNo = o.firstSeqNo + n;
    if (pic.key && !o.text.empty()) {
      KqmsRecord text;
      text.yField = 2;
      text.text = o.text;
      f.records.push_back(text);
    }
    if (pic.key && o.timeLine) {
      KqmsRecord time;
      time.type = 1;
      time.weekday = true;
      f.records.push_back(time);
    }
    WrittenFrame v{};
    v.frameType = pic.key ? 0x2000 : 0x2001;
    // Predicted pictures report the same count as key frames, though their own packets hold no
    // records.
    v.osdCount = static_cast<uint16_t>((o.text.empty() ? 0 : 1) + (o.timeLine ? 1 : 0));
    v.seqNo = f.seqNo;
    // Milliseconds in unsigned 32-bit arithmetic, so large second counts wrap modulo 2^32.
    v.timeStamp = (f.seconds * 100u + f.centis) * 10u;
    v.width = static_cast<uint16_t>(16 * f.widthField);
    v.height = static_cast<uint16_t>(16 * f.heightField);
    const time_t t = static_cast<int32_t>(f.seconds);
    std::tm tm{};
    // UTC keeps the expected date independent of the machine's time zone.
    gmtime_r(&t, &tm);
    const int date[7] = {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_wday, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
    for (int i = 0; i < 7; ++i) v.stTime[i] = static_cast<uint16_t>(date[i]);
    v.stTime[7] = static_cast<uint16_t>(f.centis * 10);
    v.payload = pic.data;
    v.streamPos = out->size();
    const auto packet = KqmsVideoPacket(f, pic.data);
    v.headerLen = static_cast<uint32_t>(packet.size() - pic.data.size());
    Append(out, packet);
    frames->push_back(std::move(v));
    if (o.audio) {
      WrittenFrame a = AlawFrame(320, 8, out->size());
      a.kind = 8;  // the stream value of A-law
      Append(out, KqmsAudioPacket(8, a.payload));
      frames->push_back(std::move(a));
    }
    ++n;
  }
  PutSync(out);
  return true;
}

}  // namespace kq::mux
