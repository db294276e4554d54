// A file scanned for its key frames view by view records exactly the key frames that the
// same bytes parsed whole yield, and the scan of hostile bytes always ends.
//   byte 0: stream type code (taken modulo 9), bytes 1-2: unused (the demultiplexer
//   target's layout, so the two share seeds), the rest: the file
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "demux/frame_snapshot.h"  // tests/demux/
#include "player/key_frame_index.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4 || size > (1u << 24)) return 0;
  const uint32_t type = data[0] % 9;
  const uint8_t* stream = data + 3;
  const size_t len = size - 3;

  // The file lives in memory: the scan reads it through the file layer like any recording.
  const int fd = memfd_create("kq_index_fuzz", 0);
  if (fd < 0) return 0;
  if (write(fd, stream, len) != static_cast<ssize_t>(len)) {
    close(fd);
    return 0;
  }
  kq::plat::RecordingFile file;
  const bool opened = file.Open("/proc/self/fd/" + std::to_string(fd));
  close(fd);
  if (!opened) return 0;

  kq::plat::Event stop(true);
  kq::CKeyFrameIndex index;
  kq::CIndexScan scan(file, file.Size(), type, stop, index);
  if (!scan.Begin()) return 0;
  kq::IndexStep step;
  int steps = 0;
  do {
    step = scan.Step();
    if (++steps > 64) abort();  // 16 MB at most: one step a megabyte
  } while (step == kq::IndexStep::kMore || step == kq::IndexStep::kRefused);
  scan.Finish(step == kq::IndexStep::kComplete);
  if (!index.Complete()) abort();

  std::vector<KeyFrameIndexEntry> keys;
  for (const auto& f : kq::testing::SplitAndParse(type, stream, len, [] { return 0; })) {
    _tagFRAME r;
    std::memcpy(&r, f.record.data(), sizeof r);
    if (r.wFrameType == KQ_FRAME_KEY) keys.push_back({r.qwStreamPos, r.dwFrameNo, r.dwTimeStamp});
  }
  if (keys.size() != index.Count()) abort();
  for (size_t i = 0; i < keys.size(); ++i) {
    const KeyFrameIndexEntry& e = index.Entries()[i];
    if (e.qwFilePos != keys[i].qwFilePos || e.dwFrameNo != keys[i].dwFrameNo || e.dwTimeStamp != keys[i].dwTimeStamp) {
      abort();
    }
  }
  return 0;
}
