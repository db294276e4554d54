// KQMS packet streams: packet checks, video fields and the on-screen text records as tables
// over hand-built packets, then a written stream read back.
#include <gtest/gtest.h>

#include <ctime>

#include "demux/demux5kp.h"
#include "demux/demux_frames.h"
#include "kqmux/kqms_stream.h"
#include "platform/locale.h"

namespace kq {
namespace {

using mux::KqmsAudioPacket;
using mux::KqmsRecord;
using mux::KqmsVideoFields;
using mux::KqmsVideoPacket;
using test::Cat;
using test::DrainAll;
using test::Handle;
using test::Push;

// Closes the hand-built streams below: a packet is taken only once a sync word stands right behind
// it, so the last packet of a push needs one more sync to come out.
const std::vector<uint8_t> kSync = {'K', 'Q', 'M', 'S'};
// No byte is 'K', so a search for the sync word cannot stop inside a picture.
const std::vector<uint8_t> kPic(100, 0x11);
// Expected directly after the seconds, without the space that stands before the English SUN.
const std::string kSundayGbk = "\xD0\xC7\xC6\xDA\xC8\xD5";

// Gives 8 + extra bytes: the sync, the length word as passed in little-endian order, then zeros.
// The word holds the header length from bit 0 and the payload length from bit 9, so a test can
// state lengths that do not agree with the bytes present.
std::vector<uint8_t> Raw(uint32_t word, size_t extra) {
  std::vector<uint8_t> p = kSync;
  mux::PutLE32(&p, word);
  p.resize(8 + extra, 0);
  return p;
}

// Leaves frameKind at the writer's default, which the tests below rely on to be a key frame;
// Predicted overrides it with 0.
KqmsVideoFields Key(uint32_t seconds, std::vector<KqmsRecord> records = {}) {
  KqmsVideoFields f;
  f.seconds = seconds;
  f.records = std::move(records);
  return f;
}

KqmsVideoFields Predicted(uint32_t seconds) {
  KqmsVideoFields f = Key(seconds);
  f.frameKind = 0;
  return f;
}

// The first push holds two whole packets but yields one frame, since only the first has a sync
// behind it. Two more bytes of sync change nothing; the fourth byte releases the second packet.
TEST(Demux5KP, PacketIsTakenWhenTheNextSyncArrives) {
  Handle h(5);
  Push(h.d, Cat({KqmsVideoPacket(Key(0), kPic), KqmsVideoPacket(Predicted(0), kPic)}));
  EXPECT_EQ(Demux_count(h.d), 1);
  Push(h.d, std::vector<uint8_t>{'K', 'Q'});
  EXPECT_EQ(Demux_count(h.d), 1);
  Push(h.d, std::vector<uint8_t>{'M', 'S'});
  EXPECT_EQ(Demux_count(h.d), 2);
  // A packet followed by anything but a sync word is lost, not waited for.
  Handle lost(5);
  // The second packet is whole, but the bytes behind it are "xKQM", so it is dropped although a
  // sync starts one byte later. Only the first packet counts.
  Push(lost.d, Cat({KqmsVideoPacket(Key(0), kPic), KqmsVideoPacket(Predicted(0), kPic), {'x'}, kSync}));
  EXPECT_EQ(Demux_count(lost.d), 1);
  Handle end(5);
  Push(end.d, Cat({KqmsVideoPacket(Key(0), kPic), KqmsVideoPacket(Predicted(0), kPic)}));
  // The end of the data takes the place of the missing sync, so the held packet comes out without
  // further bytes.
  EXPECT_EQ(Demux_end(end.d), 1);
  EXPECT_EQ(Demux_count(end.d), 2) << "the last packet at the end of the data";
}

// The stamp is (seconds * 1000 + centis * 10) modulo 2^32: 1300000000 s is 1300000000000 ms, less
// 302 * 2^32 leaves 2919876608. The milliseconds are centis * 10 and never carry into the seconds,
// so 127 gives 1270. Of the four frame kinds only 1 is a key frame; 0, 2 and 3 give 0x2001. The
// row without a date holds what a struct tm full of -1 gives: 1900 - 1, -1 + 1, then 0xFFFF.
TEST(Demux5KP, VideoFields) {
  const struct {
    uint32_t seconds, centis, frameKind;
    uint32_t stamp;
    uint16_t date[8];
    uint16_t type;
  } cases[] = {
      {.seconds = 0, .centis = 50, .frameKind = 1, .stamp = 500, .date = {1970, 1, 4, 1, 0, 0, 0, 500}, .type = 0x2000},
      {.seconds = 1300000000,
       .centis = 0,
       .frameKind = 0,
       .stamp = 2919876608u,
       .date = {2011, 3, 0, 13, 7, 6, 40, 0},
       .type = 0x2001},
      {.seconds = 1300000001,
       .centis = 127,
       .frameKind = 2,
       .stamp = 2919878878u,
       .date = {2011, 3, 0, 13, 7, 6, 41, 1270},
       .type = 0x2001},
      {.seconds = 1300000001,
       .centis = 99,
       .frameKind = 3,
       .stamp = 2919878598u,
       .date = {2011, 3, 0, 13, 7, 6, 41, 990},
       .type = 0x2001},
      // Seconds from 2^31 on count back from 1970; far back the calendar has no date.
      {.seconds = 0xFFFFF1F0u,
       .centis = 0,
       .frameKind = 1,
       .stamp = 4291367296u,
       .date = {1969, 12, 3, 31, 23, 0, 0, 0},
       .type = 0x2000},
      {.seconds = 0xFFFF0000u,
       .centis = 0,
       .frameKind = 1,
       .stamp = 4229431296u,
       .date = {1899, 0, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0},
       .type = 0x2000},
  };
  for (const auto& c : cases) {
    KqmsVideoFields f = Key(c.seconds);
    f.centis = c.centis;
    f.frameKind = c.frameKind;
    f.seqNo = 77;
    Handle h(5);
    Push(h.d, Cat({KqmsVideoPacket(f, kPic), kSync}));
    const auto got = DrainAll(h.d);
    ASSERT_EQ(got.size(), 1u);
    const _tagFRAME& r = got[0].rec;
    EXPECT_EQ(r.wFrameType, c.type);
    EXPECT_EQ(r.dwTimeStamp, c.stamp) << c.seconds;
    // The order is year, month, weekday with Sunday as 0, day, hour, minute, second, millisecond.
    for (int i = 0; i < 8; ++i) EXPECT_EQ(r.stTime[i], c.date[i]) << c.seconds << " field " << i;
    EXPECT_EQ(r.wWidth, 352);
    EXPECT_EQ(r.wHeight, 288);
    EXPECT_EQ(r.dwFrameNo, 77u);
    EXPECT_EQ(r.byStreamKind, 0);
    // Set on a video frame even when it has no records, as here; audio frames leave it 0.
    EXPECT_EQ(r.wOsdType, 4);
    EXPECT_EQ(r.dwHeaderLen, 20u);
    EXPECT_EQ(got[0].payload, kPic);
    EXPECT_EQ(got[0].header.size(), 20u);
  }
}

// The stream value picks the frame type and is also handed through in byStreamKind. Values without
// a known codec still yield a frame, with type 0. Stream 0 occurs for video as well, so only the
// frame type tells the two apart.
TEST(Demux5KP, AudioCodecs) {
  const struct {
    uint32_t stream;
    uint16_t type;
  } cases[] = {{0, 0x1001}, {6, 0x1003}, {8, 0x1000}, {10, 0x1002}, {2, 0}, {4, 0}, {12, 0}, {14, 0}};
  for (const auto& c : cases) {
    Handle h(5);
    Push(h.d, Cat({KqmsAudioPacket(c.stream, std::vector<uint8_t>(320, 1)), kSync}));
    const auto got = DrainAll(h.d);
    ASSERT_EQ(got.size(), 1u) << c.stream;
    EXPECT_EQ(got[0].rec.wFrameType, c.type) << c.stream;
    EXPECT_EQ(got[0].rec.byStreamKind, c.stream);
    EXPECT_EQ(got[0].rec.dwPayloadLen, 320u);
    EXPECT_EQ(got[0].rec.dwHeaderLen, 8u);
    EXPECT_EQ(got[0].rec.wOsdType, 0);
    // An audio header is just the sync and one word, with no room for a time, so the date stays
    // zero.
    EXPECT_EQ(got[0].rec.stTime[0], 0);
  }
}

// Each bad packet is followed by a good one, which must be the only frame. With both lengths 0, a
// parser that stepped on by the stated lengths would never move, so the search has to go on behind
// the sync instead.
TEST(Demux5KP, MalformedPacketsCostTheirSyncOnly) {
  const auto good = KqmsVideoPacket(Key(5), kPic);
  const struct {
    const char* what;
    std::vector<uint8_t> packet;
  } cases[] = {
      {"header and payload length 0", Raw(0, 12)},
      {"video header shorter than its words", Raw((1u << 28) | 16 | (8u << 9), 16)},
      {"audio header shorter than its word", Raw(6 | (20u << 9), 20)},
      {"no sync behind", Cat({KqmsAudioPacket(8, std::vector<uint8_t>(20, 1)), {'x', 'x', 'x', 'x'}})},
  };
  for (const auto& c : cases) {
    Handle h(5);
    const auto s = Cat({c.packet, good, kSync});
    ASSERT_EQ(Push(h.d, s), 1) << c.what;  // returns at all
    const auto got = DrainAll(h.d);
    ASSERT_EQ(got.size(), 1u) << c.what;
    EXPECT_EQ(got[0].rec.dwFrameNo, 0u);
    // The position counts from the start of the stream and includes skipped bytes. In the first
    // case s has 20 + 120 + 4 = 144 bytes, so the good packet is expected at 144 - 4 - 120 = 20.
    EXPECT_EQ(got[0].rec.qwStreamPos, s.size() - 4 - good.size()) << c.what;
  }
}

// A packet needs header, payload and the next sync in the buffer at once. With a header of 20, a
// payload of capacity - 24 fills it exactly: 20 + capacity - 24 + 4. One that can fit is waited
// for, even though a good packet already lies behind it; one that cannot must be given up, or the
// stream would stall for good.
TEST(Demux5KP, PacketThatCanNeverFitIsSkipped) {
  const struct {
    int64_t payloadLen;
    size_t frames;
  } cases[] = {
      {0x7FFFF, 1},                 // H + L + 4 beyond the input buffer: skipped by its sync
      {kDemux5KPCapacity - 24, 0},  // fits exactly: waited for
  };
  for (const auto& c : cases) {
    KqmsVideoFields f = Key(1);
    // Changes only the stated length; the packet still carries 64 payload bytes.
    f.payloadLen = c.payloadLen;
    Handle h(5);
    Push(h.d, Cat({KqmsVideoPacket(f, std::vector<uint8_t>(64, 0)), KqmsVideoPacket(Key(2), kPic), kSync}));
    const auto got = DrainAll(h.d);
    ASSERT_EQ(got.size(), c.frames) << c.payloadLen;
    if (c.frames) {
      // Second 2 identifies the frame as the packet behind the oversized one.
      EXPECT_EQ(got[0].rec.stTime[6], 2);
    }
  }
}

// The cuts fall inside sync words, header words, the text record and the payloads in turn, so any
// state lost between two pushes shows up as a missing frame or text.
TEST(Demux5KP, SplitAtAnyByteYieldsTheSameFrames) {
  const auto s = Cat({KqmsVideoPacket(Key(9, {{.type = 0, .text = "cam"}}), kPic),
                      KqmsAudioPacket(8, std::vector<uint8_t>(40, 2)), kSync});
  for (size_t cut = 1; cut < s.size(); ++cut) {
    Handle h(5);
    Push(h.d, std::vector<uint8_t>(s.begin(), s.begin() + cut));
    Push(h.d, std::vector<uint8_t>(s.begin() + cut, s.end()));
    const auto got = DrainAll(h.d);
    ASSERT_EQ(got.size(), 2u) << cut;
    ASSERT_EQ(got[0].texts.size(), 1u) << cut;
    EXPECT_EQ(got[0].texts[0], "cam");
  }
}

// Chinese puts the year first, the other languages the day. The weekday appears on the key frame
// alone: the predicted frame reuses the key frame's time slot with its own seconds, but gets the
// plain time.
TEST(Demux5KP, TimeLineByLanguage) {
  const struct {
    uint16_t lang;
    std::string key, next;
  } cases[] = {
      {plat::kLangChinesePrc, "2011-03-13 07:06:40" + kSundayGbk, "2011-03-13 07:06:41"},
      {plat::kLangEnglishUs, "13-03-2011 07:06:40 SUN", "13-03-2011 07:06:41"},
      // Sublanguage 2 of another language is no Chinese system.
      {plat::MakeLangId(0x09, 2), "13-03-2011 07:06:40 SUN", "13-03-2011 07:06:41"},
  };
  for (const auto& c : cases) {
    plat::TestLanguage lang(c.lang);
    Handle h(5);
    KqmsRecord time{.type = 1, .weekday = true, .xField = 2, .yField = 3};
    // The predicted packet has no record of its own, so its text can only come from the slot the
    // key frame filled.
    Push(h.d,
         Cat({KqmsVideoPacket(Key(1300000000, {time}), kPic), KqmsVideoPacket(Predicted(1300000001), kPic), kSync}));
    const auto got = DrainAll(h.d);
    ASSERT_EQ(got.size(), 2u);
    ASSERT_EQ(got[0].texts.size(), 1u);
    EXPECT_EQ(got[0].texts[0], c.key);
    ASSERT_EQ(got[1].texts.size(), 1u);
    EXPECT_EQ(got[1].texts[0], c.next);
  }
}

// Here texts is what the slots show and count is wOsdCount. A slot can be counted and still be
// empty, as with the overlong time text, whereas an inactive or empty text line takes none and the
// next line moves up. The two broken lengths end the walk but keep the slots filled before them.
TEST(Demux5KP, RecordsFillSlots) {
  plat::TestLanguage lang(plat::kLangEnglishUs);
  const std::string long200(200, 'L');
  const struct {
    const char* what;
    std::vector<KqmsRecord> records;
    std::vector<std::string> texts;
    uint16_t count;
  } cases[] = {
      {"text lines", {{.type = 0, .text = "one"}, {.type = 0, .text = "two"}}, {"one", "two"}, 2},
      {"inactive and empty lines take no slot",
       {{.type = 0, .active = false, .text = "off"}, {.type = 0, .text = ""}, {.type = 0, .text = "on"}},
       {"on"},
       1},
      {"other types are passed over", {{.type = 5, .text = "x"}, {.type = 0, .text = "y"}}, {"y"}, 1},
      {"time line with its own text up to a NUL", {{.type = 1, .text = std::string("abc\0def", 7)}}, {"abc"}, 1},
      {"time line text with a weekday", {{.type = 1, .weekday = true, .text = "T"}}, {"T SUN"}, 1},
      {"too long for the time text: stored empty",
       {{.type = 0, .text = "a"}, {.type = 1, .text = long200}},
       {"a", ""},
       2},
      {"a record length of 0 ends the walk",
       {{.type = 0, .text = "a"}, {.type = 0, .length = 0}, {.type = 0, .text = "b"}},
       {"a"},
       1},
      {"a record running past the header ends the walk",
       {{.type = 0, .text = "a"}, {.type = 0, .text = "bb", .length = 40}},
       {"a"},
       1},
  };
  for (const auto& c : cases) {
    Handle h(5);
    // The date is a Sunday, which the weekday case expects as "T SUN".
    Push(h.d, Cat({KqmsVideoPacket(Key(1300000000, c.records), kPic), kSync}));
    const auto got = DrainAll(h.d);
    ASSERT_EQ(got.size(), 1u) << c.what;
    EXPECT_EQ(got[0].rec.wOsdCount, c.count) << c.what;
    EXPECT_EQ(got[0].texts, c.texts) << c.what;
  }
}

// Positions are stored in units of 16: 5 becomes 80 and 127 becomes 2032.
TEST(Demux5KP, RecordPositionAndAttribute) {
  Handle h(5);
  Push(h.d, Cat({KqmsVideoPacket(Key(1, {{.type = 0, .attr = true, .xField = 5, .yField = 127, .text = "p"}}), kPic),
                 kSync}));
  // Fetched directly to look at the raw record, so the test has to give the frame back itself at
  // the end.
  _tagFRAME* f = Demux_get(h.d);
  ASSERT_NE(f, nullptr);
  ASSERT_NE(f->pOsdRecords, nullptr);
  EXPECT_EQ(f->pOsdRecords[0].wPosX, 80);
  EXPECT_EQ(f->pOsdRecords[0].wPosY, 2032);
  EXPECT_EQ(f->pOsdRecords[0].byTextAttr, 1);
  EXPECT_EQ(f->pOsdRecords[0].byColor[0], 0);
  Demux_release(h.d, f);
}

// The first sixteen are kept, "0" to "15"; the other 24 are dropped and the frame still comes
// through.
TEST(Demux5KP, MoreThanSixteenRecordsKeepSixteen) {
  std::vector<KqmsRecord> many;
  for (int i = 0; i < 40; ++i) many.push_back({.type = 0, .text = std::to_string(i)});
  Handle h(5);
  Push(h.d, Cat({KqmsVideoPacket(Key(1, many), kPic), kSync}));
  const auto got = DrainAll(h.d);
  ASSERT_EQ(got.size(), 1u);
  ASSERT_EQ(got[0].rec.wOsdCount, 16);
  EXPECT_EQ(got[0].texts.back(), "15");
}

// The key frame fills slot 0 with the text and slot 1 with the time, and the parser remembers slot
// 1 as the time line. The third packet replaces the slots with its single record, leaving slot 1
// empty while the count stays 2. The next predicted frame has no records, so the time is written
// into slot 1 again, beside "own".
TEST(Demux5KP, GroupOfPicturesSharesTheKeyFrameSlots) {
  plat::TestLanguage lang(plat::kLangEnglishUs);
  Handle h(5);
  const KqmsRecord text{.type = 0, .text = "gate"};
  const KqmsRecord time{.type = 1};
  KqmsVideoFields ownRecords = Predicted(1300000002);
  ownRecords.records = {{.type = 0, .text = "own"}};
  Push(h.d, Cat({KqmsVideoPacket(Key(1300000000, {text, time}), kPic), KqmsVideoPacket(Predicted(1300000001), kPic),
                 KqmsVideoPacket(ownRecords, kPic), kSync}));
  auto got = DrainAll(h.d);
  // The slots, their count and the time line's slot survive a reset.
  Demux_reset(h.d);
  Push(h.d, Cat({KqmsVideoPacket(Predicted(1300000005), kPic), kSync}));
  // Using at(0) makes a missing frame throw instead of reading from an empty vector.
  got.push_back(DrainAll(h.d).at(0));
  ASSERT_EQ(got.size(), 4u);
  const std::vector<std::vector<std::string>> want = {
      {"gate", "13-03-2011 07:06:40"},
      {"gate", "13-03-2011 07:06:41"},
      {"own", ""},  // its own record replaces the slots; the count stays the key frame's
      {"own", "13-03-2011 07:06:45"},
  };
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(got[i].texts, want[i]) << i;
    EXPECT_EQ(got[i].rec.wOsdCount, 2) << i;
  }
}

// The record does have text, two bytes long, so the clock is not used in its place; the cut at the
// NUL then leaves nothing. The slot is counted, but the frame comes without records.
TEST(Demux5KP, EmptyFirstSlotKeepsNoRecords) {
  Handle h(5);
  // A time line whose own text is empty up to its NUL leaves slot 0 without text.
  Push(h.d, Cat({KqmsVideoPacket(Key(1, {{.type = 1, .text = std::string("\0x", 2)}}), kPic), kSync}));
  const auto got = DrainAll(h.d);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].rec.wOsdCount, 1);
  EXPECT_FALSE(got[0].hasOsd);
}

