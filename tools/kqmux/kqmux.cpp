// kqmux: writes sample recordings in the module's stream formats.
//   kqmux [options] OUT
//     --type 6|7|8        chunk stream type 6 or 7 (default 6), or packet stream type 8
//     --type 1|3|4|5      fixed-header chunks, segmented chunks, one offset-table block, KQMS
//                         packets (no stream header; type 5 takes --text and a time line
//                         unless --time-format is -1)
//     --no-header         leave out the 64-byte stream header
//     --size WxH          picture size, 176x144 to 1920x1088 in 16-pixel steps, or WIDTHx1080
//     --fps N --gop N     frame rate and key-frame distance
//     --bframes N         B-frames (default none)
//     --bitrate KBPS      target bit rate (default: constant quality)
//     --frames N | --seconds S
//     --audio             A-law sound beside the pictures
//     --text TEXT         on-screen text on every key frame
//     --date YYYY-MM-DDTHH:MM:SS  start date
//     --seq N             first sequence number
//     --time-format N     type 8: the time line's format 0 to 7 on every key frame, -1 none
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

int Usage() {
  std::fprintf(stderr,
               "usage: kqmux [--type 1|3|4|5|6|7|8] [--no-header] [--size WxH] [--fps N] [--gop N] [--bframes N]\n"
               "             [--bitrate KBPS]\n"
               "             [--frames N | --seconds S] [--audio] [--text TEXT] [--date YYYY-MM-DDTHH:MM:SS]\n"
               "             [--seq N] [--time-format N] OUT\n");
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
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    const char* v = nullptr;
    if (a == "--no-header") {
      o.streamHeader = false;
    } else if (a == "--audio") {
      o.audio = true;
    } else if (a == "--type" && (v = value())) {
      o.streamType = static_cast<uint32_t>(std::atoi(v));
    } else if (a == "--size" && (v = value())) {
      if (std::sscanf(v, "%dx%d", &o.width, &o.height) != 2) return Usage();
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
      if (std::sscanf(v, "%d-%d-%dT%d:%d:%d", &y, &mo, &d, &h, &mi, &s) != 6) return Usage();
      o.start.year = static_cast<uint16_t>(y);
      o.start.month = static_cast<uint16_t>(mo);
      o.start.day = static_cast<uint16_t>(d);
      o.start.hour = static_cast<uint16_t>(h);
      o.start.minute = static_cast<uint16_t>(mi);
      o.start.second = static_cast<uint16_t>(s);
    } else if (a == "--time-format" && (v = value())) {
      timeFormat = std::atoi(v);
    } else if (a[0] != '-' && !outPath) {
      outPath = argv[i];
    } else {
      return Usage();
    }
  }
  if (!outPath || o.fps <= 0) return Usage();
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
