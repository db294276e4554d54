/*
 * Checks ShowFrameOSD and DoubleFieldLines without any real text drawing behind them. The fixture
 * puts recording functions into the process-wide Companion() table, so text calls land in g_calls
 * or g_exCalls, and the tests compare names, positions and sizes instead of pixels. SetUp empties
 * both lists and TearDown reloads the table; a test that loops over cases must also clear the list
 * it reads at the top of each round. The DoubleFieldLines tests use no fixture, because they
 * compare the picture bytes themselves.
 */
#include "player/frame_osd.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "player/companion.h"

namespace kq {
namespace {

// Every text call the drawing code makes, in order.
struct TextCall {
  std::string fn, text;
  int x, y, size, colour, w, h, stride;
};
// The picture description and the first text are copied during the call, so the checks do not
// depend on how long the caller's structures live. tm takes the nine trailing ints in call order.
struct ExCall {
  int count, sizeCode;
  OsdPicture picture;
  int tm[9];
  std::string firstText;
};
std::vector<TextCall> g_calls;
std::vector<ExCall> g_exCalls;

// The recorded signature has no user argument, so the name comes in as a template argument: each
// instantiation is a separate function that writes its own kName into the call.
template <const char* kName>
void Record(uint8_t*, const char* text, int x, int y, int size, int colour, int w, int h, int stride) {
  g_calls.push_back({kName, text, x, y, size, colour, w, h, stride});
}
// Arrays at namespace scope, because a string literal cannot be a template argument.
constexpr char kIpc32[] = "ShowOSDIPC_32", k8306Ex[] = "ShowOSD8306Ex", k8306ExEx[] = "ShowOSD8306ExEx";

void RecordEx(const OsdRecord* records, const OsdPicture* picture, int count, int sizeCode, int a, int b, int c, int d,
              int e, int f, int g, int h, int i) {
  // records[0] is read without a look at count, so at least one record must be passed. Its text is
  // taken by wTextLen, not up to a zero.
  g_exCalls.push_back({count,
                       sizeCode,
                       *picture,
                       {a, b, c, d, e, f, g, h, i},
                       std::string(reinterpret_cast<const char*>(records[0].byText), records[0].wTextLen)});
}

class FrameOsdTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_calls.clear();
    g_exCalls.clear();
    // All four pointers are set again for each test, so a test may put one to null without
    // restoring it.
    CompanionFunctions& c = Companion();
    c.pfnShowOsdIpc32 = &Record<kIpc32>;
    c.pfnShowOsd8306Ex = &Record<k8306Ex>;
    c.pfnShowOsd8306ExEx = &Record<k8306ExEx>;
    c.pfnShowOsdEx = &RecordEx;
  }
  void TearDown() override { LoadCompanionFunctions(nullptr); }

  // A kind-3 frame dated 5 March 2011 (a Saturday), 14:07:09.250, with two records.
  _tagFRAME Frame(uint16_t w, uint16_t h, uint8_t dateMode) {
    // Fresh records on each call undo what an earlier case changed. Frames share this one vector,
    // so use just the latest frame returned.
    records_.assign(2, OsdRecord{});
    records_[0].byTextMode = dateMode;
    // Record 0 serves two lines: wExtentX and wExtentY place the date line, wPosX and wPosY its
    // own text, and byTextAttr colours the date.
    records_[0].wExtentX = 10;
    records_[0].wExtentY = 20;
    records_[0].byTextAttr = 3;
    SetText(&records_[0], "CAM 1");
    records_[0].wPosX = 30;
    records_[0].wPosY = 40;
    SetText(&records_[1], "Gate");
    records_[1].byTextAttr = 5;
    _tagFRAME f{};
    f.wWidth = w;
    f.wHeight = h;
    // Order: year, month, day of week, day, hour, minute, second, milliseconds. The day of week
    // stays 0 although the date is a Saturday.
    const uint16_t st[8] = {2011, 3, 0, 5, 14, 7, 9, 250};
    std::copy(st, st + 8, f.stTime);
    f.wOsdType = 3;
    f.wOsdCount = 2;
    f.pOsdRecords = records_.data();
    picture_.assign(size_t(w) * h * 4, 0x80);
    return f;
  }
  // Writes no terminating zero, so a reader has to go by wTextLen.
  static void SetText(OsdRecord* r, const std::string& s) {
    std::copy(s.begin(), s.end(), r->byText);
    r->wTextLen = uint16_t(s.size());
  }