TEST(Demux5KP, WrittenStreamRoundTrip) {
  plat::TestLanguage lang(plat::kLangEnglishUs);
  mux::KqmsStreamOptions o;
  o.seq.frames = 30;
  o.seq.gop = 10;
  o.audio = true;
  o.text = "lobby";
  o.timeLine = true;
  std::vector<uint8_t> s;
  std::vector<mux::WrittenFrame> want;
  std::string err;
  ASSERT_TRUE(mux::WriteKqmsStream(o, &s, &want, &err)) << err;
  Handle h(5);
  // Pieces of 777 bytes take no account of packet borders, so packets get split between pushes.
  test::PushInPieces(h.d, s, 777);
  const auto got = DrainAll(h.d);
  test::ExpectWritten(got, want);
  for (size_t i = 0; i < got.size(); ++i) {
    for (int k = 0; k < 8; ++k) EXPECT_EQ(got[i].rec.stTime[k], want[i].stTime[k]) << i << " field " << k;
    // Types from 0x2000 on are video; audio frames carry no text. The two texts are the fixed line
    // in slot 0 and the time line behind it.
    if (want[i].frameType >= 0x2000) {
      ASSERT_EQ(got[i].texts.size(), 2u) << i;
      EXPECT_EQ(got[i].texts[0], "lobby");
    }
  }
}

}  // namespace
}  // namespace kq

