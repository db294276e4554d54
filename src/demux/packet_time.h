// The recording time of packet streams: seconds since 1970-01-01 UTC turned into calendar
// fields without any time-zone shift, and the time line's text in one of eight formats.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kq {

// The seconds the calendar conversion accepts; outside them every converted field is -1.
constexpr int64_t kPacketTimeMin = -43200;       // 1969-12-31 12:00:00
constexpr int64_t kPacketTimeMax = 32535291599;  // 3001-01-01 20:59:59

struct PacketCalendar {
  int year;                       // e.g. 2011; 1899 when out of range
  int month;                      // 1 to 12; 0 when out of range
  int dayOfWeek;                  // 0 Sunday to 6 Saturday; -1 when out of range
  int day, hour, minute, second;  // -1 when out of range
};

PacketCalendar PacketCalendarOf(int64_t seconds);

// The frame's stTime: year, month, day of week, day, hour, minute, second, milliseconds
// (a field of -1 reads 0xFFFF).
void PacketFrameTime(int64_t seconds, uint32_t milliseconds, uint16_t stTime[8]);

// Text areas the time line is written into.
constexpr size_t kPacketTimeTextSize = 128;

// Writes the time line of format `format` (0 to 7; any other code gives an empty text) into
// `out`, NUL-terminated and never longer than capacity - 1 bytes; returns the bytes before
// the NUL. The Chinese forms are GBK.
uint32_t FormatPacketTime(int64_t seconds, uint32_t milliseconds, uint8_t format, char* out, size_t capacity);

}  // namespace kq
