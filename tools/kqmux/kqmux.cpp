// kqmux: writes sample recordings in the module's stream formats (kqmux --help lists the
// options). There are no camera files here: tests, benchmarks and the README's run command
// play what this writes.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "kqmux/chunk_stream.h"
#include "kqmux/more_formats.h"
#include "kqmux/packet_stream.h"

extern "C" {
#include <libavutil/log.h>
}

namespace {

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
    "  --fps=N           pictures per second (default 25)\n"
    "  --gop=N           pictures from one key frame to the next (default 25)\n"
    "  --bframes=N       B-frames between references (default 0)\n"
    "  --b-pyramid       B-frames used as references too (--bframes of 2 or more)\n"
    "  --bitrate=KBPS    target bit rate (default: constant quality)\n"
    "  --frames=N        pictures to write (default 50)\n"
    "  --seconds=S       or a length in seconds at the frame rate\n"
    "  --audio           A-law sound beside the pictures\n"
    "  --text=TEXT       on-screen text on every key frame\n"
    "  --date=YYYY-MM-DDTHH:MM:SS  the recording's start (default 2024-05-15T12:30:00)\n"
    "  --seq=N           first sequence number (default 0)\n"
    "  --time-format=N   type 8: the time line's format 0 to 7 on every key frame, -1 none\n"
    "  -h, --help        this text\n"
    "  --version         the version\n"
    "Example: kqmux --size=704x576 --seconds=10 --audio --text=\"CAM 01\" cam01.kq\n";

int Usage(const char* why) {
  std::fprintf(stderr, "kqmux: %s\nTry kqmux --help.\n", why);
  return 2;
}

// The start date as seconds since 1970 (UTC).
int64_t StartSeconds(const kq::mux::ChunkDate& d) {
  struct tm t {};
  t.tm_year = d.year - 1900;
  t.tm_mon = d.month - 1;
  t.tm_mday = d.day;
  t.tm_hour = d.hour;
  t.tm_min = d.minute;
  t.tm_sec = d.second;
  return timegm(&t);
}

}  // namespace

int main(int argc, char** argv) {
  av_log_set_level(AV_LOG_ERROR);
  kq::mux::ChunkStreamOptions o;
  const char* outPath = nullptr;
  double seconds = -1;
  int timeFormat = 0;
  // "--name=value" is the same as "--name value".
  std::vector<std::string> words;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const size_t eq = a.find('=');
    if (a.rfind("--", 0) == 0 && eq != std::string::npos) {
      words.push_back(a.substr(0, eq));
      words.push_back(a.substr(eq + 1));
    } else {
      words.push_back(a);
    }
  }
  const int n = static_cast<int>(words.size());
  for (int i = 0; i < n; ++i) {
    const std::string& a = words[i];
    auto value = [&]() -> const char* { return i + 1 < n ? words[++i].c_str() : nullptr; };
    const char* v = nullptr;
    if (a == "-h" || a == "--help") {
      std::fputs(kHelp, stdout);
      return 0;
    } else if (a == "--version") {
      std::printf("kqmux %s\n", KQ_VERSION);
      return 0;
    } else if (a == "--no-header") {
      o.streamHeader = false;
    } else if (a == "--audio") {
      o.audio = true;
    } else if (a == "--b-pyramid") {
      o.bpyramid = true;
    } else if (a == "--type" && (v = value())) {
      o.streamType = static_cast<uint32_t>(std::atoi(v));
    } else if (a == "--size" && (v = value())) {
      if (std::sscanf(v, "%dx%d", &o.width, &o.height) != 2) return Usage("--size takes WxH");
    } else if (a == "--fps" && (v = value())) {
      o.fps = std::atoi(v);
    } else if (a == "--gop" && (v = value())) {
      o.gop = std::atoi(v);
    } else if (a == "--bframes" && (v = value())) {
      o.bframes = std::atoi(v);
    } else if (a == "--bitrate" && (v = value())) {
      o.bitrateKbps = std::atoi(v);
    } else if (a == "--frames" && (v = value())) {
      o.frames = std::atoi(v);
    } else if (a == "--seconds" && (v = value())) {
      seconds = std::atof(v);
    } else if (a == "--text" && (v = value())) {
      o.text = v;
    } else if (a == "--seq" && (v = value())) {
      o.firstSeqNo = static_cast<uint32_t>(std::strtoul(v, nullptr, 10));
    } else if (a == "--date" && (v = value())) {
      int y, mo, d, h, mi, s;
      if (std::sscanf(v, "%d-%d-%dT%d:%d:%d", &y, &mo, &d, &h, &mi, &s) != 6)
        return Usage("--date takes YYYY-MM-DDTHH:MM:SS");
      o.start.year = static_cast<uint16_t>(y);
      o.start.month = static_cast<uint16_t>(mo);
      o.start.day = static_cast<uint16_t>(d);
      o.start.hour = static_cast<uint16_t>(h);
      o.start.minute = static_cast<uint16_t>(mi);
      o.start.second = static_cast<uint16_t>(s);
    } else if (a == "--time-format" && (v = value())) {
      timeFormat = std::atoi(v);
    } else if (!a.empty() && a[0] != '-' && !outPath) {
      outPath = a.c_str();
    } else if (!a.empty() && a[0] == '-' && i + 1 >= n && std::strstr(kHelp, ("  " + a + "=").c_str())) {
      return Usage((a + " needs a value").c_str());
    } else if (!a.empty() && a[0] == '-') {
      return Usage(("unknown option " + a).c_str());
    } else {
      return Usage("one OUT file at a time");
    }
  }
  if (!outPath) return Usage("no OUT file given");
  if (o.fps <= 0) return Usage("--fps takes a number above 0");
  if (seconds >= 0) o.frames = static_cast<int>(seconds * o.fps + 0.5);
  std::vector<uint8_t> bytes;
  std::string error;
  bool ok;
  if (kq::mux::IsMoreFormat(o.streamType)) {
    ok = kq::mux::WriteMoreFormat(o, StartSeconds(o.start), timeFormat >= 0, &bytes, &error);
  } else if (o.streamType == 8) {
    kq::mux::PacketStreamOptions p;
    p.streamHeader = o.streamHeader;
    p.width = o.width;
    p.height = o.height;
    p.fps = o.fps;
    p.gop = o.gop;
    p.frames = o.frames;
    p.audio = o.audio;
    p.text = o.text;
    p.timeFormat = timeFormat;
    p.firstSeqNo = o.firstSeqNo;
    p.startTime = StartSeconds(o.start);
    ok = kq::mux::WritePacketStream(p, &bytes, nullptr, &error);
  } else {
    ok = kq::mux::WriteChunkStream(o, &bytes, nullptr, &error);
  }
  if (!ok) {
    std::fprintf(stderr, "kqmux: %s\n", error.c_str());
    return 1;
  }
  FILE* f = std::fopen(outPath, "wb");
  if (!f || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() || std::fclose(f) != 0) {
    std::fprintf(stderr, "kqmux: cannot write %s\n", outPath);
    return 1;
  }
  return 0;
}
