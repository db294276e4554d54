/*
 * Checks the turning of a packet's seconds and milliseconds into calendar fields and into text
 * forms picked by a format code, 0 to 7. Seconds are read as UTC and convert only from
 * kPacketTimeMin to kPacketTimeMax; beyond that the fields take fixed marker values instead of the
 * call failing. Text is checked through Format, which also tests length and ending, except for an
 * area of zero bytes. The calendar is held against hand-written edges and against gmtime_r.
 */
#include "demux/packet_time.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <ostream>
#include <random>
#include <string>

namespace kq {
namespace {

// Formats into an area of exactly `capacity` bytes, filled with 0x7F beforehand so that a NUL
// found at the end must have been written by the call. The returned length leaves the NUL out, so
// it stays below the capacity; a capacity of 0 can't be tested through here.
std::string Format(int64_t seconds, uint32_t ms, uint8_t format, size_t capacity = kPacketTimeTextSize) {
  std::string area(capacity, '\x7F');
  const uint32_t n = FormatPacketTime(seconds, ms, format, area.data(), capacity);
  EXPECT_LT(n, capacity);
  EXPECT_EQ(area[n], '\0') << "the text ends with its NUL";
  EXPECT_EQ(std::strlen(area.c_str()), n);
  return area.substr(0, n);
}

// 2011-03-13 07:06:40 UTC, a Sunday.
constexpr int64_t kSunday = 1300000000;
// kSunday is 25600 seconds later, which is 7 h 6 min 40 s.
constexpr int64_t kDay = 1299974400;  // 2011-03-13 00:00:00

struct FormatCase {
  int64_t seconds;
  uint32_t ms;
  uint8_t format;
  const char* text;
};

// GoogleTest finds this by argument type and uses it to name a failing case. The format is cast to
// int because a uint8_t would print as a character.
void PrintTo(const FormatCase& c, std::ostream* os) {
  *os << "time " << c.seconds << " ms " << c.ms << " format " << int(c.format);
}

class PacketTimeFormats : public testing::TestWithParam<FormatCase> {};

TEST_P(PacketTimeFormats, WritesTheText) {
  const FormatCase& c = GetParam();
  EXPECT_EQ(Format(c.seconds, c.ms, c.format), c.text);
}

// The GBK strings are cut into pieces because a hex escape takes in every hex digit that follows:
// "\xEA" directly before "3" would be read as the single escape \xEA3. Keep the cuts when adding
// rows.
INSTANTIATE_TEST_SUITE_P(
    Table, PacketTimeFormats,
    testing::Values(FormatCase{0, 5, 1, "1970-01-01 00:00:00.005"}, FormatCase{kSunday, 0, 0, "2011-03-13 07:06:40"},
                    FormatCase{kSunday, 999, 1, "2011-03-13 07:06:40.999"}, FormatCase{kSunday, 0, 2, "07:06:40"},
                    FormatCase{kSunday, 0, 3, "Sun, Mar 13, 2011, 07:06:40"},
                    FormatCase{kSunday, 0, 4, " 3/13/11 7:06:40 AM"},
                    // Chinese forms in GBK: year, month, day, hour, minute, second marks.
                    FormatCase{kSunday, 0, 5,
                               "2011\xC4\xEA"
                               "3\xD4\xC2"
                               "13\xC8\xD5 07\xCA\xB1"
                               "06\xB7\xD6"
                               "40\xC3\xEB"},
                    FormatCase{kSunday, 0, 6,
                               "2011\xC4\xEA"
                               "3\xD4\xC2"
                               "13\xC8\xD5 \xD0\xC7\xC6\xDA\xC8\xD5 07\xCA\xB1"
                               "06\xB7\xD6"
                               "40\xC3\xEB"},
                    FormatCase{kSunday, 0, 7,
                               "2011\xC4\xEA"
                               "3\xD4\xC2"
                               "13\xC8\xD5 \xC9\xCF\xCE\xE7 7:06:40"},
                    // Hour 12 shows as 0 with the morning marker; 13 as 1 with the afternoon one.
                    FormatCase{kDay + 12 * 3600 + 30 * 60, 0, 4, " 3/13/11 0:30:00 AM"},
                    FormatCase{kDay + 13 * 3600 + 30 * 60, 0, 4, " 3/13/11 1:30:00 PM"},
                    FormatCase{kDay, 0, 4, " 3/13/11 0:00:00 AM"},
                    FormatCase{kDay + 23 * 3600 + 59 * 60 + 59, 0, 7,
                               "2011\xC4\xEA"
                               "3\xD4\xC2"
                               "13\xC8\xD5 \xCF\xC2\xCE\xE7 11:59:59"},
                    // Weekday numerals, Monday first: 2011-03-14 is a Monday, 03-19 a Saturday.
                    FormatCase{kDay + 86400, 0, 3, "Mon, Mar 14, 2011, 00:00:00"},
                    FormatCase{kDay + 6 * 86400, 0, 6,
                               "2011\xC4\xEA"
                               "3\xD4\xC2"
                               "19\xC8\xD5 \xD0\xC7\xC6\xDA\xC1\xF9 00\xCA\xB1"
                               "00\xB7\xD6"
                               "00\xC3\xEB"},
                    FormatCase{kDay + 86400, 0, 6,
                               "2011\xC4\xEA"
                               "3\xD4\xC2"
                               "14\xC8\xD5 \xD0\xC7\xC6\xDA\xD2\xBB 00\xCA\xB1"
                               "00\xB7\xD6"
                               "00\xC3\xEB"},
                    // Unknown codes give an empty line.
                    FormatCase{kSunday, 0, 8, ""}, FormatCase{kSunday, 0, 9, ""}, FormatCase{kSunday, 0, 255, ""},
                    // Outside the calendar's range every field is -1: year 1899, month 0, weekday index 5.
                    FormatCase{kPacketTimeMin - 1, 7, 1, "1899-00--1 -1:-1:-1.007"},
                    FormatCase{kPacketTimeMax + 1, 0, 3, "Sat, ??? -1, 1899, -1:-1:-1"},
                    FormatCase{INT64_MIN, 0, 4, " 0/-1/99 11:-1:-1 AM"}));

// The fields are unsigned 16-bit, so a field of -1 is expected as 0xFFFF.
struct RangeCase {
  int64_t seconds;
  uint16_t stTime[7];  // year, month, day of week, day, hour, minute, second
};

// Days of the week count from Sunday as 0, so the epoch, a Thursday, has 4. The lowest valid time
// is noon on 1969-12-31, twelve hours before the epoch; one second earlier already gives the
// out-of-range values.
TEST(PacketCalendar, RangeEdgesAndEpoch) {
  const RangeCase cases[] = {
      {0, {1970, 1, 4, 1, 0, 0, 0}},
      {kPacketTimeMin, {1969, 12, 3, 31, 12, 0, 0}},
      {kPacketTimeMax, {3001, 1, 4, 1, 20, 59, 59}},
      {kPacketTimeMin - 1, {1899, 0, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF}},
      {kPacketTimeMax + 1, {1899, 0, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF}},
      {INT64_MAX, {1899, 0, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF}},
      {951782400, {2000, 2, 2, 29, 0, 0, 0}},  // leap day of a year divisible by 400
      {4107542400, {2100, 3, 1, 1, 0, 0, 0}},  // 2100 has no 29 February
  };
  for (const RangeCase& c : cases) {
    // Eight slots: the seven calendar fields, then the milliseconds.
    uint16_t st[8];
    PacketFrameTime(c.seconds, 321, st);
    for (int i = 0; i < 7; ++i) EXPECT_EQ(st[i], c.stTime[i]) << c.seconds << " field " << i;
    EXPECT_EQ(st[7], 321) << "milliseconds come from the header, not the conversion";
  }
}

// Any time zone of the process leaves the conversion alone.
TEST(PacketCalendar, AgreesWithTheLibraryUtcCalendarAcrossTheRange) {
  // The fixed seed makes a failure repeat on the next run.
  std::mt19937_64 rng(7);
  std::uniform_int_distribution<int64_t> pick(kPacketTimeMin, kPacketTimeMax);
  for (int n = 0; n < 20000; ++n) {
    const int64_t s = pick(rng);
    const time_t t = static_cast<time_t>(s);
    struct tm c {};
    ASSERT_NE(gmtime_r(&t, &c), nullptr);
    const PacketCalendar p = PacketCalendarOf(s);
    // struct tm counts years from 1900 and months from 0, hence the offsets. The checks are ASSERT
    // so that one wrong rule stops at its first time instead of reporting thousands.
    ASSERT_EQ(p.year, c.tm_year + 1900) << s;
    ASSERT_EQ(p.month, c.tm_mon + 1) << s;
    ASSERT_EQ(p.day, c.tm_mday) << s;
    ASSERT_EQ(p.dayOfWeek, c.tm_wday) << s;
    ASSERT_EQ(p.hour, c.tm_hour) << s;
    ASSERT_EQ(p.minute, c.tm_min) << s;
    ASSERT_EQ(p.second, c.tm_sec) << s;
  }
}

TEST(PacketTimeText, NeverExceedsItsArea) {
  const int64_t times[] = {kPacketTimeMin - 1, kPacketTimeMin, 0, kSunday, kPacketTimeMax};
  for (int64_t t : times)
    for (int format = 0; format < 8; ++format) {
      // 1023 has four digits, so the form with milliseconds comes out one character longer than
      // usual.
      const std::string whole = Format(t, 1023, static_cast<uint8_t>(format));
      // A short area keeps the first cap - 1 bytes of the full text, then the NUL. With 9, kSunday
      // in form 2 just fits as "07:06:40", while form 5 is cut inside a two-byte GBK character:
      // the limit counts bytes, not characters. With 1, only the NUL remains.
      for (size_t cap : {size_t{1}, size_t{2}, size_t{9}})
        EXPECT_EQ(Format(t, 1023, static_cast<uint8_t>(format), cap), whole.substr(0, cap - 1));
    }
  char none = 'x';
  // With no room even for the NUL, nothing may be written and the length is 0.
  EXPECT_EQ(FormatPacketTime(kSunday, 0, 0, &none, 0), 0u);
  EXPECT_EQ(none, 'x');
}

}  // namespace
}  // namespace kq