namespace kq {
namespace {

// Both packets are identical, time included, so a difference in the texts can come only from the
// language in force when each one was parsed.
TEST(Demux5KP, LanguageIsReadForEveryPacket) {
  Handle h(5);
  const mux::KqmsRecord time{.type = 1};
  const auto second = KqmsVideoPacket(Key(1300000000, {time}), kPic);
  {
    // The first packet is taken once the second's sync word is there.
    plat::TestLanguage zh(plat::kLangChinesePrc);
    Push(h.d, Cat({KqmsVideoPacket(Key(1300000000, {time}), kPic), kSync}));
  }
  plat::TestLanguage en(plat::kLangEnglishUs);
  // The sync that closed the first push already serves as the start of the second packet, so its
  // own first four bytes are left out here.
  Push(h.d, Cat({std::vector<uint8_t>(second.begin() + 4, second.end()), kSync}));
  const auto got = DrainAll(h.d);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].texts, std::vector<std::string>{"2011-03-13 07:06:40"});
  EXPECT_EQ(got[1].texts, std::vector<std::string>{"13-03-2011 07:06:40"});
}

// Checks that each code reaches its own class, told by the tag, and that the common calls succeed
// on a fresh object that has seen only four bytes.
TEST(DemuxFactory, TheOtherTypeCodes) {
  const struct { uint32_t type, tag; } cases[] = {{1, kTagST15}, {3, kTagSTNW}, {4, kTagST83}, {5, kTagST5K}};
  for (const auto& c : cases) {
    CDemux* d = Demux_create(c.type);
    ASSERT_NE(d, nullptr) << c.type;
    EXPECT_EQ(d->dwClassTag, c.tag);
    EXPECT_EQ(Demux_count(d), 0);
    EXPECT_EQ(Demux_push(d, kSync.data(), 4), 1);
    EXPECT_EQ(Demux_reset(d), 1);
    EXPECT_EQ(Demux_destroy(d), 1);
  }
}

}  // namespace
}  // namespace kq
