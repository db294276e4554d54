/*
 * Turns the command line into an Options struct, or into a refusal with its reason in words.
 * ParseOptions walks the words once from left to right, asks TakesValue whether a word needs a
 * value, and hands that value to a small parser that only answers true or false; the wording of
 * the refusal is added at the call. Checks that involve several options wait until the loop is
 * done, so they do not depend on the order of the words.
 */
#include "host/options.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace kqhost {
namespace {

// Whole decimal numbers only: "12x", "", "-1" and values past max are refused.
bool ParseUnsigned(const char* text, uint64_t max, uint64_t* out) {
  // strtoull skips blanks and accepts a sign, turning "-1" into a huge number, so the first
  // character must be a digit. Null is refused too: ParseOptions passes it when a value is
  // missing.
  if (!text || *text < '0' || *text > '9') return false;
  // strtoull sets errno on overflow but does not clear it, so an older error would refuse a good
  // number. With max at UINT64_MAX, as for --frames, errno alone reveals an overflow.
  errno = 0;
  char* end = nullptr;
  unsigned long long v = std::strtoull(text, &end, 10);
  if (errno || *end || v > max) return false;
  *out = v;
  return true;
}

bool ParseFraction(const char* text, double* out) {
  // For empty text strtod gives 0 and *end is the terminator, so without this test "" would pass
  // as position 0.
  if (!text || !*text) return false;
  char* end = nullptr;
  double v = std::strtod(text, &end);
  // "nan" would pass both range comparisons, since they are false for NaN; isfinite stops it.
  if (*end || !std::isfinite(v) || v < 0 || v > 1) return false;
  *out = v;
  return true;
}

// Splits at the first x: "704x576" gives 704 and 576, while "1x2x3" fails because "2x3" has text
// after its digits. The outputs are written only when both parts pass.
bool ParseSize(const char* text, int32_t* w, int32_t* h) {
  const char* x = text ? std::strchr(text, 'x') : nullptr;
  if (!x) return false;
  // ParseUnsigned wants the string to end after the digits, so the left part needs a copy of its
  // own.
  std::string ws(text, x);
  uint64_t a = 0, b = 0;
  if (!ParseUnsigned(ws.c_str(), 8192, &a) || !ParseUnsigned(x + 1, 8192, &b) || !a || !b) return false;
  *w = static_cast<int32_t>(a);
  *h = static_cast<int32_t>(b);
  return true;
}

// X,Y,W,H: four whole numbers up to 8192, W and H not 0.
bool ParseRegion(const char* text, int32_t out[4]) {
  std::string rest = text ? text : "";
  for (int i = 0; i < 4; ++i) {
    const size_t comma = rest.find(',');
    // The first three fields must be followed by a comma and the fourth must not, so "1,2,3" and
    // "1,2,3,4,5" both fail here.
    if ((i < 3) != (comma != std::string::npos)) return false;
    const std::string field = rest.substr(0, comma);
    uint64_t v = 0;
    if (!ParseUnsigned(field.c_str(), 8192, &v) || (i >= 2 && v == 0)) return false;
    // Written field by field, so a refusal can leave out partly filled; ParseOptions copies it
    // into the options only on success.
    out[i] = static_cast<int32_t>(v);
    rest = i < 3 ? rest.substr(comma + 1) : "";
  }
  return true;
}

// Options that take a value; every other one stands alone.
bool TakesValue(const std::string& name) {
  // Keep this list in step with the branches of ParseOptions: an option missing here would get a
  // null value, and its "=" form would be refused.
  static const char* const kWithValue[] = {"--library", "--companion", "--port",      "--stream-mode", "--display",
                                           "--size",    "--seek-pos",  "--seek-time", "--seek-frame",  "--frames",
                                           "--speed",   "--slow",      "--snapshot",  "--renderer",    "--region"};
  for (const char* n : kWithValue)
    if (name == n) return true;
  return false;
}

}  // namespace

