/*
 * Formats the host's progress line, frame lines and key-frame lines as text. Nothing is printed or
 * kept here; each function builds a string from its arguments. FormatProgress draws on FormatTime
 * and FormatSpeed, and FormatIndexEntry puts a number before the text of FormatKeyFrame. Most
 * numbers have a minimum width so that successive lines stay aligned.
 */
#include "host/report.h"

#include <cinttypes>
#include <cstdio>

namespace kqhost {

// Hours appear only when there are some: 3723250 gives "1:02:03.250" and 90000 gives "01:30.000".
std::string FormatTime(uint32_t ms) {
  char buf[32];
  const uint32_t s = ms / 1000, h = s / 3600;
  if (h)
    std::snprintf(buf, sizeof buf, "%" PRIu32 ":%02" PRIu32 ":%02" PRIu32 ".%03" PRIu32, h, s / 60 % 60, s % 60,
                  ms % 1000);
  else
    std::snprintf(buf, sizeof buf, "%02" PRIu32 ":%02" PRIu32 ".%03" PRIu32, s / 60, s % 60, ms % 1000);
  return buf;
}

// The shift is a power of two, limited to 4 either way: 3 gives "8x", -2 gives "1/4x" and 7 gives
// "16x".
std::string FormatSpeed(int shift) {
  if (shift >= 0) return std::to_string(1u << (shift > 4 ? 4 : shift)) + "x";
  return "1/" + std::to_string(1u << (shift < -4 ? 4 : -shift)) + "x";
}

std::string FormatProgress(const Progress& p) {
  // Shown while the position is negative, and as wide as the formatted percentage, so the line
  // does not jump.
  char pos[16] = "  --.-%";
  if (p.position >= 0) std::snprintf(pos, sizeof pos, "%6.1f%%", p.position > 1 ? 100.0 : p.position * 100.0);
  std::string time = FormatTime(p.time_ms);
  // A duration or frame total of 0 is left out instead of being shown.
  if (p.duration_ms) time += " / " + FormatTime(p.duration_ms);
  std::string frame = std::to_string(p.frame);
  if (p.total_frames) frame += " / " + std::to_string(p.total_frames);
  const std::string sound = p.volume_percent < 0 ? "off" : std::to_string(p.volume_percent) + "%";
  char buf[192];
  std::snprintf(buf, sizeof buf, "pos %s  time %s  frame %s  %5.1f fps  speed %s  sound %s%s%s", pos, time.c_str(),
                frame.c_str(), p.fps, FormatSpeed(p.speed_shift).c_str(), sound.c_str(), p.reverse ? "  [reverse]" : "",
                p.paused ? "  [paused]" : "");
  return buf;
}

std::string FormatFrame(const _tagFRAME& f) {
  const char* kind = "other";
  if (f.wFrameType == KQ_FRAME_KEY)
    kind = "key";
  else if (f.wFrameType == KQ_FRAME_PREDICTED)
    kind = "predicted";
  else if (f.wFrameType == KQ_FRAME_VIDEO3)
    kind = "video";
  else if (f.wFrameType >= KQ_FRAME_AUDIO_FIRST && f.wFrameType <= KQ_FRAME_AUDIO_LAST)
    kind = "audio";
  char buf[256];
  // The raw type is printed in hex as well, so frames called "other" can still be told apart.
  // Element 2 of stTime is not printed.
  std::snprintf(buf, sizeof buf,
                "frame %10" PRIu32 "  %-9s 0x%04x  %4ux%-4u  ts %10" PRIu32 "  pos %12" PRIu64 "  len %7" PRIu32
                "  %04u-%02u-%02u %02u:%02u:%02u.%03u  text %u",
                f.dwFrameNo, kind, f.wFrameType, f.wWidth, f.wHeight, f.dwTimeStamp, f.qwStreamPos, f.dwPayloadLen,
                f.stTime[0], f.stTime[1], f.stTime[3], f.stTime[4], f.stTime[5], f.stTime[6], f.stTime[7], f.wOsdCount);
  return buf;
}

std::string FormatKeyFrame(const IndexEntry& e) {
  char buf[96];
  std::snprintf(buf, sizeof buf, "pos %12" PRIu64 "  frame %10" PRIu32 "  ts %10" PRIu32, e.qwFilePos, e.dwFrameNo,
                e.dwTimeStamp);
  return buf;
}

std::string FormatIndexEntry(size_t i, const IndexEntry& e) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "key %6zu  ", i);
  return buf + FormatKeyFrame(e);
}

}  // namespace kqhost
