/*
 * Finishes a packed two-bytes-per-pixel picture where it lies. Field pictures are first stretched
 * to twice their lines, and the new height goes into the frame, so the drawing that follows works
 * with the final size. The frame's text type then picks one of two drawing paths through function
 * pointers loaded from the companion library; with other types, or without those functions, the
 * picture keeps its doubling and gets no text. The date words are turned into a calendar time
 * once, and both paths use it.
 */
#include "player/frame_osd.h"

#include <cstdio>
#include <cstring>

#include "player/companion.h"

namespace kq {

const char kWeekdayNames[7][7] = {
    "\xD0\xC7\xC6\xDA\xD2\xBB",  // Monday
    "\xD0\xC7\xC6\xDA\xB6\xFE",  // Tuesday
    "\xD0\xC7\xC6\xDA\xC8\xFD",  // Wednesday
    "\xD0\xC7\xC6\xDA\xCB\xC4",  // Thursday
    "\xD0\xC7\xC6\xDA\xCE\xE5",  // Friday
    "\xD0\xC7\xC6\xDA\xC1\xF9",  // Saturday
    "\xD0\xC7\xC6\xDA\xC8\xD5",  // Sunday
};

namespace {

enum : size_t { kYear, kMonth, kDayOfWeek, kDay, kHour, kMinute, kSecond };
// The flag lies above the values 0 to 6 that a weekday needs, and it only decides whether a name
// is written.
constexpr uint16_t kWeekdayFlag = 8;
constexpr uint16_t kMaxRecordText = 32;

bool IsFieldPicture(uint32_t w, uint32_t h) { return (w == 704 || w == 720) && (h == 288 || h == 240); }

// The text function for a picture width, with the size its records are drawn at.
PFN_SHOW_OSD TextFunction(uint32_t width, int* recordSize) {
  CompanionFunctions& c = Companion();
  // The comma expression stores the record size first and then returns the loaded pointer, which
  // may be null.
  if (width >= 1280) return *recordSize = 16, c.pfnShowOsdIpc32.load();
  if (width == 352) return *recordSize = 16, c.pfnShowOsd8306Ex.load();
  return *recordSize = 32, c.pfnShowOsd8306ExEx.load();
}

// The size code ShowOSDEx knows a picture by; -1 for the sizes it has none for.
int OsdSizeCode(uint32_t w, uint32_t h) {
  if (w == 352) return h == 288 ? 0 : h == 240 ? 1 : -1;
  if (w == 704 || w == 720) return h == 576 ? 4 : h == 480 ? 5 : -1;
  return -1;
}

}  // namespace

int32_t DoubleFieldLines(_tagFRAME* frame, uint8_t* picture, size_t capacity) {
  const uint32_t w = frame->wWidth, h = frame->wHeight;
  if (!IsFieldPicture(w, h)) return 0;
  const size_t row = size_t{w} * 2;
  // For 704 x 288 a row is 1408 bytes, so the doubled picture needs 1408 * 288 * 2 = 811008 bytes.
  if (row * h * 2 > capacity) return 0;  // the caller's buffer only holds the field
  // Bottom-up, so that no field row is overwritten before it has moved.
  for (uint32_t y = h; y-- > 1;) std::memcpy(picture + row * (2 * y), picture + row * y, row);
  // The field rows now sit on the even lines; each odd line between two of them becomes their
  // average. Halving before adding keeps the sum within a byte: 255 and 255 give 127 + 127 = 254.
  for (uint32_t y = 0; y + 1 < h; ++y) {
    const uint8_t* above = picture + row * (2 * y);
    const uint8_t* below = above + 2 * row;
    uint8_t* mid = picture + row * (2 * y + 1);
    for (size_t i = 0; i < row; ++i) mid[i] = static_cast<uint8_t>((above[i] >> 1) + (below[i] >> 1));
  }
  std::memcpy(picture + row * (2 * h - 1), picture + row * (2 * h - 2), row);
  frame->wHeight = static_cast<uint16_t>(2 * h);
  return 0;
}

// The range check lets through days a month lacks, and mktime moves those on into the next month.
// On failure `out` still holds the breakdown of time 0, so it can be read whatever the result.
bool FrameCalendarTime(const uint16_t st[8], struct tm* out) {
  std::memset(out, 0, sizeof *out);
  const bool valid = st[kMonth] >= 1 && st[kMonth] <= 12 && st[kDay] >= 1 && st[kDay] <= 31 && st[kHour] <= 23 &&
                     st[kMinute] <= 59 && st[kSecond] <= 59;
  if (st[kYear] >= 1900 && valid) {
    struct tm t {};
    t.tm_year = st[kYear] - 1900;
    t.tm_mon = st[kMonth] - 1;
    t.tm_mday = st[kDay];
    t.tm_hour = st[kHour];
    t.tm_min = st[kMinute];
    t.tm_sec = st[kSecond];
    // A negative value leaves it to mktime to find out whether daylight saving time applies.
    t.tm_isdst = -1;
    const time_t v = mktime(&t);
    if (v != static_cast<time_t>(-1) && localtime_r(&v, out)) return true;
  }
  const time_t zero = 0;
  localtime_r(&zero, out);
  // Reached for a year before 1900, which counts as success, or for a date that was rejected or
  // could not be converted, which does not.
  return st[kYear] < 1900;
}

void FormatDateLine(const uint16_t st[8], const struct tm& cal, char* out, size_t size) {
  if (st[kDayOfWeek] & kWeekdayFlag) {
    // Sunday is 0 in tm_wday and gives (0 + 6) % 7 = 6, the last entry; Monday gives 7 % 7 = 0,
    // the first.
    const int monFirst = (cal.tm_wday + 6) % 7;  // the table starts on Monday, tm_wday on Sunday
    std::snprintf(out, size, "%04d-%02d-%02d %02d:%02d:%02d%s", st[kYear], st[kMonth], st[kDay], st[kHour], st[kMinute],
                  st[kSecond], kWeekdayNames[monFirst]);
  } else {
    std::snprintf(out, size, "%04d-%02d-%02d %02d:%02d:%02d", st[kYear], st[kMonth], st[kDay], st[kHour], st[kMinute],
                  st[kSecond]);
  }
}

void ShowFrameOSD(_tagFRAME* frame, uint8_t* picture, size_t capacity) {
  DoubleFieldLines(frame, picture, capacity);
  // Read after the doubling, which may have changed wHeight.
  const uint32_t W = frame->wWidth, H = frame->wHeight;
  CompanionFunctions& c = Companion();
  // The three functions are required together, even though one picture uses at most one of them.
  if (!c.pfnShowOsdIpc32.load() || !c.pfnShowOsd8306Ex.load() || !c.pfnShowOsd8306ExEx.load()) return;
  if (frame->wOsdType == 0 || frame->wOsdCount == 0 || !frame->pOsdRecords) return;

  struct tm cal;
  const bool dateValid = FrameCalendarTime(frame->stTime, &cal);
  OsdRecord* records = frame->pOsdRecords;
  const int iw = static_cast<int>(W), ih = static_cast<int>(H);

  if (frame->wOsdType == 3) {
    int recordSize = 0;
    PFN_SHOW_OSD draw = TextFunction(W, &recordSize);
    if (!draw) return;  // a later KQ_PLAY_InitDDraw took it away since the look above
    const OsdRecord& first = records[0];
    if (first.byTextMode != 0 && dateValid) {
      char date[128];
      FormatDateLine(frame->stTime, cal, date, sizeof date);
      // The first record's extent fields serve as the position of the date line, and the size
      // argument is 0 instead of recordSize.
      draw(picture, date, first.wExtentX, first.wExtentY, 0, first.byTextAttr, iw, ih, iw);
    }
    // Mode 2 stops after the date; with other modes the first record is also drawn as text by the
    // loop.
    if (first.byTextMode == 2) return;
    for (uint32_t k = 0; k < frame->wOsdCount; ++k) {
      OsdRecord& rec = records[k];
      // The shortened length is stored in the frame's own record, and it keeps the terminator
      // below at index 32 or lower.
      if (rec.wTextLen > kMaxRecordText) rec.wTextLen = kMaxRecordText;
      rec.byText[rec.wTextLen] = 0;
      draw(picture, reinterpret_cast<const char*>(rec.byText), rec.wPosX, rec.wPosY, recordSize, rec.byTextAttr, iw, ih,
           iw);
    }
  } else if (frame->wOsdType == 1) {
    const int code = OsdSizeCode(W, H);
    PFN_SHOW_OSD_EX drawEx = c.pfnShowOsdEx.load();
    if (code < 0 || !drawEx) return;
    const OsdPicture pic{1, W, H, picture, {0, 0}, {2 * W, 2 * W, 2 * W}};
    // The time is passed without looking at dateValid, since cal is filled in either case.
    drawEx(records, &pic, frame->wOsdCount, code, cal.tm_sec, cal.tm_min, cal.tm_hour, cal.tm_mday, cal.tm_mon,
           cal.tm_year, cal.tm_wday, cal.tm_yday, cal.tm_isdst);
  }
}

}  // namespace kq