bool ParseTime(const char* text, uint32_t* ms) {
  if (!text || !*text) return false;
  // Milliseconds when they say so: "4000ms".
  const size_t length = std::strlen(text);
  // A bare "ms" is too short for this branch and is refused by the clock form below, at its first
  // character.
  if (length > 2 && std::strcmp(text + length - 2, "ms") == 0) {
    const std::string digits(text, length - 2);
    uint64_t v = 0;
    if (!ParseUnsigned(digits.c_str(), UINT32_MAX, &v)) return false;
    *ms = static_cast<uint32_t>(v);
    return true;
  }
  // [[h:]m:]s[.ms]: up to three fields of digits, the later ones below 60.
  uint64_t fields[3] = {};
  int count = 0;
  const char* p = text;
  // Each turn reads one field and goes on only after a colon, so "1:" and a fourth field both fail
  // at the check on top.
  for (;;) {
    if (count == 3 || *p < '0' || *p > '9') return false;
    // At most ten digits keep v below 10^10, so neither this sum nor the conversion to
    // milliseconds can overflow 64 bits.
    uint64_t v = 0;
    for (int digits = 0; *p >= '0' && *p <= '9'; ++p, ++digits) {
      if (digits == 10) return false;  // far past any time that fits
      v = v * 10 + static_cast<uint64_t>(*p - '0');
    }
    // The first field has no such bound: "90" and "90:00" are accepted, "1:60" is not.
    if (count > 0 && v >= 60) return false;
    fields[count++] = v;
    if (*p != ':') break;
    ++p;
  }
  uint64_t fraction = 0;
  if (*p == '.') {
    ++p;
    int digits = 0;
    for (; *p >= '0' && *p <= '9'; ++p, ++digits) {
      if (digits == 3) return false;  // milliseconds are the finest step
      fraction = fraction * 10 + static_cast<uint64_t>(*p - '0');
    }
    if (digits == 0) return false;
    // Pads to three digits so that the fraction counts milliseconds: ".5" becomes 500 and ".05"
    // becomes 50.
    for (; digits < 3; ++digits) fraction *= 10;
  }
  if (*p) return false;
  uint64_t seconds = 0;
  // Each further field moves the earlier ones up by 60: 1:02:03 goes 1, 62, 3723 seconds, and with
  // .250 the total is 3723250 ms.
  for (int i = 0; i < count; ++i) seconds = seconds * 60 + fields[i];
  const uint64_t total = seconds * 1000 + fraction;
  if (total > UINT32_MAX) return false;
  *ms = static_cast<uint32_t>(total);
  return true;
}

std::string UsageLine() { return "usage: kqplay [options] [--] RECORDING\n"; }

std::string UsageText() {
  return UsageLine() +
         "       kqplay --list | --help | --version\n"
         "Plays a recording of a network camera or video recorder into an X11 window (a memory\n"
         "window when no display answers) with a progress line, or pushes it to a live-stream\n"
         "port as a camera would. An option's value goes after a space or an \"=\".\n"
         "  --library=PATH     the module to load (default: libkqplay.so.1 of the build, or the\n"
         "                     one installed beside this program)\n"
         "  --companion=PATH   the companion library to hand to the module (default:\n"
         "                     libkqcompanion.so.1, found the same way)\n"
         "  --list             list the library's exports and stop\n"
         "  --port=N           port to open, 0 to 4095 (default 0)\n"
         "  --stream           push the file (or what comes through a named pipe) to a\n"
         "                     live-stream port instead of opening it\n"
         "  -                  as the RECORDING: push what comes through standard input (a\n"
         "                     pipe) to a live-stream port\n"
         "  --stream-mode=1|2  1: catch up with the live edge; 2: paced, can pause (default)\n"
         "  --headless         play into a memory window even when a display answers\n"
         "  --display=NAME     X11 display (default $DISPLAY)\n"
         "  --renderer=NAME    draw only with d3d9 (GL), ddraw or gdi (default: d3d9, else the next)\n"
         "  --size=WxH         window size until the first picture gives its own (default 704x576)\n"
         "  --seek-pos=F       start at position F, 0 to 1\n"
         "  --seek-time=TIME   start at TIME after the first key frame\n"
         "  --seek-frame=N     start at frame N counted from the first key frame\n"
         "  --frames=N         stop after N pictures\n"
         "  --speed=N          play N times faster (1, 2, 4, 8, 16)\n"
         "  --slow=N           play N times slower (1, 2, 4, 8, 16)\n"
         "  --region=X,Y,W,H   also show the W x H pixels at X,Y of the picture in a second window\n"
         "  --dump-frames      one line per frame taken from the stream\n"
         "  --dump-index       the key-frame index once it is built\n"
         "  --info             the file's head and index only; do not play\n"
         "  --no-index         do not build the key-frame index\n"
         "  --no-sound         leave the sound off (m switches it on)\n"
         "  --snapshot=PATH    write the picture on screen as a BMP file at the end\n"
         "  --decode-one       decode the file one frame a call (KQ_PLAY_DecodeOneFrame) as fast\n"
         "                     as it goes, without playing, and print the pictures per second\n"
         "  --quiet            no progress line\n"
         "  --version          print the version and stop\n"
         "  -h, --help         this text\n"
         "TIME is seconds (5, 4.5), [[h:]m:]s[.ms] (1:30, 1:02:03.250), or milliseconds with\n"
         "ms (4000ms).\n"

         "Exit status: 0 when the run showed pictures; 1 when the recording could not be opened\n"
         "or played, or no picture was shown; 2 for a command line it refuses, a seek past the\n"
         "end of the recording included; 128+N when signal N ended the run (130 for Ctrl-C).\n";
}

