// kqmux: writes sample recordings in the module's stream formats (kqmux --help lists the
// options). There are no camera files here: tests, benchmarks and the README's run command
// play what this writes.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "kqmux/chunk_stream.h"
#include "kqmux/more_formats.h"
#include "kqmux/options.h"
#include "kqmux/packet_stream.h"

extern "C" {
#include <libavutil/log.h>
}

namespace {

// The start date as seconds since 1970 (UTC).
int64_t StartSeconds(const kq::mux::ChunkDate& d) {
  // struct tm counts years from 1900 and months from 0, so 2024-05 is stored as 124 and 4. The
  // fields not set here stay zero.
  struct tm t {};
  t.tm_year = d.year - 1900;
  t.tm_mon = d.month - 1;
  t.tm_mday = d.day;
  t.tm_hour = d.hour;
  t.tm_min = d.minute;
  t.tm_sec = d.second;
  // timegm reads the fields as UTC whatever time zone the machine is in, where mktime would apply
  // the local one. 2024-05-15T12:30:00 gives 1715776200.
  return timegm(&t);
}

}  // namespace

int main(int argc, char** argv) {
  av_log_set_level(AV_LOG_ERROR);
  kq::mux::MuxOptions mo;
  const kq::mux::MuxParse parsed = kq::mux::ParseMuxOptions(argc, argv, &mo);
  if (mo.help) {
    std::fputs(kq::mux::MuxHelp(), stdout);
    return 0;
  }
  if (mo.version) {
    std::printf("kqmux %s\n", KQ_VERSION);
    return 0;
  }
  if (!parsed.ok) {
    std::fprintf(stderr, "kqmux: %s\nTry kqmux --help.\n", parsed.error.c_str());
    return 2;
  }
  const kq::mux::ChunkStreamOptions& o = mo.stream;
  const int timeFormat = mo.timeFormat;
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
  // Whichever step fails, the system's own words say why.
  const char* path = mo.out.c_str();
  FILE* f = std::fopen(path, "wb");
  bool written = f && std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  int why = errno;
  if (f && std::fclose(f) != 0 && written) {
    written = false;
    why = errno;
  }
  if (!written) {
    std::fprintf(stderr, "kqmux: cannot write %s: %s\n", path, std::strerror(why));
    return 1;
  }
  return 0;
}
