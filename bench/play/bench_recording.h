// Recordings written by the sample-stream writer for the play benchmarks, in a file under
// /tmp named after the benchmark and the process.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "kqmux/chunk_stream.h"

namespace kq::bench {

struct Recording {
  std::vector<uint8_t> bytes;
  std::vector<mux::WrittenFrame> frames;
  std::string path;
};

// Writes `frames` pictures of width x height with a key frame every `gop`; exits the
// benchmark when the writer or the file refuses.
inline Recording WriteRecording(const char* tag, int width, int height, int frames, int gop) {
  Recording out;
  mux::ChunkStreamOptions o;
  o.width = width;
  o.height = height;
  o.frames = frames;
  o.gop = gop;
  std::string error;
  if (!mux::WriteChunkStream(o, &out.bytes, &out.frames, &error)) {
    std::fprintf(stderr, "writer: %s\n", error.c_str());
    std::exit(1);
  }
  out.path = "/tmp/kq_" + std::string(tag) + "_" + std::to_string(width) + "_" + std::to_string(getpid()) + ".264";
  FILE* f = std::fopen(out.path.c_str(), "wb");
  if (!f) std::exit(1);
  std::fwrite(out.bytes.data(), 1, out.bytes.size(), f);
  std::fclose(f);
  return out;
}

}  // namespace kq::bench
