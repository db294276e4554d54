// Recordings of chunk streams written chunk by chunk, with the index a scan should build.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "kqmux/chunk_stream.h"
#include "kqplay.h"

namespace kq::test {

enum class ChunkKind { kKey, kPredicted, kThird, kAudio };

struct IndexChunk {
  ChunkKind kind;
  uint32_t seqNo;
  uint32_t timeStamp;
  size_t payload = 64;
};

struct IndexRecording {
  std::vector<uint8_t> bytes;
  std::vector<KeyFrameIndexEntry> keys;  // what the scan should record
};

// Behind the stream header of type 6; payloads hold no chunk magic.
inline IndexRecording WriteIndexRecording(const std::vector<IndexChunk>& chunks) {
  IndexRecording r;
  r.bytes = mux::ChunkStreamHeader(6);
  for (const IndexChunk& c : chunks) {
    const std::vector<uint8_t> payload(c.payload, 0x55);
    std::vector<uint8_t> chunk;
    if (c.kind == ChunkKind::kAudio) {
      chunk = mux::AudioChunk(1, 2, c.timeStamp, payload);
    } else {
      mux::VideoChunkFields f;
      f.frameKind = static_cast<uint8_t>(c.kind);
      f.seqNo = c.seqNo;
      f.relTime = c.timeStamp;
      chunk = mux::VideoChunk(f, payload);
    }
    if (c.kind == ChunkKind::kKey) r.keys.push_back({r.bytes.size(), c.seqNo, c.timeStamp});
    r.bytes.insert(r.bytes.end(), chunk.begin(), chunk.end());
  }
  return r;
}

// Groups of one key frame and `gop` - 1 predicted frames, 40 ms apart.
inline std::vector<IndexChunk> Groups(uint32_t firstSeqNo, uint32_t firstTime, uint32_t frames, uint32_t gop,
                                      size_t payload = 64) {
  std::vector<IndexChunk> v;
  for (uint32_t i = 0; i < frames; ++i) {
    v.push_back({i % gop == 0 ? ChunkKind::kKey : ChunkKind::kPredicted, firstSeqNo + i, firstTime + i * 40, payload});
  }
  return v;
}

// The recording the queries are measured on: first key frame number 100 at 5000 ms, key
// frames 2000 and 4000 ms after it (numbers 150 and 200), the last video frame number 399
// at 65999 ms, an audio chunk behind it.
inline std::vector<uint8_t> MeasuredRecording(size_t payload = 64) {
  std::vector<IndexChunk> c;
  for (uint32_t n = 100; n <= 399; ++n) {
    const bool key = n == 100 || n == 150 || n == 200;
    const uint32_t t = n == 399 ? 65999 : n <= 200 ? 5000 + (n - 100) * 40 : 9000 + (n - 200) * 40;
    c.push_back({key ? ChunkKind::kKey : ChunkKind::kPredicted, n, t, payload});
  }
  c.push_back({ChunkKind::kAudio, 0, 66000, 320});
  return WriteIndexRecording(c).bytes;
}

// A file of the test's own under /tmp, removed at the end.
class TempRecording {
 public:
  explicit TempRecording(const std::vector<uint8_t>& bytes) {
    char name[] = "/tmp/kq_index_XXXXXX";
    const int fd = mkstemp(name);
    path_ = name;
    if (fd >= 0) {
      size_t done = 0;
      while (done < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) break;
        done += static_cast<size_t>(n);
      }
      close(fd);
    }
  }
  ~TempRecording() { unlink(path_.c_str()); }
  TempRecording(const TempRecording&) = delete;
  TempRecording& operator=(const TempRecording&) = delete;
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace kq::test
