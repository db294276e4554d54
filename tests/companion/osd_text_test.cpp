/*
 * Checks the text drawing of the companion library through the function pointers that the player
 * itself would call. Most tests draw on a grey picture surrounded by guard bytes, then compare the
 * bounding box and the extreme Y, U and V values of what changed with what the arguments asked
 * for. The fixture fills the shared function table before each test and empties it afterwards, so
 * nothing may be drawn outside a fixture test. The last test goes through the video decoder
 * instead and compares its output with a reference decoding that has no text.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "companion/companion_loader.h"
#include "kqcompanion.h"
#include "player/stream_frames.h"
#include "player/video_decoder.h"

namespace kq {
namespace {

constexpr int kW = 704, kH = 576;
// The guard is counted in bytes at each end of the buffer. The guard value differs from the grey,
// so grey spilled over a guard is noticed as well.
constexpr size_t kGuard = 256;
constexpr uint8_t kGrey = 128, kGuardByte = 0x5A;

// Where a drawing changed the picture, and the extreme values it left there.
struct Changes {
  // The edges start inside out, so the first changed pixel sets all four of them through min and
  // max. An untouched picture keeps `right` at -1, which is what Any() tests; Width() and Height()
  // mean something only when Any() holds.
  int left = 1 << 30, top = 1 << 30, right = -1, bottom = -1;
  int maxY = 0, maxU = 0, maxV = 0, minU = 255, minV = 255;
  bool Any() const { return right >= 0; }
  // Both edges are inclusive: left 100 and right 139 make a width of 40.
  int Width() const { return right - left + 1; }
  int Height() const { return bottom - top + 1; }
};

// A grey YUY2 picture with guard bands before and after it and right of every row.
class Picture {
 public:
  // The stride is in pixels, two bytes each. The whole buffer is first filled with the guard byte,
  // then only the visible `w * 2` bytes of each row turn grey, which leaves the padding right of
  // the picture as a guard too.
  Picture(int w, int h, int stride) : w_(w), h_(h), stride_(stride), mem_(kGuard * 2 + size_t(stride) * h * 2) {
    std::fill(mem_.begin(), mem_.end(), kGuardByte);
    for (int y = 0; y < h; ++y) std::fill_n(Row(y), w * 2, kGrey);
  }
  uint8_t* Data() { return mem_.data() + kGuard; }
  uint8_t* Row(int y) { return Data() + size_t(y) * stride_ * 2; }

  bool GuardsIntact() {
    // One index checks both ends at once: byte i from the front and byte i from the back.
    for (size_t i = 0; i < kGuard; ++i)
      if (mem_[i] != kGuardByte || mem_[mem_.size() - 1 - i] != kGuardByte) return false;
    for (int y = 0; y < h_; ++y)
      for (int i = w_ * 2; i < stride_ * 2; ++i)
        if (Row(y)[i] != kGuardByte) return false;
    return true;
  }
  Changes Changed() {
    Changes c;
    for (int y = 0; y < h_; ++y) {
      const uint8_t* r = Row(y);
      for (int x = 0; x < w_; ++x) {
        // A pixel counts as changed when its own luma or the chroma it shares with its neighbour
        // is no longer grey. For x = 5 the pair starts at byte 8, with U at 9 and V at 11.
        // Coloured text can therefore widen the box by one pixel, to the edge of a pair.
        const uint8_t* pair = r + 4 * (x / 2);
        if (r[2 * x] == kGrey && pair[1] == kGrey && pair[3] == kGrey) continue;
        c.left = std::min(c.left, x);
        c.right = std::max(c.right, x);
        c.top = std::min(c.top, y);
        c.bottom = std::max(c.bottom, y);
        c.maxY = std::max<int>(c.maxY, r[2 * x]);
        c.maxU = std::max<int>(c.maxU, pair[1]);
        c.maxV = std::max<int>(c.maxV, pair[3]);
        c.minU = std::min<int>(c.minU, pair[1]);
        c.minV = std::min<int>(c.minV, pair[3]);
      }
    }
    return c;
  }

 private:
  int w_, h_, stride_;
  std::vector<uint8_t> mem_;
};

class CompanionText : public ::testing::Test {
 protected:
  void SetUp() override {
    // These are ASSERTs because the tests call through the pointers without looking at them again;
    // a null one has to end the test here.
    ASSERT_NE(testing::CompanionLibrary(), nullptr) << dlerror();
    LoadCompanionFunctions(testing::CompanionLibrary());
    ASSERT_NE(Companion().pfnShowOsd8306ExEx.load(), nullptr);
    ASSERT_NE(Companion().pfnShowOsdEx.load(), nullptr);
  }
  void TearDown() override { LoadCompanionFunctions(nullptr); }

  // Each call draws on a fresh 704x576 picture, so the result describes this one text alone. The
  // guards are checked on the way, for every test that uses it.
  static Changes Draw(const char* text, int x, int y, int size, int colour) {
    Picture p(kW, kH, kW);
    Companion().pfnShowOsd8306ExEx.load()(p.Data(), text, x, y, size, colour, kW, kH, kW);
    EXPECT_TRUE(p.GuardsIntact());
    return p.Changed();
  }
};

TEST_F(CompanionText, DrawsAtThePlaceAndSizeAsked) {
  for (int size : {16, 32, 48}) {
    const Changes c = Draw("Gate 3", 100, 50, size, 0);
    ASSERT_TRUE(c.Any()) << size;
    EXPECT_GE(c.left, 100) << size;
    EXPECT_GE(c.top, 50) << size;
    // For size 16 the box must end by row 68, and by the next checks be more than 8 rows high, end
    // left of column 196 and be wider than 32 pixels.
    EXPECT_LE(c.bottom, 50 + size + 2) << size << ": one line of the size, shadow included";
    EXPECT_GT(c.Height(), size / 2) << size;
    EXPECT_LT(c.right, 100 + 6 * size) << size;
    EXPECT_GT(c.Width(), 2 * size) << size << ": six characters";
  }
}

TEST_F(CompanionText, ColourFollowsTheAttribute) {
  struct {
    int attr;
    const char* name;
    bool highY, highU, highV;
  } cases[] = {
      {0, "white", true, false, false},  {1, "red", false, false, true},       {3, "blue", false, true, false},
      {4, "yellow", true, false, false}, {9, "red again", false, false, true},
  };
  for (auto c : cases) {
    const Changes ch = Draw("HHHH", 20, 20, 48, c.attr);
    ASSERT_TRUE(ch.Any()) << c.name;
    // 200 separates a strong channel from a neutral one, which stays near 128. White and yellow
    // show in luma, red in V, blue in U. Attribute 9 is expected to look like 1.
    EXPECT_EQ(ch.maxY > 200, c.highY) << c.name << " maxY " << ch.maxY;
    EXPECT_EQ(ch.maxU > 200, c.highU) << c.name << " maxU " << ch.maxU;
    EXPECT_EQ(ch.maxV > 200, c.highV) << c.name << " maxV " << ch.maxV;
  }
}

// GBK text is decoded, not drawn byte by byte: three Chinese characters are three
// full-width glyphs; bytes that are no GBK do not stop the rest of the line.
TEST_F(CompanionText, GbkTextIsDecoded) {
  // Six bytes form three characters, so at size 32 the width must lie between 80 and 128 pixels.
  const Changes cjk = Draw("\xD0\xC7\xC6\xDA\xC1\xF9", 10, 10, 32, 0);  // the Saturday name
  ASSERT_TRUE(cjk.Any());
  EXPECT_GT(cjk.Width(), int(2.5 * 32));
  EXPECT_LT(cjk.Width(), 4 * 32);
  // The literal is split because a hex escape takes in every hex digit that follows: joined, A to
  // F would become part of the last `\xFF`.
  const Changes bad = Draw(
      "\xFF\xFF"
      "ABCDEF",
      10, 10, 32, 0);
  ASSERT_TRUE(bad.Any());
  EXPECT_GT(bad.Width(), 5 * 16);
}

// Text partly inside must still leave pixels and text wholly outside none. The INT_MAX and INT_MIN
// rows catch arithmetic on the position that would overflow an int, and sizes of -5 and 100000
// must still draw something.
TEST_F(CompanionText, ClippedToThePicture) {
  struct {
    int x, y, size;
    bool drawn;
  } cases[] = {
      {kW - 10, kH - 10, 32, true},  {-20, -20, 48, true},    {kW + 100, 0, 32, false}, {0, kH + 5, 32, false},
      {-100000, 0, 32, false},       {0, 0, 100000, true},    {10, 10, -5, true},       {INT_MAX, INT_MAX, 32, false},
      {INT_MIN, INT_MIN, 32, false}, {0, INT_MAX, 32, false},
  };
  for (auto c : cases) {
    const Changes ch = Draw("WWWWWWWW", c.x, c.y, c.size, 0);
    EXPECT_EQ(ch.Any(), c.drawn) << c.x << "," << c.y << " size " << c.size;
  }
  // Rows with padding beyond the width: the padding stays untouched.
  Picture padded(kW, 64, kW + 16);
  // The text starts at column 600 and is far longer than the 104 columns left, so it must be cut
  // at 704 and not run into the 16 pixels of padding.
  Companion().pfnShowOsdIpc32.load()(padded.Data(), "WWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWW", 600, 0, 32, 0, kW, 64, kW + 16);
  EXPECT_TRUE(padded.GuardsIntact());
  EXPECT_TRUE(padded.Changed().Any());
}

TEST_F(CompanionText, RefusesNonsenseArguments) {
  Picture p(kW, kH, kW);
  auto draw = Companion().pfnShowOsd8306Ex.load();
  // One argument is bad in each call: no picture, no text, zero width, negative height, a stride
  // shorter than the row. The first has no picture to inspect, so it passes by returning.
  draw(nullptr, "x", 0, 0, 16, 0, kW, kH, kW);
  draw(p.Data(), nullptr, 0, 0, 16, 0, kW, kH, kW);
  draw(p.Data(), "x", 0, 0, 16, 0, 0, kH, kW);
  draw(p.Data(), "x", 0, 0, 16, 0, kW, -1, kW);
  draw(p.Data(), "x", 0, 0, 16, 0, kW, kH, kW - 1);
  EXPECT_FALSE(p.Changed().Any());
  EXPECT_TRUE(p.GuardsIntact());
}

TEST_F(CompanionText, ShowOsdExDrawsEveryRecordAtItsSizeCode) {
  std::vector<OsdRecord> records(2);
  auto set = [](OsdRecord* r, int x, int y, const char* s) {
    r->wPosX = uint16_t(x);
    r->wPosY = uint16_t(y);
    r->wTextLen = uint16_t(std::strlen(s));
    std::memcpy(r->byText, s, r->wTextLen);
  };
  set(&records[0], 10, 10, "Door");
  set(&records[1], 10, 200, "Yard");
  struct {
    // A `lineMax` of 0 marks a size code that must draw nothing. Otherwise it limits how far below
    // row 200 the second record may reach: for code 0 the last changed row is at most 218.
    int code, w, h, lineMax;
  } cases[] = {{4, 704, 576, 34}, {5, 720, 480, 34}, {0, 352, 288, 18}, {1, 352, 240, 18}, {7, 704, 576, 0}};
  for (auto c : cases) {
    Picture p(c.w, c.h, c.w);
    const OsdPicture pic{1, uint32_t(c.w), uint32_t(c.h), p.Data(), {0, 0}, {2u * c.w, 2u * c.w, 2u * c.w}};
    Companion().pfnShowOsdEx.load()(records.data(), &pic, 2, c.code, 0, 0, 0, 1, 0, 111, 0, 0, 0);
    EXPECT_TRUE(p.GuardsIntact());
    const Changes ch = p.Changed();
    if (c.lineMax == 0) {
      EXPECT_FALSE(ch.Any()) << "unknown size code " << c.code;
      continue;
    }
    ASSERT_TRUE(ch.Any()) << c.code;
    EXPECT_GE(ch.top, 10);
    EXPECT_GE(ch.bottom, 200) << "the second record is drawn too";
    EXPECT_LE(ch.bottom, 200 + c.lineMax) << "lines of the size code's height";
  }
}

// The whole chain: a decoded picture gets its date line drawn in, and nothing else changes.
TEST_F(CompanionText, DecodedPictureGetsItsDateLine) {
  tools::H264EncoderOptions o;
  o.width = 704;
  o.height = 288;
  const auto packets = tools::EncodeTestSequence(o, 1);
  ASSERT_EQ(packets.size(), 1u);
  testing::ReferenceDecoder ref;
  const auto plain = ref.DecodeAll(packets);
  ASSERT_EQ(plain.size(), 1u);

  OsdRecord rec{};
  rec.byTextMode = 2;  // the date line only
  rec.wExtentX = 16;
  rec.wExtentY = 16;
  _tagFRAME f = testing::MakeFrame(packets[0], 1, 704, 288);
  const uint16_t st[8] = {2011, 3, 8, 5, 14, 7, 9, 250};
  std::copy(st, st + 8, f.stTime);
  f.wOsdType = 3;
  f.wOsdCount = 1;
  f.pOsdRecords = &rec;
  CVideoDecoder dec;
  std::vector<uint8_t> picture(704 * 576 * 2);
  ASSERT_GT(dec.Decode(&f, picture.data(), picture.size()), 0);
  ASSERT_EQ(f.wHeight, 576);
  // Even rows below the text are the decoded field's rows.
  const size_t row = 704 * 2;
  int changedRows = 0;
  for (int y = 0; y < 288; ++y) {
    // Row y of the decoded field is row 2y of the finished picture, so field row 20 is compared
    // with picture row 40. The odd rows have no counterpart in the field and are not compared.
    const bool same = std::equal(&plain[0].yuy2[row * y], &plain[0].yuy2[row * y] + row, &picture[row * 2 * y]);
    if (!same) {
      ++changedRows;
      // Changed rows must lie above picture row 46, so field row 22 is the last that may differ.
      EXPECT_LT(2 * y, 16 + 30) << "only the date line's rows change";
    }
  }
  // Without a lower bound the test would also pass if no date line were drawn at all.
  EXPECT_GT(changedRows, 5);
}

}  // namespace
}  // namespace kq
