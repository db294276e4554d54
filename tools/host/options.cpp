#include "host/options.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace kqhost {
namespace {

// Whole decimal numbers only: "12x", "", "-1" and values past max are refused.
bool ParseUnsigned(const char* text, uint64_t max, uint64_t* out) {
  if (!text || *text < '0' || *text > '9') return false;
  errno = 0;
  char* end = nullptr;
  unsigned long long v = std::strtoull(text, &end, 10);
  if (errno || *end || v > max) return false;
  *out = v;
  return true;
}

bool ParseFraction(const char* text, double* out) {
  if (!text || !*text) return false;
  char* end = nullptr;
  double v = std::strtod(text, &end);
  if (*end || !std::isfinite(v) || v < 0 || v > 1) return false;
  *out = v;
  return true;
}

bool ParseSize(const char* text, int32_t* w, int32_t* h) {
  const char* x = text ? std::strchr(text, 'x') : nullptr;
  if (!x) return false;
  std::string ws(text, x);
  uint64_t a = 0, b = 0;
  if (!ParseUnsigned(ws.c_str(), 8192, &a) || !ParseUnsigned(x + 1, 8192, &b) || !a || !b) return false;
  *w = static_cast<int32_t>(a);
  *h = static_cast<int32_t>(b);
  return true;
}

}  // namespace

std::string UsageText() {
  return "usage: kqplay [options] RECORDING\n"
         "       kqplay --list\n"
         "  --library PATH     libkqplay.so to load (default: the build's, beside this program)\n"
         "  --companion PATH   libkqcompanion.so to hand to the module\n"
         "  --list             list the library's exports and stop\n"
         "  --port N           port to open, 0 to 4095 (default 0)\n"
         "  --stream           push the file to a live-stream port instead of opening it\n"
         "  --stream-mode 1|2  1: catch up with the live edge; 2: paced, can pause (default)\n"
         "  --headless         play into a memory window even when a display answers\n"
         "  --display NAME     X11 display (default $DISPLAY)\n"
         "  --renderer NAME    draw only with d3d9 (GL), ddraw or gdi (default: d3d9, else the next)\n"
         "  --size WxH         window size before the first picture (default 704x576)\n"
         "  --seek-pos F       start at position F, 0 to 1\n"
         "  --seek-time MS     start at MS milliseconds from the first key frame\n"
         "  --seek-frame N     start at frame N counted from the first key frame\n"
         "  --frames N         stop after N pictures\n"
         "  --speed N          play N times faster (1, 2, 4, 8, 16)\n"
         "  --slow N           play N times slower (1, 2, 4, 8, 16)\n"
         "  --dump-frames      one line per frame taken from the stream\n"
         "  --dump-index       the key-frame index once it is built\n"
         "  --info             the file's head and index only; do not play\n"
         "  --no-index         do not build the key-frame index\n"
         "  --no-sound         leave the sound off\n"
         "  --snapshot PATH    write the picture on screen as a BMP file at the end\n"
         "  --quiet            no progress line\n"
         "keys while playing: space pause/play, s or . step, right/left or +/- seek 5 s,\n"
         "  up/down seek 10%, f faster, l slower, c snapshot, q quit\n";
}

ParseResult ParseOptions(int argc, const char* const* argv, Options* o) {
  ParseResult r;
  auto fail = [&](std::string why) {
    r.ok = false;
    r.error = std::move(why);
    return r;
  };
  auto set_seek = [&](SeekKind k) {
    if (o->seek != SeekKind::kNone) return false;
    o->seek = k;
    return true;
  };
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // An option's value is the next word; its absence is a refusal, not a crash.
    const char* v = i + 1 < argc ? argv[i + 1] : nullptr;
    auto take = [&]() {
      ++i;
      return v;
    };
    uint64_t n = 0;
    if (a == "-h" || a == "--help") {
      o->help = true;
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
    } else if (a == "--library" || a == "--companion" || a == "--display" || a == "--snapshot") {
      if (!v || !*v) return fail(a + " needs a value");
      std::string& dst = a == "--library" ? o->library : a == "--companion" ? o->companion
                         : a == "--display"                  ? o->display
                                                             : o->snapshot;
      dst = take();
    } else if (a == "--renderer") {
      const char* name = take();
      if (!name || (std::strcmp(name, "d3d9") && std::strcmp(name, "ddraw") && std::strcmp(name, "gdi")))
        return fail("--renderer takes d3d9, ddraw or gdi");
      o->renderer = name;
    } else if (a == "--port") {
      if (!ParseUnsigned(take(), 4095, &n)) return fail("--port takes a number from 0 to 4095");
      o->port = static_cast<uint32_t>(n);
    } else if (a == "--stream-mode") {
      if (!ParseUnsigned(take(), 2, &n) || n < 1) return fail("--stream-mode takes 1 or 2");
      o->stream_mode = static_cast<uint32_t>(n);
      o->stream = true;
    } else if (a == "--size") {
      if (!ParseSize(take(), &o->width, &o->height)) return fail("--size takes WxH, each 1 to 8192");
    } else if (a == "--seek-pos") {
      if (!ParseFraction(take(), &o->seek_pos)) return fail("--seek-pos takes a position from 0 to 1");
      if (!set_seek(SeekKind::kPosition)) return fail("give one seek option only");
    } else if (a == "--seek-time" || a == "--seek-frame") {
      if (!ParseUnsigned(take(), UINT32_MAX, &n)) return fail(a + " takes a whole number");
      o->seek_value = static_cast<uint32_t>(n);
      if (!set_seek(a == "--seek-time" ? SeekKind::kTime : SeekKind::kFrame))
        return fail("give one seek option only");
    } else if (a == "--frames") {
      if (!ParseUnsigned(take(), UINT64_MAX, &n)) return fail("--frames takes a whole number");
      o->frames = n;
    } else if (a == "--speed" || a == "--slow") {
      if (!ParseUnsigned(take(), 16, &n) || !n || (n & (n - 1)))
        return fail(a + " takes 1, 2, 4, 8 or 16");
      o->speed = static_cast<uint32_t>(n);
      o->slow = a == "--slow";
    } else if (!a.empty() && a[0] == '-' && a != "-") {
      return fail("unknown option " + a);
    } else if (o->recording.empty()) {
      o->recording = a;
    } else {
      return fail("one recording at a time");
    }
  }
  if (!o->help && !o->list && o->recording.empty()) return fail("no recording given");
  r.ok = true;
  return r;
}

}  // namespace kqhost
