/*
 * Builds the text of the host's output lines; nothing here prints. SpeedMeter collects the moments
 * at which the play time moved, and Reached derives a speed from the oldest and the newest of
 * them, which FormatSpeeds sets beside the speed asked when the two disagree. A speed of 0 means
 * not known, and FormatProgress passes the same 0 while paused, so that no reached speed is shown.
 */
#include "host/report.h"

#include <cinttypes>
#include <cmath>
#include <cstddef>
#include <cstdio>

namespace kqhost {

std::string FormatTime(uint32_t ms) {
  char buf[32];
  // For 3723004 ms, s is 3723 and h is 1, which prints as "1:02:03.004".
  const uint32_t s = ms / 1000, h = s / 3600;
  if (h)
    std::snprintf(buf, sizeof buf, "%" PRIu32 ":%02" PRIu32 ":%02" PRIu32 ".%03" PRIu32, h, s / 60 % 60, s % 60,
                  ms % 1000);
  else
    std::snprintf(buf, sizeof buf, "%02" PRIu32 ":%02" PRIu32 ".%03" PRIu32, s / 60, s % 60, ms % 1000);
  return buf;
}

std::string FormatSpeed(int shift) {
  // The shift is held to -4 to 4, so the text stays between "1/16x" and "16x": 2 gives "4x", -2
  // gives "1/4x".
  if (shift >= 0) return std::to_string(1u << (shift > 4 ? 4 : shift)) + "x";
  return "1/" + std::to_string(1u << (shift < -4 ? 4 : -shift)) + "x";
}

namespace {
// The change points a measurement spans, and the least it needs.
constexpr int64_t kMeterWindowMs = 3000;
constexpr int64_t kMeterLeastMs = 2000;
constexpr size_t kMeterLeastPoints = 3;
// Below this share apart, asked and reached count as the same speed.
constexpr double kSpeedTolerance = 0.15;
}  // namespace

void SpeedMeter::Reset() {
  seen_ = false;
  points_.clear();
}

void SpeedMeter::Sample(int64_t clock_ms, uint32_t play_ms) {
  // An unchanged play time adds no point and drops none, so Reached keeps its last value while the
  // picture stands still.
  if (seen_ && play_ms == last_play_) return;
  // The first sample only says where the play time stands; the first change starts the run.
  if (seen_) points_.push_back({clock_ms, play_ms});
  seen_ = true;
  last_play_ = play_ms;
  // Drops points more than 3000 ms old but keeps the newest: with points at 0, 1000, 2000 and 3500
  // ms, the sample at 3500 removes the first and leaves a span of 2500 ms.
  size_t old = 0;
  while (old + 1 < points_.size() && clock_ms - points_[old].clock_ms > kMeterWindowMs) ++old;
  points_.erase(points_.begin(), points_.begin() + static_cast<std::ptrdiff_t>(old));
}

double SpeedMeter::Reached() const {
  if (points_.size() < kMeterLeastPoints) return 0;
  const Point& a = points_.front();
  const Point& b = points_.back();
  const int64_t clock = b.clock_ms - a.clock_ms;
  // Past this check clock is at least 2000, so the division below cannot be by zero.
  if (clock < kMeterLeastMs) return 0;
  // Backwards too: reverse play has a speed as well.
  const int64_t play = static_cast<int64_t>(b.play_ms) - static_cast<int64_t>(a.play_ms);
  return static_cast<double>(play < 0 ? -play : play) / static_cast<double>(clock);
}

std::string FormatSpeeds(int shift, double reached) {
  std::string text = FormatSpeed(shift);
  if (shift > 4) shift = 4;
  if (shift < -4) shift = -4;
  const double asked = shift >= 0 ? static_cast<double>(1 << shift) : 1.0 / static_cast<double>(1 << -shift);
  // At shift 4 with 7.9 reached, 7.9 / 16 - 1 is about -0.51, beyond the tolerance, so the reached
  // speed is added; 15 gives about -0.06 and is left out.
  if (reached <= 0 || std::fabs(reached / asked - 1) <= kSpeedTolerance) return text;
  char buf[32];
  std::snprintf(buf, sizeof buf,
                reached >= 10  ? " (%.0fx reached)"
                : reached >= 1 ? " (%.1fx reached)"
                               : " (%.2fx reached)",
                reached);
  return text + buf;
}

std::string FormatProgress(const Progress& p) {
  // Seven characters, as wide as a known position up to 100.0%, so the line does not shift once
  // the position is known.
  char pos[16] = "  --.-%";
  if (p.position >= 0) std::snprintf(pos, sizeof pos, "%6.1f%%", p.position > 1 ? 100.0 : p.position * 100.0);
  std::string time = FormatTime(p.time_ms);
  if (p.duration_ms) time += " / " + FormatTime(p.duration_ms);
  std::string frame = std::to_string(p.frame);
  if (p.total_frames) frame += " / " + std::to_string(p.total_frames);
  const std::string sound = p.volume_percent < 0 ? "off" : std::to_string(p.volume_percent) + "%";
  char buf[256];
  std::snprintf(buf, sizeof buf, "pos %s  time %s  frame %s  %5.1f fps  speed %s  sound %s%s%s", pos, time.c_str(),
                frame.c_str(), p.fps, FormatSpeeds(p.speed_shift, p.paused ? 0 : p.reached).c_str(), sound.c_str(),
                p.reverse ? "  [reverse]" : "", p.paused ? "  [paused]" : "");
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
