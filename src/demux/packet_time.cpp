/*
 * Converts seconds since 1970 into calendar fields with integer arithmetic alone, then either
 * packs them into a frame's eight time words or prints them as the time line. Both outputs start
 * from PacketCalendarOf, so a time outside the accepted range appears in them as its marker values
 * and not as an error. Nothing is kept between calls.
 */
#include "demux/packet_time.h"

#include <cstdio>

namespace kq {

namespace {

// Rounds down where plain division rounds towards zero: FloorDiv(-1, 86400) is -1, not 0. That
// keeps the remainders taken from it non-negative for times before 1970.
int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// Names indexed with Monday first.
constexpr const char* kWeekdayEn[7] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
constexpr const char* kWeekdayZh[7] = {"\xD2\xBB", "\xB6\xFE", "\xC8\xFD", "\xCB\xC4",
                                       "\xCE\xE5", "\xC1\xF9", "\xC8\xD5"};
constexpr const char* kMonthEn[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// GBK: year, month, day, hour, minute, second, week, morning, afternoon.
#define KQ_NIAN "\xC4\xEA"
#define KQ_YUE "\xD4\xC2"
#define KQ_RI "\xC8\xD5"
#define KQ_SHI "\xCA\xB1"
#define KQ_FEN "\xB7\xD6"
#define KQ_MIAO "\xC3\xEB"
#define KQ_XINGQI "\xD0\xC7\xC6\xDA"
// Passed as %s arguments, so constants will do; the pieces above are macros because they are
// joined into the format literals.
constexpr const char* kMorningZh = "\xC9\xCF\xCE\xE7";
constexpr const char* kAfternoonZh = "\xCF\xC2\xCE\xE7";

}  // namespace

PacketCalendar PacketCalendarOf(int64_t seconds) {
  if (seconds < kPacketTimeMin || seconds > kPacketTimeMax) return {1899, 0, -1, -1, -1, -1, -1};
  const int64_t days = FloorDiv(seconds, 86400);
  // Within 0 to 86399 even before 1970: second -1 gives day -1 and 86399, which is 23:59:59 on
  // 1969-12-31.
  const int64_t secs = seconds - days * 86400;
  // Civil date from days since 1970-01-01 in the proleptic Gregorian calendar, counted in
  // 400-year eras that start on 1 March.
  const int64_t z = days + 719468;
  // An era is 146097 days, and 719468 days lie between 0000-03-01 and 1970-01-01. Day 0 gives z =
  // 719468, era 4 and day 135080 of that era.
  const int64_t era = FloorDiv(z, 146097);
  const int64_t doe = z - era * 146097;
  // The corrections take out leap days before dividing by 365, giving a year of 0 to 399 within
  // the era. Day 135080 gives year 369, and doy becomes 306, counted from 1 March.
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Starting in March puts the leap day last, so five months in a row always take 153 days. doy
  // 306 gives mp 10, which becomes day 1 of month 1.
  const int64_t mp = (5 * doy + 2) / 153;
  const int day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  const int month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  // January and February close the March-based year, so they need one more: 369 + 1600 + 1 = 1970.
  const int year = static_cast<int>(yoe + era * 400 + (month <= 2));
  const int dayOfWeek = static_cast<int>(days - FloorDiv(days + 4, 7) * 7 + 4);  // 1970-01-01: Thursday
  return {year,
          month,
          dayOfWeek,
          day,
          static_cast<int>(secs / 3600),
          static_cast<int>(secs / 60 % 60),
          static_cast<int>(secs % 60)};
}

void PacketFrameTime(int64_t seconds, uint32_t milliseconds, uint16_t stTime[8]) {
  const PacketCalendar c = PacketCalendarOf(seconds);
  const int fields[7] = {c.year, c.month, c.dayOfWeek, c.day, c.hour, c.minute, c.second};
  for (int i = 0; i < 7; ++i) stTime[i] = static_cast<uint16_t>(fields[i]);
  stTime[7] = static_cast<uint16_t>(milliseconds);
}

uint32_t FormatPacketTime(int64_t seconds, uint32_t milliseconds, uint8_t format, char* out, size_t capacity) {
  if (!out || capacity == 0) return 0;
  out[0] = '\0';
  const PacketCalendar c = PacketCalendarOf(seconds);
  // Turns Sunday-first into Monday-first: Sunday 0 becomes 6 and Monday 1 becomes 0. The
  // out-of-range -1 becomes 5, so the table index stays valid.
  const int weekday = ((c.dayOfWeek + 6) % 7 + 7) % 7;
  // Out of range the month is 0, which names no month.
  const char* monthEn = c.month >= 1 && c.month <= 12 ? kMonthEn[c.month - 1] : "???";
  const bool afternoon = c.hour > 12;
  // Stays within 0 to 11: hour 15 gives 3, and the out-of-range -1 gives 11.
  const int hour12 = ((c.hour + 12) % 12 + 12) % 12;
  const int ms = static_cast<int>(milliseconds);
  int n = 0;
  switch (format) {
    case 0:
      n = std::snprintf(out, capacity, "%04d-%02d-%02d %02d:%02d:%02d", c.year, c.month, c.day, c.hour, c.minute,
                        c.second);
      break;
    case 1:
      n = std::snprintf(out, capacity, "%04d-%02d-%02d %02d:%02d:%02d.%03d", c.year, c.month, c.day, c.hour, c.minute,
                        c.second, ms);
      break;
    case 2:
      n = std::snprintf(out, capacity, "%02d:%02d:%02d", c.hour, c.minute, c.second);
      break;
    case 3:
      n = std::snprintf(out, capacity, "%s, %s %d, %04d, %02d:%02d:%02d", kWeekdayEn[weekday], monthEn, c.day, c.year,
                        c.hour, c.minute, c.second);
      break;
    case 4:
      n = std::snprintf(out, capacity, " %d/%d/%02d %d:%02d:%02d %s", c.month, c.day, c.year % 100, hour12, c.minute,
                        c.second, afternoon ? "PM" : "AM");
      break;
    case 5:
      n = std::snprintf(out, capacity,
                        "%04d" KQ_NIAN "%d" KQ_YUE "%d" KQ_RI " %02d" KQ_SHI "%02d" KQ_FEN "%02d" KQ_MIAO, c.year,
                        c.month, c.day, c.hour, c.minute, c.second);
      break;
    case 6:
      n = std::snprintf(out, capacity,
                        "%04d" KQ_NIAN "%d" KQ_YUE "%d" KQ_RI " " KQ_XINGQI "%s %02d" KQ_SHI "%02d" KQ_FEN
                        "%02d" KQ_MIAO,
                        c.year, c.month, c.day, kWeekdayZh[weekday], c.hour, c.minute, c.second);
      break;
    case 7:
      n = std::snprintf(out, capacity, "%04d" KQ_NIAN "%d" KQ_YUE "%d" KQ_RI " %s %d:%02d:%02d", c.year, c.month, c.day,
                        afternoon ? kAfternoonZh : kMorningZh, hour12, c.minute, c.second);
      break;
    // `out` already holds the empty text stored on entry.
    default:
      return 0;
  }
  // After a failed snprintf the contents of `out` cannot be relied on, so the empty text is
  // restored.
  if (n < 0) {
    out[0] = '\0';
    return 0;
  }
  // snprintf reports the length it wanted; the area holds at most capacity - 1 of it.
  return static_cast<uint32_t>(static_cast<size_t>(n) < capacity ? n : capacity - 1);
}

}  // namespace kq
