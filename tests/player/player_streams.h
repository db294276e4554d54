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

// A small recording (176 x 144, 25 pictures a second) for tests that play it.
inline WrittenStream SmallRecording(int frames, int gop, bool audio = false, uint32_t firstSeqNo = 0) {
  mux::ChunkStreamOptions o;
  o.width = 176;
  o.height = 144;
  o.frames = frames;
  o.gop = gop;
  o.audio = audio;
  o.firstSeqNo = firstSeqNo;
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
