#include "demux/demux5kp.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "demux/packet_time.h"
#include "platform/le_bytes.h"
#include "platform/locale.h"

namespace kq {

namespace {

constexpr uint8_t kSync[4] = {'K', 'Q', 'M', 'S'};

bool IsSync(const uint8_t* p) { return std::memcmp(p, kSync, 4) == 0; }

struct PacketWord {
  uint32_t H, L, stream;
  explicit PacketWord(uint32_t w) : H(w & 0x1FF), L((w >> 9) & 0x7FFFF), stream(w >> 28) {}
  bool Video() const { return stream & 1; }
};

struct VideoWords {
  uint32_t frameKind, width, height, centis, seconds, seqNo;
  explicit VideoWords(const uint8_t* packet) {
    const uint32_t pic = ReadLe32(packet + 8);
    frameKind = pic & 3;
    width = 16 * ((pic >> 2) & 0x7F);
    height = 16 * ((pic >> 9) & 0x7F);
    centis = pic >> 25;
    seconds = ReadLe32(packet + 12);
    seqNo = ReadLe32(packet + 16);
  }
};

uint16_t AudioType(uint32_t stream) {
  switch (stream) {
    case 0:
      return KQ_FRAME_AUDIO_G722;
    case 6:
      return KQ_FRAME_AUDIO_PCM8;
    case 8:
      return KQ_FRAME_AUDIO_ALAW;
    case 10:
      return KQ_FRAME_AUDIO_G726;
    default:
      return 0;
  }
}

// The recording time is a signed 32-bit count of seconds since 1970, turned into a UTC date
// by the same calendar conversion as the other packet format's.
void CalendarTime(uint32_t seconds, uint32_t milliseconds, uint16_t stTime[8]) {
  PacketFrameTime(static_cast<int32_t>(seconds), milliseconds, stTime);
}

// Weekday names, Sunday first: GBK without a leading space, English with one.
constexpr const char* kWeekdaysGbk[7] = {
    "\xD0\xC7\xC6\xDA\xC8\xD5", "\xD0\xC7\xC6\xDA\xD2\xBB", "\xD0\xC7\xC6\xDA\xB6\xFE", "\xD0\xC7\xC6\xDA\xC8\xFD",
    "\xD0\xC7\xC6\xDA\xCB\xC4", "\xD0\xC7\xC6\xDA\xCE\xE5", "\xD0\xC7\xC6\xDA\xC1\xF9"};
constexpr const char* kWeekdaysEnglish[7] = {" SUN", " MON", " TUE", " WEN", " THU", " FRI", " SAT"};

// The year-first date and Chinese weekdays are for a Chinese (PRC) system, the day-first
// form and English weekdays for every other: sublanguage 2 alone would also be British
// English, Swiss German, Belgian French and more.
bool ChineseSystem() { return plat::GetSystemDefaultLangID() == plat::kLangChinesePrc; }

const char* WeekdayName(const uint16_t t[8], bool chinese) {
  return t[2] < 7 ? (chinese ? kWeekdaysGbk : kWeekdaysEnglish)[t[2]] : "";
}

// A packet's date and time in the system's form; its length.
uint32_t FormatDateTime(char* area, const uint16_t t[8], bool chinese) {
  return chinese ? FormatOsdText(area, "%04d-%02d-%02d %02d:%02d:%02d", t[0], t[1], t[3], t[4], t[5], t[6])
                 : FormatOsdText(area, "%02d-%02d-%04d %02d:%02d:%02d", t[3], t[1], t[0], t[4], t[5], t[6]);
}

void StoreText(OsdRecord& slot, const char* text, uint32_t len) {
  std::memcpy(slot.byText, text, len);
  slot.wTextLen = static_cast<uint16_t>(len);
}

}  // namespace

uint32_t FormatOsdText(char* area, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(area, kOsdTextArea, format, args);
  va_end(args);
  if (n < 0 || n >= static_cast<int>(kOsdTextArea)) {
    area[0] = 0;
    return 0;
  }
  return static_cast<uint32_t>(n);
}

CDemux5KP::CDemux5KP() : CDemux(kTagST5K, kDemux5KPCapacity) {}

void CDemux5KP::Parse() {
  const uint8_t* in = pInput.get();
  uint32_t i = 0;
  if (dwValidBytes <= 4) return;
  while (i + 4 < dwValidBytes) {
    if (!IsSync(in + i)) {
      while (i + 4 < dwValidBytes && !IsSync(in + i)) {
        ++i;
        Advance(1);
      }
      continue;
    }
    const uint32_t avail = dwValidBytes - i;
    // The length word must be present even at the end of the data.
    if (avail < kKqmsVideoHeaderLen && !(AtEndOfData() && avail >= kKqmsAudioHeaderLen)) break;
    int32_t r = PacketWord(ReadLe32(in + i + 4)).Video() ? ParseVideoChunk(i) : ParseAudioChunk(i);
    if (r == kParseWait) break;
    if (r <= 0) r = kParseInvalid;
    const uint32_t taken = std::min<uint32_t>(static_cast<uint32_t>(r), avail);
    i += taken;
    Advance(taken);
  }
}

int32_t CDemux5KP::CheckPacket(uint32_t offset, uint32_t minHeader) const {
  const uint8_t* packet = pInput.get() + offset;
  const uint64_t avail = dwValidBytes - offset;
  const PacketWord w(ReadLe32(packet + 4));
  // A header shorter than its own fields would be read from the payload, and a packet of
  // length 0 would find its own sync word behind it and take no bytes.
  if (w.H < minHeader) return kParseInvalid;
  const uint64_t total = static_cast<uint64_t>(w.H) + w.L;
  if (AtEndOfData() && total == avail) return 0;
  if (total + 4 > avail) return total + 4 <= dwCapacity ? kParseWait : kParseInvalid;
  if (!IsSync(packet + total)) return kParseInvalid;
  return 0;
}

int32_t CDemux5KP::ParseAudioChunk(uint32_t offset) {
  if (const int32_t r = CheckPacket(offset, kKqmsAudioHeaderLen)) return r;
  const uint8_t* packet = pInput.get() + offset;
  const PacketWord w(ReadLe32(packet + 4));
  return EmitFrame(static_cast<int32_t>(w.H + w.L), [&](CKQFrame& f) {
    f.dwHeaderLen = w.H;
    f.dwPayloadLen = w.L;
    f.byStreamKind = static_cast<uint8_t>(w.stream);
    f.wFrameType = AudioType(w.stream);
    f.SetBuffers(packet, w.H, packet + w.H, w.L);
  });
}

int32_t CDemux5KP::ParseVideoChunk(uint32_t offset) {
  if (const int32_t r = CheckPacket(offset, kKqmsVideoHeaderLen)) return r;
  const uint8_t* packet = pInput.get() + offset;
  const PacketWord w(ReadLe32(packet + 4));
  const VideoWords v(packet);
  // The text records and the time line follow the stream before the frame is made.
  ParseExtensionRecords(packet);
  bool withRecords = false;
  if (dwOsdLatched > 0) {
    withRecords = arrOsdSlots[0].wTextLen != 0;
    if (v.frameKind != 1) RefreshTimeText(packet);
  }
  return EmitFrame(static_cast<int32_t>(w.H + w.L), [&](CKQFrame& f) {
    f.wFrameType = v.frameKind == 1 ? KQ_FRAME_KEY : KQ_FRAME_PREDICTED;
    f.dwFrameNo = v.seqNo;
    f.dwTimeStamp = (v.seconds * 100u + v.centis) * 10u;
    f.wWidth = static_cast<uint16_t>(v.width);
    f.wHeight = static_cast<uint16_t>(v.height);
    f.dwHeaderLen = w.H;
    f.dwPayloadLen = w.L;
    CalendarTime(v.seconds, v.centis * 10, f.stTime);
    f.wOsdType = 4;
    f.wOsdCount = static_cast<uint16_t>(dwOsdLatched);
    f.SetBuffers(packet, w.H, packet + w.H, w.L);
    if (withRecords) f.SetOsdRecords(arrOsdSlots.get(), dwOsdLatched * sizeof(OsdRecord));
  });
}

void CDemux5KP::ParseExtensionRecords(const uint8_t* packet) {
  const PacketWord w(ReadLe32(packet + 4));
  const VideoWords v(packet);
  uint16_t t[8];
  CalendarTime(v.seconds, 0, t);
  const bool chinese = ChineseSystem();
  if (v.frameKind == 1 || w.H != kKqmsVideoHeaderLen)
    std::memset(static_cast<void*>(arrOsdSlots.get()), 0, kOsdSlots * sizeof(OsdRecord));

  uint32_t k = 0;
  for (uint32_t pos = kKqmsVideoHeaderLen; pos + 4 <= w.H;) {
    const uint32_t R = ReadLe32(packet + pos);
    const uint32_t len = R & 0x1FF;
    // A record must hold its own word and end inside the header; anything else ends the
    // walk (a length of 0 could never move it on).
    if (len < 4 || pos + len > w.H) break;
    const uint8_t* text = packet + pos + 4;
    const uint32_t textLen = len - 4;
    pos += len;
    const uint32_t type = (R >> 9) & 0xF;
    const bool active = (R >> 13) & 1;
    if (type == 1 && !active) {
      nTimeSlot = -1;
      continue;
    }
    if (!active || type > 1 || k >= kOsdSlots) continue;
    OsdRecord& slot = arrOsdSlots[k];
    if (type == 0) {
      if (textLen == 0) continue;
      StoreText(slot, reinterpret_cast<const char*>(text), textLen);
    } else {
      // A record's own text (up to its first NUL) or, without text, the packet's time.
      char base[512];
      if (textLen == 0) {
        FormatDateTime(base, t, chinese);
      } else {
        const void* nul = std::memchr(text, 0, textLen);
        const size_t own = nul ? static_cast<const uint8_t*>(nul) - text : textLen;
        std::memcpy(base, text, own);
        base[own] = 0;
      }
      char line[kOsdTextArea];
      const uint32_t n = FormatOsdText(line, "%s%s", base, (R >> 15) & 1 ? WeekdayName(t, chinese) : "");
      StoreText(slot, line, n);
      nTimeSlot = static_cast<int32_t>(k);
    }
    slot.wPosX = static_cast<uint16_t>(16 * ((R >> 18) & 0x7F));
    slot.wPosY = static_cast<uint16_t>(16 * ((R >> 25) & 0x7F));
    slot.byTextAttr = (R >> 14) & 1;
    ++k;
  }
  if (v.frameKind == 1) dwOsdLatched = k;
}

void CDemux5KP::RefreshTimeText(const uint8_t* packet) {
  const PacketWord w(ReadLe32(packet + 4));
  if (dwOsdLatched == 0 || nTimeSlot < 0 || w.H > kKqmsVideoHeaderLen) return;
  uint16_t t[8];
  CalendarTime(VideoWords(packet).seconds, 0, t);
  char line[kOsdTextArea];
  const uint32_t n = FormatDateTime(line, t, ChineseSystem());
  StoreText(arrOsdSlots[nTimeSlot], line, n);
}

}  // namespace kq
