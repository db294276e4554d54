// Recordings made by the sample-stream writer for the player's tests: written to a file
// of the test's own name, or kept in memory for stream ports.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "kqmux/chunk_stream.h"

namespace kq::testing {

struct WrittenStream {
  std::vector<uint8_t> bytes;
  std::vector<mux::WrittenFrame> frames;
};

inline WrittenStream WriteStream(const mux::ChunkStreamOptions& o) {
  WrittenStream s;
  std::string error;
  EXPECT_TRUE(mux::WriteChunkStream(o, &s.bytes, &s.frames, &error)) << error;
  return s;
}

// What a test may change of a small recording besides its length and its key-frame
// distance; named where it is given (SmallRecording(10, 5, {.audio = true})).
struct SmallRecordingOptions {
  bool audio = false;  // one A-law chunk per picture's time
  uint32_t firstSeqNo = 0;
  int width = 176, height = 144;
  std::vector<int> keyFrames = {};  // pictures made key frames besides those of the GOP
};

// A small recording (176 x 144 unless asked otherwise, 25 pictures a second) for tests
// that play it: `frames` pictures, a key frame every `gop`.
inline WrittenStream SmallRecording(int frames, int gop, const SmallRecordingOptions& more = {}) {
  mux::ChunkStreamOptions o;
  o.width = more.width;
  o.height = more.height;
  o.frames = frames;
  o.gop = gop;
  o.audio = more.audio;
  o.firstSeqNo = more.firstSeqNo;
  o.keyFrames = more.keyFrames;
  return WriteStream(o);
}

// A file under /tmp named after the running test and the process; removed with the object.
class TempFile {
 public:
  explicit TempFile(const std::vector<uint8_t>& bytes, const char* tag = "") {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info ? info->name() : "test") + tag;
    for (char& c : name)
      if (c == '/') c = '_';
    path_ = "/tmp/kq_" + name + "_" + std::to_string(getpid()) + ".264";
    FILE* f = std::fopen(path_.c_str(), "wb");
    EXPECT_NE(f, nullptr) << path_;
    if (f) {
      if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
      std::fclose(f);
    }
  }
  ~TempFile() { std::remove(path_.c_str()); }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  const std::string& Path() const { return path_; }
  std::wstring WidePath() const { return std::wstring(path_.begin(), path_.end()); }

 private:
  std::string path_;
};

}  // namespace kq::testing