// A repeated option overwrites its earlier value, except that a second seek option or a recording
// after one already set is refused. The first refusal ends the parse.
ParseResult ParseOptions(int argc, const char* const* argv, Options* o) {
  ParseResult r;
  auto fail = [&](std::string why) {
    r.ok = false;
    r.error = std::move(why);
    return r;
  };
  auto set_seek = [&](SeekKind k) {
    // Time and frame seeks share seek_value, whose unit depends on the kind, so only one seek
    // option may be given.
    if (o->seek != SeekKind::kNone) return false;
    o->seek = k;
    return true;
  };
  auto add_recording = [&](const std::string& a) {
    if (!o->recording.empty()) return false;
    o->recording = a;
    return true;
  };
  bool options_end = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // A lone "-" is a recording, not an option. After "--" a file name that begins with a dash is
    // taken as it stands.
    if (options_end || a.empty() || a[0] != '-' || a == "-") {
      if (!add_recording(a)) return fail("one recording at a time");
      continue;
    }
    if (a == "--") {
      options_end = true;
      continue;
    }
    // The value: after an "=", or the next word.
    std::string inline_value;
    bool has_inline = false;
    // Only the first "=" splits the word, so "--snapshot=a=b.bmp" gives the value "a=b.bmp".
    if (const size_t eq = a.find('='); a.rfind("--", 0) == 0 && eq != std::string::npos) {
      inline_value = a.substr(eq + 1);
      has_inline = true;
      a.erase(eq);
    }
    // The branches for plain options do not look at a value, so without this "--quiet=0" would
    // switch quiet on.
    if (has_inline && !TakesValue(a)) return fail(a + " takes no value");
    const char* v = nullptr;
    // The next word is taken even if it begins with a dash. With no word left v stays null, which
    // the branches below refuse. v may point into inline_value, so it is good for this turn of the
    // loop only.
    if (TakesValue(a)) {
      if (has_inline)
        v = inline_value.c_str();
      else if (i + 1 < argc)
        v = argv[++i];
    }
    uint64_t n = 0;
    if (a == "-h" || a == "--help") {
      o->help = true;
    } else if (a == "--version") {
      o->version = true;
    } else if (a == "--list") {
      o->list = true;
    } else if (a == "--stream") {
      o->stream = true;
    } else if (a == "--headless") {
      o->headless = true;
    } else if (a == "--dump-frames") {
      o->dump_frames = true;
    } else if (a == "--dump-index") {
      o->dump_index = true;
    } else if (a == "--info") {
      o->info = true;
    } else if (a == "--no-index") {
      o->index = false;
    } else if (a == "--no-sound") {
      o->sound = false;
    } else if (a == "--quiet") {
      o->quiet = true;
    } else if (a == "--decode-one") {
      o->decode_one = true;
    } else if (a == "--library" || a == "--companion" || a == "--display" || a == "--snapshot") {
      // An empty value is refused because an empty string in Options already means that the option
      // was not given.
      if (!v || !*v) return fail(a + " needs a value");
      std::string& dst = a == "--library"     ? o->library
                         : a == "--companion" ? o->companion
                         : a == "--display"   ? o->display
                                              : o->snapshot;
      dst = v;
    } else if (a == "--renderer") {
      if (!v || (std::strcmp(v, "d3d9") && std::strcmp(v, "ddraw") && std::strcmp(v, "gdi")))
        return fail("--renderer takes d3d9, ddraw or gdi");
      o->renderer = v;
    } else if (a == "--port") {
      if (!ParseUnsigned(v, 4095, &n)) return fail("--port takes a number from 0 to 4095");
      o->port = static_cast<uint32_t>(n);
    } else if (a == "--stream-mode") {
      if (!ParseUnsigned(v, 2, &n) || n < 1) return fail("--stream-mode takes 1 or 2");
      o->stream_mode = static_cast<uint32_t>(n);
      // Naming a mode is enough to ask for a stream, so --stream is not needed beside it.
      o->stream = true;
    } else if (a == "--size") {
      if (!ParseSize(v, &o->width, &o->height)) return fail("--size takes WxH, each 1 to 8192");
    } else if (a == "--seek-pos") {
      if (!ParseFraction(v, &o->seek_pos)) return fail("--seek-pos takes a position from 0 to 1");
      if (!set_seek(SeekKind::kPosition)) return fail("give one seek option only");
    } else if (a == "--seek-time") {
      if (!ParseTime(v, &o->seek_value))
        return fail("--seek-time takes seconds, [[h:]m:]s[.ms] or milliseconds with ms, e.g. 5, 4.5, 1:30 or 4000ms");
      if (!set_seek(SeekKind::kTime)) return fail("give one seek option only");
    } else if (a == "--seek-frame") {
      if (!ParseUnsigned(v, UINT32_MAX, &n)) return fail("--seek-frame takes a whole number");
      o->seek_value = static_cast<uint32_t>(n);
      if (!set_seek(SeekKind::kFrame)) return fail("give one seek option only");
    } else if (a == "--frames") {
      if (!ParseUnsigned(v, UINT64_MAX, &n)) return fail("--frames takes a whole number");
      o->frames = n;
    } else if (a == "--region") {
      int32_t r[4];
      if (!ParseRegion(v, r)) return fail("--region takes X,Y,W,H in pixels of the picture, e.g. 0,0,176,144");
      o->region = {r[0], r[1], r[2], r[3]};
    } else if (a == "--speed" || a == "--slow") {
      // n & (n - 1) is 0 only for a power of two or 0: 8 & 7 is 0, but 6 & 5 is 4.
      // Session::StartPlaying relies on this when it turns the speed into a shift by counting
      // trailing zero bits.
      if (!ParseUnsigned(v, 16, &n) || !n || (n & (n - 1))) return fail(a + " takes 1, 2, 4, 8 or 16");
      // --speed and --slow share this field and the flag below, so the last one given wins.
      o->speed = static_cast<uint32_t>(n);
      o->slow = a == "--slow";
    } else {
      return fail("unknown option " + a);
    }
  }
  if (!o->help && !o->list && !o->version && o->recording.empty()) return fail("no recording given");
  // Must come before the seek check, which then covers "-" as well as --stream.
  if (o->recording == "-") o->stream = true;  // standard input is a live stream
  if (o->seek != SeekKind::kNone && o->stream && !o->decode_one)
    return fail("a live stream cannot seek: give --seek-pos, --seek-time or --seek-frame without --stream or -");
  // A seek by position is let through, as it does not depend on the index here.
  if ((o->seek == SeekKind::kTime || o->seek == SeekKind::kFrame) && !o->index)
    return fail("--seek-time and --seek-frame need the key-frame index: leave out --no-index");
  r.ok = true;
  return r;
}

}  // namespace kqhost