  std::vector<OsdRecord> records_;
  std::vector<uint8_t> picture_;
};

// Widths 1280 and 1920 share one function and 352 has its own; 704 and 1024 share the third, which
// alone gets record size 32.
TEST_F(FrameOsdTest, FunctionAndRecordSizeFollowTheWidth) {
  struct {
    uint16_t w, h;
    const char* fn;
    int recordSize;
  } cases[] = {{1920, 1080, kIpc32, 16},
               {1280, 720, kIpc32, 16},
               {352, 288, k8306Ex, 16},
               {704, 576, k8306ExEx, 32},
               {1024, 768, k8306ExEx, 32}};
  for (auto c : cases) {
    g_calls.clear();
    _tagFRAME f = Frame(c.w, c.h, 1);
    ShowFrameOSD(&f, picture_.data(), picture_.size());
    // Text mode 1 gives the date line and then the two records.
    ASSERT_EQ(g_calls.size(), 3u) << c.w;
    for (const TextCall& call : g_calls) {
      EXPECT_EQ(call.fn, c.fn) << c.w;
      EXPECT_EQ(call.w, c.w);
      EXPECT_EQ(call.h, c.h);
      // The stride passed is the width itself, not the two bytes per pixel that the kind-1 pitches
      // count.
      EXPECT_EQ(call.stride, c.w);
    }
    EXPECT_EQ(g_calls[0].size, 0) << "the date line";
    EXPECT_EQ(g_calls[1].size, c.recordSize);
  }
}

// Record 0's mode decides for the whole frame: record 1 keeps mode 0 throughout, yet its text
// disappears when record 0 has mode 2.
TEST_F(FrameOsdTest, DateLineAndRecordsByTextMode) {
  struct {
    uint8_t mode;
    std::vector<std::string> texts;
  } cases[] = {
      {0, {"CAM 1", "Gate"}},
      {1, {"2011-03-05 14:07:09", "CAM 1", "Gate"}},
      {2, {"2011-03-05 14:07:09"}},
  };
  for (const auto& c : cases) {
    g_calls.clear();
    _tagFRAME f = Frame(704, 576, c.mode);
    ShowFrameOSD(&f, picture_.data(), picture_.size());
    std::vector<std::string> texts;
    for (const auto& call : g_calls) texts.push_back(call.text);
    EXPECT_EQ(texts, c.texts) << int(c.mode);
  }
  g_calls.clear();
  _tagFRAME f = Frame(704, 576, 1);
  ShowFrameOSD(&f, picture_.data(), picture_.size());
  ASSERT_EQ(g_calls.size(), 3u);
  EXPECT_EQ(g_calls[0].x, 10);
  EXPECT_EQ(g_calls[0].y, 20);
  EXPECT_EQ(g_calls[0].colour, 3) << "record 0's attribute";
  EXPECT_EQ(g_calls[1].x, 30);
  EXPECT_EQ(g_calls[1].y, 40);
  EXPECT_EQ(g_calls[2].colour, 5);
}

// The name has to come from year, month and day, since the day-of-week word holds 8, which is no
// weekday. Mode 2 leaves the date line as the sole call, and 29 February 2024 covers a leap day.
TEST_F(FrameOsdTest, WeekdayNameNamesTheDatesDay) {
  struct {
    uint16_t year, month, day;
    const char* name;
  } cases[] = {
      {2011, 3, 5, "\xD0\xC7\xC6\xDA\xC1\xF9"},   // Saturday
      {2011, 3, 6, "\xD0\xC7\xC6\xDA\xC8\xD5"},   // Sunday
      {2011, 3, 7, "\xD0\xC7\xC6\xDA\xD2\xBB"},   // Monday
      {2024, 2, 29, "\xD0\xC7\xC6\xDA\xCB\xC4"},  // Thursday
  };
  for (auto c : cases) {
    g_calls.clear();
    _tagFRAME f = Frame(704, 576, 2);
    f.stTime[0] = c.year;
    f.stTime[1] = c.month;
    f.stTime[3] = c.day;
    f.stTime[2] = 8;  // the stream asks for the weekday name
    ShowFrameOSD(&f, picture_.data(), picture_.size());
    ASSERT_EQ(g_calls.size(), 1u);
    char want[64];
    snprintf(want, sizeof want, "%04d-%02d-%02d 14:07:09%s", c.year, c.month, c.day, c.name);
    EXPECT_EQ(g_calls[0].text, want);
  }
}

