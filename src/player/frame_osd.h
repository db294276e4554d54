// Finishing a decoded packed YUY2 picture in place: field pictures are line-doubled, then
// the frame's date line and on-screen text records are drawn through the companion library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>

#include "kqframe.h"

namespace kq {

// Line-doubles a 704 or 720 wide, 288 or 240 line picture in place and doubles the frame's
// wHeight; every other size, and a picture whose doubled size exceeds `capacity` bytes, is
// left as it is. Returns 0.
int32_t DoubleFieldLines(_tagFRAME* frame, uint8_t* picture, size_t capacity);

// Field doubling, then the date line and the text records. `capacity` is the picture
// buffer's size in bytes.
void ShowFrameOSD(_tagFRAME* frame, uint8_t* picture, size_t capacity);

// The frame's date as a calendar time (local time, milliseconds dropped). False for a
// date no calendar time exists for; a year before 1900 gives the breakdown of time 0.
bool FrameCalendarTime(const uint16_t stTime[8], struct tm* out);

// The date line of text kind 3 ("YYYY-MM-DD hh:mm:ss", with the weekday name in GBK when
// the frame's day-of-week word has bit 3 set) into `out` of `size` bytes.
void FormatDateLine(const uint16_t stTime[8], const struct tm& cal, char* out, size_t size);

// The weekday names, Monday first, GBK-encoded.
extern const char kWeekdayNames[7][7];

}  // namespace kq
