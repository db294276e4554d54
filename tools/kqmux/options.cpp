/*
 * Turns the command line into a MuxOptions, or into one error message that names the offending
 * option. Arguments are first split into a flat list of words, then read left to right, each value
 * passing a strict text check before it is stored. Rules that tie options together wait until
 * every word has been read, so the order of options doesn't matter to them. The helpers write
 * their result only on success, but options accepted before an error stay stored in the caller's
 * structure.
 */
#include "kqmux/options.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

namespace kq::mux {
namespace {

// The ranges printed here are typed by hand and repeat the checks and error messages further down,
// so a changed limit has to be changed in all of these places.
const char kHelp[] =
    "usage: kqmux [options] OUT\n"
    "       kqmux --help | --version\n"
    "Writes a sample recording to OUT: H.264 pictures it encodes itself (a moving test\n"
    "pattern), with A-law sound and on-screen text when asked. A value goes after a\n"
    "space or an =.\n"
    "  --type=N          stream format (default 6):\n"
    "                      6  chunks with bit-packed video headers, 64-byte header KQTRIPCA\n"
    "                      7  the same with the header KQTRDLTW\n"
    "                      8  packets with checksums and a time line, header KQTRIPCH\n"
    "                    and formats that the module's demultiplexer factory serves only\n"
    "                    internally (no file is ever recognised as one: kqplay cannot open\n"
    "                    them; they are for the demultiplexers' own tests):\n"
    "                      1  chunks with fixed video headers\n"
    "                      3  chunks each followed by a 4-byte word\n"
    "                      4  one offset-table block\n"
    "                      5  KQMS packets (text and a time line unless --time-format=-1)\n"
    "  --no-header       leave out the 64-byte stream header (types 6, 7, 8)\n"
    "  --size=WxH        picture size, 176x144 to 1920x1088 in 16-pixel steps, or\n"
    "                    WIDTHx1080 (default 352x288)\n"
    "  --fps=N           pictures per second, 1 to 1000 (default 25)\n"
    "  --gop=N           pictures from one key frame to the next, 1 to 100000 (default 25)\n"
    "  --bframes=N       B-frames between references, 0 to 16 (default 0)\n"
    "  --b-pyramid       B-frames used as references too (with --bframes of 2 or more)\n"
    "  --bitrate=KBPS    target bit rate, 1 to 100000 kbit/s (default: constant quality)\n"
    "  --frames=N        pictures to write, 1 to 100000 (default 50)\n"
    "  --seconds=S       or a length in seconds at the frame rate (at least one picture)\n"
    "  --audio           A-law sound beside the pictures\n"
    "  --text=TEXT       on-screen text on every key frame, up to 2031 bytes\n"
    "  --date=YYYY-MM-DDTHH:MM:SS  the recording's start, in the years 2000 to 2099\n"
    "                    (default 2024-05-15T12:30:00)\n"
    "  --seq=N           first sequence number, 0 to 4294967295 (default 0)\n"
    "  --time-format=N   type 8: the time line's format 0 to 7 on every key frame, -1 none\n"
    "  -h, --help        this text\n"
    "  --version         the version\n"
    "Exit status: 0 when OUT was written; 1 when it could not be encoded or written; 2 for a\n"
    "command line it refuses.\n"
    "Example: kqmux --size=704x576 --seconds=10 --audio --text=\"CAM 01\" cam01.kq\n";

// Bounds --frames, --gop and the picture count worked out from --seconds.
constexpr int kMaxFrames = 100000;
constexpr size_t kMaxText = 2031;  // the longest text record of the packet format

// A whole decimal number between lo and hi: no sign unless lo is negative, no spaces, no
// trailing characters.
bool Whole(const char* text, long long lo, long long hi, long long* out) {
  // strtoll by itself would skip leading spaces and accept a plus sign, so the first character is
  // tested beforehand. With lo at -1, "-1" passes; with lo at 0 the minus sign already fails the
  // digit test.
  if (!text || !*text) return false;
  const char* digits = text[0] == '-' && lo < 0 ? text + 1 : text;
  if (*digits < '0' || *digits > '9') return false;
  // strtoll sets errno on overflow but doesn't clear it on success, so a value left by an earlier
  // call would otherwise refuse a good number.
  errno = 0;
  char* end = nullptr;
  const long long v = std::strtoll(text, &end, 10);
  if (errno || *end || v < lo || v > hi) return false;
  *out = v;
  return true;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Digits only, exactly `count` of them, at text; advances text.
bool Field(const char*& text, int count, int* out) {
  // A string that ends early stops the loop, since its terminating zero is not a digit. On failure
  // *out is untouched and text stays at the character that didn't fit.
  int v = 0;
  for (int i = 0; i < count; ++i, ++text) {
    if (!IsDigit(*text)) return false;
    v = v * 10 + (*text - '0');
  }
  *out = v;
  return true;
}

bool ParseDate(const char* text, ChunkDate* d) {
  int y, mo, day, h, mi, s;
  const char* p = text;
  // The || chain stops at the first mismatch, so nothing behind the end of a short string is read.
  // The closing *p test refuses trailing characters.
  if (!Field(p, 4, &y) || *p++ != '-' || !Field(p, 2, &mo) || *p++ != '-' || !Field(p, 2, &day) || *p++ != 'T' ||
      !Field(p, 2, &h) || *p++ != ':' || !Field(p, 2, &mi) || *p++ != ':' || !Field(p, 2, &s) || *p)
    return false;
  // The day has no upper limit here because that depends on month and year; the calendar round
  // trip below settles it.
  if (y < 2000 || y > 2099 || mo < 1 || mo > 12 || day < 1 || h > 23 || mi > 59 || s > 59) return false;
  // The calendar says whether the day exists, and which day of the week it is.
  struct tm t {};
  // timegm carries a day that doesn't exist into the next month: 2023-02-29 comes back as 1 March,
  // and 1 differs from 29, so the date is refused. timegm and gmtime_r both work in UTC, which
  // keeps the local time zone out of the result. The weekday counts from Sunday as 0, so
  // 2024-05-15, a Wednesday, gives 3.
  t.tm_year = y - 1900;
  t.tm_mon = mo - 1;
  t.tm_mday = day;
  t.tm_hour = 12;
  const time_t when = timegm(&t);
  struct tm back {};
  if (when == static_cast<time_t>(-1) || !gmtime_r(&when, &back) || back.tm_mday != day) return false;
  d->year = static_cast<uint16_t>(y);
  d->month = static_cast<uint16_t>(mo);
  d->day = static_cast<uint16_t>(day);
  d->dayOfWeek = static_cast<uint16_t>(back.tm_wday);
  d->hour = static_cast<uint16_t>(h);
  d->minute = static_cast<uint16_t>(mi);
  d->second = static_cast<uint16_t>(s);
  return true;
}

// A size the writer serves for every format: 16-pixel steps (the chunk headers count in
// those units), or a height of 1080, which the chunk formats announce as 1072.
bool ParseSize(const char* text, int* w, int* h) {
  long long a = 0, b = 0;
  const char* x = text ? std::strchr(text, 'x') : nullptr;
  if (!x) return false;
  // Splits at the first x. A second x ends up in the height text, where Whole refuses it, as it
  // does an empty side such as in "x288".
  const std::string ws(text, x);
  if (!Whole(ws.c_str(), 0, 100000, &a) || !Whole(x + 1, 0, 100000, &b)) return false;
  // 1080 needs its own case, being 67.5 steps of 16; 1088 is 68 steps and passes the ordinary
  // test.
  const bool width = a >= 176 && a <= 1920 && a % 16 == 0;
  const bool height = (b >= 144 && b <= 1088 && b % 16 == 0) || b == 1080;
  if (!width || !height) return false;
  *w = static_cast<int>(a);
  *h = static_cast<int>(b);
  return true;
}

// Both passes of ParseMuxOptions rely on this list: an option with a value has to be here as well
// as in the if chain, or it is refused as unknown.
bool TakesValue(const std::string& name) {
  static const char* const kWithValue[] = {"--type",   "--size",    "--fps",  "--gop", "--bframes", "--bitrate",
                                           "--frames", "--seconds", "--text", "--seq", "--date",    "--time-format"};
  for (const char* n : kWithValue)
    if (name == n) return true;
  return false;
}

}  // namespace

const char* MuxHelp() { return kHelp; }

// Fields whose options are absent keep what the caller put in *mo. Its out must be empty on entry,
// because a name already there counts as a first OUT file.
MuxParse ParseMuxOptions(int argc, const char* const* argv, MuxOptions* mo) {
  MuxParse r;
  auto fail = [&](const std::string& why) {
    r.error = why;
    return r;
  };
  ChunkStreamOptions& o = mo->stream;
  // "--name=value" is the same as "--name value".
  std::vector<std::string> words;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Only the first = splits, so "--text=a=b" gives the value "a=b". Words without a leading "--"
    // stay whole, which lets an OUT name contain an =.
    const size_t eq = a.find('=');
    if (a.rfind("--", 0) == 0 && eq != std::string::npos) {
      if (!TakesValue(a.substr(0, eq))) return fail(a.substr(0, eq) + " takes no value");
      words.push_back(a.substr(0, eq));
      words.push_back(a.substr(eq + 1));
    } else {
      words.push_back(a);
    }
  }
  bool seconds_given = false;
  double seconds = 0;
  const size_t n = words.size();
  for (size_t i = 0; i < n; ++i) {
    const std::string& a = words[i];
    // Returns before the checks behind the loop, so help and version need no OUT file.
    if (a == "-h" || a == "--help") {
      mo->help = true;
      r.ok = true;
      return r;
    }
    if (a == "--version") {
      mo->version = true;
      r.ok = true;
      return r;
    }
    if (a.empty() || a[0] != '-') {
      if (!mo->out.empty()) return fail("one OUT file at a time");
      mo->out = a;
      continue;
    }
    if (a == "--no-header") {
      o.streamHeader = false;
      continue;
    }
    if (a == "--audio") {
      o.audio = true;
      continue;
    }
    if (a == "--b-pyramid") {
      o.bpyramid = true;
      continue;
    }
    if (!TakesValue(a)) return fail("unknown option " + a);
    if (i + 1 >= n) return fail(a + " needs a value");
    // The value is consumed whatever it starts with, which is how "--time-format -1" works. The
    // pointer stays valid because words no longer changes after the first loop.
    const char* v = words[++i].c_str();
    long long x = 0;
    if (a == "--type") {
      if (!Whole(v, 1, 8, &x) || x == 2)
        return fail("--type takes 1, 3, 4, 5, 6, 7 or 8 (kqmux --help says which is which)");
      o.streamType = static_cast<uint32_t>(x);
    } else if (a == "--size") {
      if (!ParseSize(v, &o.width, &o.height))
        return fail("--size takes WxH from 176x144 to 1920x1088, each a multiple of 16, or a height of 1080");
    } else if (a == "--fps") {
      if (!Whole(v, 1, 1000, &x)) return fail("--fps takes a whole number from 1 to 1000");
      o.fps = static_cast<int>(x);
    } else if (a == "--gop") {
      if (!Whole(v, 1, kMaxFrames, &x)) return fail("--gop takes a whole number from 1 to 100000");
      o.gop = static_cast<int>(x);
    } else if (a == "--bframes") {
      if (!Whole(v, 0, 16, &x)) return fail("--bframes takes a whole number from 0 to 16");
      o.bframes = static_cast<int>(x);
    } else if (a == "--bitrate") {
      if (!Whole(v, 1, 100000, &x)) return fail("--bitrate takes kbit/s, a whole number from 1 to 100000");
      o.bitrateKbps = static_cast<int>(x);
    } else if (a == "--frames") {
      if (!Whole(v, 1, kMaxFrames, &x)) return fail("--frames takes a whole number from 1 to 100000");
      o.frames = static_cast<int>(x);
    } else if (a == "--seconds") {
      // The test of the first character keeps out forms strtod would take, such as leading spaces,
      // signs, "inf" and "nan".
      char* end = nullptr;
      errno = 0;
      seconds = std::strtod(v, &end);
      // Checked against the frame rate once every option is read.
      if (!*v || (!IsDigit(*v) && *v != '.') || *end || errno || !std::isfinite(seconds) || seconds <= 0)
        return fail("--seconds takes a length in seconds above 0, e.g. 10 or 2.5");
      seconds_given = true;
    } else if (a == "--text") {
      if (std::strlen(v) > kMaxText) return fail("--text takes a line of at most 2031 bytes");
      o.text = v;
    } else if (a == "--seq") {
      if (!Whole(v, 0, UINT32_MAX, &x)) return fail("--seq takes a whole number from 0 to 4294967295");
      o.firstSeqNo = static_cast<uint32_t>(x);
    } else if (a == "--date") {
      if (!ParseDate(v, &o.start))
        return fail("--date takes YYYY-MM-DDTHH:MM:SS, a day of the years 2000 to 2099, e.g. 2024-05-15T12:30:00");
    } else if (a == "--time-format") {
      if (!Whole(v, -1, 7, &x)) return fail("--time-format takes a whole number from -1 to 7");
      mo->timeFormat = static_cast<int>(x);
    }
  }
  if (mo->out.empty()) return fail("no OUT file given");
  if (o.bpyramid && o.bframes < 2) return fail("--b-pyramid needs --bframes of 2 or more");
  // Runs after the loop because --fps may follow --seconds. The result replaces any --frames
  // value, whichever came first. At 25 pictures per second, 2.5 seconds is 62.5 and rounds up to
  // 63 pictures.
  if (seconds_given) {
    // At least one picture's time (with room for the rounding of a decimal fraction).
    const double frames = std::floor(seconds * o.fps + 0.5);
    // The lower limit looks at the unrounded product: 0.02 seconds at 25 per second is 0.5, which
    // would round to one picture but is refused. The upper limit is tested while the count is
    // still a double, so the cast to int below cannot overflow. At that rate the message gives
    // 0.04 to 4000 seconds.
    if (seconds * o.fps < 1 - 1e-9 || frames > kMaxFrames) {
      char why[160];
      std::snprintf(why, sizeof why, "--seconds takes a length from %g to %g seconds at %d pictures per second",
                    1.0 / o.fps, static_cast<double>(kMaxFrames) / o.fps, o.fps);
      return fail(why);
    }
    o.frames = static_cast<int>(frames);
  }
  r.ok = true;
  return r;
}

}  // namespace kq::mux