// A date no calendar has still lets the picture and its records through, without a date line.
TEST_F(FrameOsdTest, InvalidDateDrawsNoDateLine) {
  // Each row breaks one part: month 13, month 0, day 32, hour 24, minute 60, second 60. The last
  // row also asks for the weekday name, which does not bring the date line back.
  const uint16_t bad[][8] = {{2011, 13, 0, 5, 14, 7, 9, 0}, {2011, 0, 0, 5, 14, 7, 9, 0},
                             {2011, 3, 0, 32, 14, 7, 9, 0}, {2011, 3, 0, 5, 24, 7, 9, 0},
                             {2011, 3, 0, 5, 14, 60, 9, 0}, {2011, 3, 8, 5, 14, 7, 60, 0}};
  for (const auto& st : bad) {
    g_calls.clear();
    _tagFRAME f = Frame(704, 576, 1);
    std::copy(st, st + 8, f.stTime);
    ShowFrameOSD(&f, picture_.data(), picture_.size());
    ASSERT_EQ(g_calls.size(), 2u) << st[1] << "/" << st[3];
    EXPECT_EQ(g_calls[0].text, "CAM 1");
  }
}

// The cut is written back: wTextLen goes from 40 to 32 in the caller's record, so drawing changes
// the frame's records.
TEST_F(FrameOsdTest, LongTextIsCutTo32Bytes) {
  _tagFRAME f = Frame(704, 576, 0);
  SetText(&records_[1], std::string(40, 'x'));
  ShowFrameOSD(&f, picture_.data(), picture_.size());
  ASSERT_EQ(g_calls.size(), 2u);
  EXPECT_EQ(g_calls[1].text, std::string(32, 'x'));
  EXPECT_EQ(records_[1].wTextLen, 32);
}

// Each attempt starts from a fresh valid frame, so one condition at a time is what stops the
// drawing.
TEST_F(FrameOsdTest, NothingDrawnWithoutRecordsKindOrAllThreeFunctions) {
  _tagFRAME f = Frame(704, 576, 1);
  f.wOsdType = 0;
  ShowFrameOSD(&f, picture_.data(), picture_.size());
  f = Frame(704, 576, 1);
  f.wOsdCount = 0;
  ShowFrameOSD(&f, picture_.data(), picture_.size());
  f = Frame(704, 576, 1);
  f.pOsdRecords = nullptr;
  ShowFrameOSD(&f, picture_.data(), picture_.size());
  f = Frame(704, 576, 1);
  f.wOsdType = 2;
  ShowFrameOSD(&f, picture_.data(), picture_.size());
  f = Frame(704, 576, 1);
  // A 704-wide frame draws through ShowOSD8306ExEx, yet the missing ShowOSDIPC_32 alone stops it.
  Companion().pfnShowOsdIpc32 = nullptr;
  ShowFrameOSD(&f, picture_.data(), picture_.size());
  EXPECT_TRUE(g_calls.empty());
  EXPECT_TRUE(g_exCalls.empty());
}

TEST_F(FrameOsdTest, KindOneGoesThroughShowOsdExBySizeCode) {
  // A code of -1 is this table's mark for a size that gets no call at all.
  struct {
    uint16_t w, h;
    int code;
  } cases[] = {{352, 288, 0}, {352, 240, 1}, {704, 576, 4},   {720, 576, 4},
               {704, 480, 5}, {720, 480, 5}, {1280, 720, -1}, {704, 400, -1}};
  for (auto c : cases) {
    g_exCalls.clear();
    _tagFRAME f = Frame(c.w, c.h, 1);
    f.wOsdType = 1;
    ShowFrameOSD(&f, picture_.data(), picture_.size());
    if (c.code < 0) {
      EXPECT_TRUE(g_exCalls.empty()) << c.w << "x" << c.h;
      continue;
    }
    ASSERT_EQ(g_exCalls.size(), 1u) << c.w << "x" << c.h;
    const ExCall& e = g_exCalls[0];
    EXPECT_EQ(e.sizeCode, c.code);
    EXPECT_EQ(e.count, 2);
    EXPECT_EQ(e.firstText, "CAM 1");
    EXPECT_EQ(e.picture.dwKind, 1u);
    EXPECT_EQ(e.picture.dwWidth, c.w);
    EXPECT_EQ(e.picture.dwHeight, c.h);
    EXPECT_EQ(e.picture.pPicture, picture_.data());
    EXPECT_EQ(e.picture.dwPitch[0], 2u * c.w);
    EXPECT_EQ(e.picture.dwPitch[2], 2u * c.w);
    // 2011-03-05 14:07:09, a Saturday, the 64th day of the year (0-based 63).
    const int tm[7] = {9, 7, 14, 5, 2, 111, 6};
    // Order and bases are those of the C struct tm: March is 2, 2011 is 111, Saturday is 6. The
    // day of the year is 31 + 28 + 5 - 1 = 63.
    for (int i = 0; i < 7; ++i) EXPECT_EQ(e.tm[i], tm[i]) << i;
    EXPECT_EQ(e.tm[7], 63);
  }
  g_exCalls.clear();
  Companion().pfnShowOsdEx = nullptr;
  _tagFRAME f = Frame(704, 576, 1);
  f.wOsdType = 1;
  ShowFrameOSD(&f, picture_.data(), picture_.size());
  EXPECT_TRUE(g_exCalls.empty());
}

