/*
 * Feeds word lists to the option parser and checks either the fields it fills in or the reason it
 * gives for refusing. A small helper adds the program name, so the cases list only what a user
 * would type after it. Refusals are one table run through a single parameterized test, which
 * compares just a part of the error text. Accepted command lines have tests of their own, which
 * use a fresh options object for each accepted parse so that no setting carries over. The time
 * syntax is also tested directly on its own function, down to the last millisecond that fits in 32
 * bits.
 */
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "host/options.h"

namespace kqhost {
namespace {

// The words come by value, so putting the program name in front changes only this copy. Without it
// the first real word would sit in the slot that an argv-style array keeps for the program.
ParseResult Parse(std::vector<const char*> words, Options* o) {
  words.insert(words.begin(), "kqplay");
  return ParseOptions(static_cast<int>(words.size()), words.data(), o);
}

// One refused command line, without the program name. An empty list is a case too: the user typed
// nothing.
struct Refused {
  std::vector<const char*> words;
  const char* why;  // a part of the error text
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Refused;
// otherwise a failing case would be shown as raw bytes. The words are joined with underscores, as
// in "--port_4096_a.kq".
void PrintTo(const Refused& c, std::ostream* os) {
  if (c.words.empty()) *os << "nothing";
  for (size_t i = 0; i < c.words.size(); ++i) *os << (i ? "_" : "") << c.words[i];
}

class OptionsRefused : public ::testing::TestWithParam<Refused> {};

TEST_P(OptionsRefused, SaysWhy) {
  Options o;
  ParseResult r = Parse(GetParam().words, &o);
  EXPECT_FALSE(r.ok);
  // A substring match leaves the rest of the message free to change, and the full text is printed
  // when the part is not found.
  EXPECT_NE(r.error.find(GetParam().why), std::string::npos) << r.error;
}

// Conflicting options appear in both orders, for example --no-index before a frame seek and after
// a time seek, so the parser cannot rely on which came first. The time 4294968 fails because its
// 4294968000 ms exceed the 32-bit limit of 4294967295.
INSTANTIATE_TEST_SUITE_P(
    Table, OptionsRefused,
    ::testing::Values(Refused{{}, "no recording"},                                          //
                      Refused{{"--port", "4096", "a.kq"}, "0 to 4095"},                     // ports end at 4095
                      Refused{{"--port", "12x", "a.kq"}, "0 to 4095"},                      // no trailing junk
                      Refused{{"--port", "-1", "a.kq"}, "0 to 4095"},                       // no sign
                      Refused{{"a.kq", "--frames"}, "whole number"},                        // value missing at the end
                      Refused{{"a.kq", "--library"}, "needs a value"},                      //
                      Refused{{"--seek-pos", "1.5", "a.kq"}, "0 to 1"},                     //
                      Refused{{"--seek-pos", "nan", "a.kq"}, "0 to 1"},                     //
                      Refused{{"--seek-time", "4294968", "a.kq"}, "milliseconds with ms"},  // past 32 bits
                      Refused{{"--seek-time", "1:60", "a.kq"}, "[[h:]m:]s[.ms]"},           // seconds below 60
                      Refused{{"--seek-time=", "a.kq"}, "e.g. 5, 4.5, 1:30 or 4000ms"},     // an empty value
                      Refused{{"--stream", "--seek-time", "5", "a.kq"}, "a live stream cannot seek"},
                      Refused{{"--seek-pos", "0.5", "-"}, "a live stream cannot seek"},  // standard input is one
                      Refused{{"--no-index", "--seek-frame", "3", "a.kq"}, "need the key-frame index"},
                      Refused{{"--seek-time", "5", "--no-index", "a.kq"}, "need the key-frame index"},
                      Refused{{"--port=4096", "a.kq"}, "0 to 4095"},          // the = form checks alike
                      Refused{{"--headless=yes", "a.kq"}, "takes no value"},  //
                      Refused{{"--", "a.kq", "b.kq"}, "one recording"},       //
                      Refused{{"-x", "a.kq"}, "unknown option"},              //
                      Refused{{"--seek-time", "1", "--seek-frame", "2", "a.kq"}, "one seek"},
                      Refused{{"--size", "0x576", "a.kq"}, "WxH"},                      //
                      Refused{{"--size", "704", "a.kq"}, "WxH"},                        //
                      Refused{{"--speed", "3", "a.kq"}, "1, 2, 4, 8 or 16"},            // powers of two only
                      Refused{{"--slow", "32", "a.kq"}, "1, 2, 4, 8 or 16"},            //
                      Refused{{"--stream-mode", "0", "a.kq"}, "1 or 2"},                //
                      Refused{{"--renderer", "opengl", "a.kq"}, "d3d9, ddraw or gdi"},  //
                      Refused{{"a.kq", "--renderer"}, "d3d9, ddraw or gdi"},            //
                      Refused{{"--bogus", "a.kq"}, "unknown option"},                   //
                      Refused{{"--region", "0,0,176", "a.kq"}, "X,Y,W,H"},              // four numbers
                      Refused{{"--region", "0,0,176,144,1", "a.kq"}, "X,Y,W,H"},        //
                      Refused{{"--region", "0,0,0,144", "a.kq"}, "X,Y,W,H"},            // not empty
                      Refused{{"--region", "-1,0,16,16", "a.kq"}, "X,Y,W,H"},           //
                      Refused{{"--region", "0,,16,16", "a.kq"}, "X,Y,W,H"},             //
                      Refused{{"a.kq", "b.kq"}, "one recording"}));

TEST(Options, DefaultsPlayOnPortZeroIntoAWindowOfTheSampleSize) {
  Options o;
  ASSERT_TRUE(Parse({"a.kq"}, &o).ok);
  EXPECT_EQ(o.recording, "a.kq");
  EXPECT_EQ(o.port, 0u);
  EXPECT_FALSE(o.stream);
  EXPECT_EQ(o.width, 704);
  EXPECT_EQ(o.height, 576);
  EXPECT_EQ(o.seek, SeekKind::kNone);
  // An unset count is distinct from a count of 0, which the next test passes explicitly.
  EXPECT_FALSE(o.frames.has_value());
  EXPECT_TRUE(o.index);
  EXPECT_TRUE(o.sound);
  EXPECT_EQ(o.renderer, "") << "the module's own choice";
}

// The values differ from the defaults, so an option that was read but not stored would show up
// here.
TEST(Options, EveryValueLandsInItsField) {
  Options o;
  ASSERT_TRUE(
      Parse({"--port",     "4095",       "--size",     "352x288",       "--seek-frame", "250",        "--frames",
             "0",          "--slow",     "4",          "--dump-frames", "--dump-index", "--no-sound", "--snapshot",
             "/tmp/x.bmp", "--headless", "--renderer", "gdi",           "--region",     "8,16,64,48", "cam.kq"},
            &o)
          .ok);
  EXPECT_EQ(o.port, 4095u);
  EXPECT_FALSE(o.stream);
  EXPECT_EQ(o.width, 352);
  EXPECT_EQ(o.height, 288);
  EXPECT_EQ(o.seek, SeekKind::kFrame);
  EXPECT_EQ(o.seek_value, 250u);
  // This must be an ASSERT: reading the value of an empty optional on the next line would be
  // undefined.
  ASSERT_TRUE(o.frames.has_value());
  EXPECT_EQ(*o.frames, 0u);
  // A single option, --slow 4, fills two fields: the factor here and the direction below.
  EXPECT_EQ(o.speed, 4u);
  EXPECT_TRUE(o.slow);
  EXPECT_TRUE(o.dump_frames && o.dump_index && o.headless && o.index);
  EXPECT_FALSE(o.sound);
  EXPECT_EQ(o.snapshot, "/tmp/x.bmp");
  EXPECT_EQ(o.renderer, "gdi");
  // Comparing whole vectors prints all four numbers on a failure. The extra parentheses keep the
  // macro from splitting its arguments at the commas inside the braces.
  EXPECT_EQ((std::vector<int32_t>{o.region.x, o.region.y, o.region.width, o.region.height}),
            (std::vector<int32_t>{8, 16, 64, 48}));
  EXPECT_EQ(o.recording, "cam.kq");
}

TEST(Options, AStreamModeOrStandardInputMakesAStreamPort) {
  Options mode, in, indexless;
  ASSERT_TRUE(Parse({"--stream-mode", "1", "cam.kq"}, &mode).ok);
  EXPECT_TRUE(mode.stream);
  EXPECT_EQ(mode.stream_mode, 1u);
  ASSERT_TRUE(Parse({"-"}, &in).ok);
  EXPECT_TRUE(in.stream);
  EXPECT_EQ(in.recording, "-");
  // A position seek is accepted without the index, whereas the refusal table rejects frame and
  // time seeks in the same situation.
  ASSERT_TRUE(Parse({"--no-index", "--seek-pos", "0.5", "cam.kq"}, &indexless).ok) << "by the file's size";
  EXPECT_FALSE(indexless.index);
}

TEST(Options, DecodeOneIsAFlag) {
  Options plain, decode;
  ASSERT_TRUE(Parse({"a.kq"}, &plain).ok);
  EXPECT_FALSE(plain.decode_one);
  ASSERT_TRUE(Parse({"--decode-one", "a.kq"}, &decode).ok);
  EXPECT_TRUE(decode.decode_one);
  // Reusing the object is fine here, since only the result of the parse is examined.
  EXPECT_FALSE(Parse({"--decode-one=yes", "a.kq"}, &decode).ok) << "takes no value";
}

TEST(Options, SeekPositionKeepsItsFraction) {
  Options o;
  ASSERT_TRUE(Parse({"--seek-pos", "0.25", "a.kq"}, &o).ok);
  EXPECT_EQ(o.seek, SeekKind::kPosition);
  EXPECT_DOUBLE_EQ(o.seek_pos, 0.25);
}

// Each of these stands alone on its command line, although an empty command line is refused for
// lack of a recording.
TEST(Options, ListHelpAndVersionNeedNoRecording) {
  Options a, b, c;
  EXPECT_TRUE(Parse({"--list"}, &a).ok);
  EXPECT_TRUE(a.list);
  EXPECT_TRUE(Parse({"-h"}, &b).ok);
  EXPECT_TRUE(b.help);
  EXPECT_TRUE(Parse({"--version"}, &c).ok);
  EXPECT_TRUE(c.version);
}

TEST(Options, ValuesAfterAnEqualsSignAndRecordingsAfterTheDoubleDash) {
  Options o;
  ASSERT_TRUE(
      Parse({"--port=12", "--size=352x288", "--seek-time=1:30", "--library=/x/lib=1.so", "--", "--odd-name.kq"}, &o)
          .ok);
  EXPECT_EQ(o.port, 12u);
  EXPECT_EQ(o.width, 352);
  EXPECT_EQ(o.seek, SeekKind::kTime);
  // 1:30 is 90 seconds, stored as 90000 milliseconds.
  EXPECT_EQ(o.seek_value, 90000u);
  EXPECT_EQ(o.library, "/x/lib=1.so") << "only the first = splits";
  // After the double dash, a word that starts with dashes is taken as the recording and not as an
  // unknown option.
  EXPECT_EQ(o.recording, "--odd-name.kq");
}

TEST(Options, TimesAreSecondsClockTimesOrMillisecondsThatSaySo) {
  struct Case {
    const char* text;
    bool ok;
    uint32_t ms;
  } cases[] = {
      {"5", true, 5000},  // seconds, as other players take them
      {"0", true, 0},
      {"4000", true, 4000000},
      {"4.5", true, 4500},
      {"4.05", true, 4050},
      {"0.001", true, 1},
      {"1:30", true, 90000},
      {"1:02:03.250", true, 3723250},
      {"90:00", true, 5400000},  // the first field may pass 59
      {"4000ms", true, 4000},
      {"0ms", true, 0},
      {"4294967295ms", true, UINT32_MAX},
      {"4294967", true, 4294967000},
      {"1193:02:47.295", true, UINT32_MAX},
      {"1193:02:47.296", false, 0},
      {"4294968", false, 0},
      {"4294967296ms", false, 0},
      {"ms", false, 0},
      {"1.5ms", false, 0},
      {"-1ms", false, 0},
      {"1:30ms", false, 0},
      {"5s", false, 0},
      {"1:60", false, 0},
      {"1:2:3:4", false, 0},
      {"1.2345", false, 0},
      {"1.", false, 0},
      {".5", false, 0},
      {"1::2", false, 0},
      {":30", false, 0},
      {"-1", false, 0},
      {"1:30x", false, 0},
      {"", false, 0},
  };
  for (const Case& c : cases) {
    // No accepted case yields 7, so finding it afterwards proves that a refused text left the
    // output untouched.
    uint32_t ms = 7;
    EXPECT_EQ(ParseTime(c.text, &ms), c.ok) << c.text;
    EXPECT_EQ(ms, c.ok ? c.ms : 7u) << c.text;
  }
}

}  // namespace
}  // namespace kqhost
