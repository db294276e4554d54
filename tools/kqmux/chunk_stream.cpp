#include "kqmux/chunk_stream.h"

#include <algorithm>
#include <cstring>

#include "encoder/h264_encoder.h"
#include "kqmux/alaw.h"
#include "kqmux/bit_writer.h"

namespace kq::mux {

namespace {

void PutText(BitWriter& w, const ChunkTextRecord& r) {
  for (uint8_t c : r.color) w.Put(8, c);
  w.Put(4, r.mode);
  w.Put(4, r.attr);
  w.Put(10, r.posXField);
  w.Put(10, r.posY);
  w.Put(8, r.extentXField);
  w.Put(10, r.extentY);
  w.Put(5, r.charWidthField);
  w.Put(5, r.charHeightField);
  // The count is not stored; it follows from the extent and character width, both in pixels:
  // extent 10 and width 2 give 80 / 8 = 10 codes. Exactly that many must be written or the text
  // length behind them shifts, so missing codes become 0. Width 0 writes none instead of dividing
  // by zero.
  const uint32_t n = r.charWidthField ? (r.extentXField * 8u) / (r.charWidthField * 4u) : 0;
  for (uint32_t i = 0; i < n; ++i) w.Put(16, i < r.codes.size() ? r.codes[i] : 0);
  w.Put(16, r.text.size());
  for (unsigned char ch : r.text) w.Put(8, ch);
}

// Milliseconds after the start date, carried into seconds, minutes and hours (the day and
// the calendar stay: test streams are short).
ChunkDate DateAfter(const ChunkDate& start, uint64_t ms) {
  ChunkDate d = start;
  // Everything is reduced to milliseconds of the day first, so carries need no special cases:
  // 12:30:00.000 plus 61040 ms becomes 12:31:01.040. Past midnight the hour wraps to 0.
  uint64_t total = ((static_cast<uint64_t>(d.hour) * 60 + d.minute) * 60 + d.second) * 1000 + d.ms + ms;
  d.ms = total % 1000;
  total /= 1000;
  d.second = total % 60;
  total /= 60;
  d.minute = total % 60;
  d.hour = (total / 60) % 24;
  return d;
}

void Append(std::vector<uint8_t>* out, const std::vector<uint8_t>& bytes) {
  out->insert(out->end(), bytes.begin(), bytes.end());
}

}  // namespace

std::vector<uint8_t> VideoChunk(const VideoChunkFields& f, std::span<const uint8_t> payload) {
  // The header length is a field of the header itself: write once to learn it, then again.
  auto build = [&](uint32_t H) {
    BitWriter w;
    for (char c : std::string_view("00dc")) w.Put(8, static_cast<uint8_t>(c));
    w.Put(2, f.kind);
    w.Put(2, f.subKind);
    w.Put(14, H);
    w.Put(4, f.frameKind);
    w.Put(2, f.extFlag);
    if (f.extFlag) {
      w.Put(32, f.ext1);
      w.Put(32, f.ext2);
    }
    // The year is stored as its distance from 2000 in 8 bits, so 2024 is written as 24.
    w.Put(8, f.date.year - 2000u);
    w.Put(4, f.date.dayOfWeek);
    w.Put(4, f.date.month);
    w.Put(5, f.date.day);
    w.Put(5, f.date.hour);
    w.Put(6, f.date.minute);
    w.Put(6, f.date.second);
    w.Put(10, f.date.ms);
    w.Put(32, f.relTime);
    w.Put(32, f.seqNo);
    w.Put(8, f.widthField);
    w.Put(8, f.heightField);
    w.Put(2, f.textFlag);
    if (f.textFlag) {
      w.Put(6, f.records.size());
      for (const auto& r : f.records) PutText(w, r);
    }
    w.Put(24, f.payloadLen >= 0 ? static_cast<uint64_t>(f.payloadLen) : payload.size());
    // Without extension words or text the fields take 210 bits; six zero bits round the header up
    // to 27 bytes.
    w.Align();
    return w.Bytes();
  };
  // H has a fixed width of 14 bits, so the trial value 0 gives the same size as the final one.
  std::vector<uint8_t> header = build(0);
  const uint32_t H = f.headerLen >= 0 ? static_cast<uint32_t>(f.headerLen) : static_cast<uint32_t>(header.size());
  header = build(H);
  // A shorter H than the fields cuts them (the payload then starts inside them); a longer
  // one leaves zero bytes between the fields and the payload.
  std::vector<uint8_t> out = std::move(header);
  out.resize(H, 0);
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

std::vector<uint8_t> AudioChunk(uint8_t kind, uint8_t codec, uint32_t timeStamp, std::span<const uint8_t> payload) {
  std::vector<uint8_t> out = {'0', '0', 'd', 'b', static_cast<uint8_t>(kind << 4 | (codec & 0x0F)), 0};
  // Timestamp and length go out high byte first. With the four magic bytes, the kind and codec
  // byte and the zero byte they make a 12-byte header, the value WriteChunkStream reports.
  for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<uint8_t>(timeStamp >> s));
  out.push_back(static_cast<uint8_t>(payload.size() >> 8));
  out.push_back(static_cast<uint8_t>(payload.size()));
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

std::vector<uint8_t> ChunkStreamHeader(uint32_t streamType) {
  std::vector<uint8_t> h(64, 0);
  std::memcpy(h.data(), streamType == 7 ? "KQTRDLTW" : "KQTRIPCA", 8);
  return h;
}

bool WriteChunkStream(const ChunkStreamOptions& o, std::vector<uint8_t>* out, std::vector<WrittenFrame>* frames,
                      std::string* error) {
  auto fail = [&](const std::string& why) {
    if (error) *error = why;
    return false;
  };
  if (o.streamType != 6 && o.streamType != 7) return fail("stream type must be 6 or 7");
  if (o.width % 16 || o.height % 16 || o.width < 176 || o.width > 4080 || o.height > 1280) {
    // 1080 lines are announced as 1072, the one height the module maps back.
    if (!(o.height == 1080 && o.width % 16 == 0)) return fail("picture size not expressible in 16-pixel units");
  }
  tools::H264EncoderOptions eo;
  eo.width = o.width;
  eo.height = o.height;
  eo.fps = o.fps;
  eo.gop = o.gop;
  eo.bframes = o.bframes;
  eo.bpyramid = o.bpyramid;
  eo.bitrateKbps = o.bitrateKbps;
  eo.preset = o.preset;
  tools::H264Encoder enc;
  if (!enc.Open(eo)) return fail(enc.Error());
  std::vector<tools::EncodedPacket> packets;
  std::vector<uint8_t> pic;
  for (int i = 0; i < o.frames; ++i) {
    tools::TestPattern(o.width, o.height, i, &pic);
    const size_t ySize = static_cast<size_t>(o.width) * o.height;
    const uint8_t* y = pic.data();
    const bool key = std::find(o.keyFrames.begin(), o.keyFrames.end(), i) != o.keyFrames.end();
    if (!enc.Encode(y, y + ySize, y + ySize + ySize / 4, o.width, o.width / 2, &packets, key)) return fail(enc.Error());
  }
  if (!enc.Flush(&packets)) return fail(enc.Error());

  if (o.streamHeader) Append(out, ChunkStreamHeader(o.streamType));
  const uint32_t heightField = o.height == 1080 ? 67 : static_cast<uint32_t>(o.height / 16);
  std::vector<ChunkTextRecord> records;
  if (!o.text.empty()) {
    ChunkTextRecord r;
    r.text = o.text;
    r.extentXField = static_cast<uint16_t>(o.text.size() < 31 ? o.text.size() : 31);
    r.charWidthField = 2;
    for (uint32_t i = 0; i < r.extentXField * 8u / 8u; ++i) r.codes.push_back(static_cast<uint16_t>(0x4100 + i));
    records.push_back(r);
  }
  const uint8_t subKind = o.streamType == 6 ? 1 : 0;
  int chunkNo = 0;
  auto gap = [&]() {
    if (o.gapEvery > 0 && ++chunkNo % o.gapEvery == 0) Append(out, {0xEE, 0xEE, 0xEE, 0xEE});
  };
  uint64_t audioSamples = 0;
  for (size_t n = 0; n < packets.size(); ++n) {
    const auto& p = packets[n];
    VideoChunkFields f;
    f.kind = 3;
    f.subKind = subKind;
    f.frameKind = p.key ? 0 : 1;
    const uint32_t relTime = static_cast<uint32_t>(p.pts * 1000 / o.fps);
    f.relTime = relTime;
    f.seqNo = o.firstSeqNo + static_cast<uint32_t>(n);
    f.date = DateAfter(o.start, relTime);
    f.widthField = static_cast<uint32_t>(o.width / 16);
    f.heightField = heightField;
    // With text, every picture says so; the records themselves come with the key frames
    // and hold for the pictures up to the next one.
    if (!records.empty()) {
      f.textFlag = 1;
      if (p.key) f.records = records;
    }
    WrittenFrame wf{};
    wf.frameType = p.key ? 0x2000 : 0x2001;
    wf.kind = 3;
    wf.subKind = subKind;
    wf.seqNo = f.seqNo;
    wf.timeStamp = relTime;
    wf.width = static_cast<uint16_t>(f.widthField * 16);
    wf.height = static_cast<uint16_t>(o.height == 1080 && o.width == 1920 ? 1080 : heightField * 16);
    const uint16_t st[8] = {f.date.year, f.date.month,  f.date.dayOfWeek, f.date.day,
                            f.date.hour, f.date.minute, f.date.second,    f.date.ms};
    std::memcpy(wf.stTime, st, sizeof st);
    wf.osdCount = static_cast<uint16_t>(records.size());
    wf.osdType = static_cast<uint16_t>(f.textFlag);
    wf.payload = p.data;
    wf.streamPos = out->size();
    const auto chunk = VideoChunk(f, p.data);
    wf.headerLen = static_cast<uint32_t>(chunk.size() - p.data.size());
    Append(out, chunk);
    if (frames) frames->push_back(std::move(wf));
    gap();
    if (o.audio) {
      // The sound of this picture's time: 8000 samples a second.
      const uint64_t until = (n + 1) * 8000ull / o.fps;
      const auto alaw = ALawTone(audioSamples, static_cast<uint32_t>(until - audioSamples));
      const uint32_t ts = static_cast<uint32_t>(audioSamples / 8);
      audioSamples = until;
      WrittenFrame af{};
      af.frameType = 0x1000;
      af.kind = 1;
      af.subKind = 2;
      af.timeStamp = ts;
      af.headerLen = 12;
      af.payload = alaw;
      af.streamPos = out->size();
      Append(out, AudioChunk(1, 2, ts, alaw));
      if (frames) frames->push_back(std::move(af));
      gap();
    }
  }
  return true;
}

}  // namespace kq::mux