// A field picture grows to full height in place: even rows the field, odd rows the halved
// sum of their neighbours (each half rounded down), the last row a copy of the one above.
TEST(DoubleFieldLines, DoublesFieldSizesInPlace) {
  // Doubling takes both a width of 704 or 720 and a height of 240 or 288; 352 x 288 and 640 x 288
  // fail on the width alone.
  struct {
    uint16_t w, h;
    bool doubled;
  } cases[] = {{720, 288, true},  {704, 288, true},  {704, 240, true},  {720, 240, true},
               {704, 576, false}, {352, 288, false}, {720, 480, false}, {640, 288, false}};
  for (auto c : cases) {
    const size_t row = size_t(c.w) * 2;
    std::vector<uint8_t> pic(row * c.h * 2, 0xEE);
    for (size_t y = 0; y < c.h; ++y)
      for (size_t i = 0; i < row; ++i) pic[row * y + i] = uint8_t(y % 3 == 0 ? 255 : (y * 7 + i) & 0xFF);
    // A copy of the field is needed because doubling overwrites it: field row y ends up in row 2 *
    // y of the same buffer.
    const std::vector<uint8_t> field(pic.begin(), pic.begin() + row * c.h);
    _tagFRAME f{};
    f.wWidth = c.w;
    f.wHeight = c.h;
    EXPECT_EQ(DoubleFieldLines(&f, pic.data(), pic.size()), 0);
    if (!c.doubled) {
      EXPECT_EQ(f.wHeight, c.h);
      EXPECT_TRUE(std::equal(field.begin(), field.end(), pic.begin())) << c.w << "x" << c.h;
      continue;
    }
    ASSERT_EQ(f.wHeight, 2 * c.h);
    for (size_t y = 0; y < c.h; ++y) {
      ASSERT_TRUE(std::equal(&field[row * y], &field[row * y] + row, &pic[row * 2 * y])) << "row " << 2 * y;
      // The last field row has no row below to average with; its odd row is checked after the
      // loop.
      if (y + 1 == c.h) break;
      for (size_t i = 0; i < row; ++i)
        ASSERT_EQ(pic[row * (2 * y + 1) + i], field[row * y + i] / 2 + field[row * (y + 1) + i] / 2)
            << "row " << 2 * y + 1;
    }
    EXPECT_TRUE(std::equal(&pic[row * (2 * c.h - 2)], &pic[row * (2 * c.h - 1)], &pic[row * (2 * c.h - 1)]));
  }
  // Two rows of 255 average to 254, the rule's rounding.
  std::vector<uint8_t> white(720 * 2 * 288 * 2, 255);
  _tagFRAME f{};
  f.wWidth = 720;
  f.wHeight = 288;
  DoubleFieldLines(&f, white.data(), white.size());
  // Byte 1440 starts row 1, the first filled-in row. Each half is 255 / 2 = 127 and 127 + 127 =
  // 254; halving the full sum would give 255.
  EXPECT_EQ(white[720 * 2], 254);
}

// Doubling would need 704 * 2 * 576 = 811008 bytes and the buffer has 405504, so the height must
// stay 288.
TEST(DoubleFieldLines, BufferHoldingOnlyTheFieldIsLeftAlone) {
  std::vector<uint8_t> pic(704 * 2 * 288, 7);
  _tagFRAME f{};
  f.wWidth = 704;
  f.wHeight = 288;
  DoubleFieldLines(&f, pic.data(), pic.size());
  EXPECT_EQ(f.wHeight, 288);
}

}  // namespace
}  // namespace kq
