// Recordings written by the sample-stream writer for the play benchmarks, in a file under
// /tmp named after the benchmark and the process.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/libavcodec_alone.h"
#include "kqmux/chunk_stream.h"

namespace kq::bench {

struct Recording {
  std::vector<uint8_t> bytes;
  std::vector<mux::WrittenFrame> frames;
  std::string path;
};

// What a camera sends at D1: 704x576 at 25 fps, a key frame every 2 s, 1500 kbit/s.
inline mux::ChunkStreamOptions CameraD1(int seconds) {
  mux::ChunkStreamOptions o;
  o.width = 704;
  o.height = 576;
  o.fps = 25;
  o.gop = 2 * o.fps;
  o.frames = seconds * o.fps;
  o.bitrateKbps = 1500;
  o.preset = "veryfast";
  return o;
}

// Writes the recording the options describe; exits the benchmark when the writer or the
// file refuses.
inline Recording WriteRecording(const char* tag, const mux::ChunkStreamOptions& o) {
  Recording out;
  std::string error;
  if (!mux::WriteChunkStream(o, &out.bytes, &out.frames, &error)) {
    std::fprintf(stderr, "writer: %s\n", error.c_str());
    std::exit(1);
  }
  out.path = "/tmp/kq_" + std::string(tag) + "_" + std::to_string(o.width) + "_" + std::to_string(getpid()) + ".264";
  FILE* f = std::fopen(out.path.c_str(), "wb");
  if (!f) std::exit(1);
  std::fwrite(out.bytes.data(), 1, out.bytes.size(), f);
  std::fclose(f);
  return out;
}

// `frames` pictures of width x height with a key frame every `gop`.
inline Recording WriteRecording(const char* tag, int width, int height, int frames, int gop) {
  mux::ChunkStreamOptions o;
  o.width = width;
  o.height = height;
  o.frames = frames;
  o.gop = gop;
  return WriteRecording(tag, o);
}

// libavcodec alone, opened as the module's decoder holder opens it, on the video frames of
// the recording from `first`, at most `count` of them: the pictures it gave.
inline int DecodeAlone(const Recording& r, size_t first = 0, size_t count = SIZE_MAX) {
  LibavcodecAlone decoder;
  int pictures = 0;
  size_t decoded = 0;
  for (size_t i = first; i < r.frames.size() && decoded < count; ++i) {
    const auto& f = r.frames[i];
    if (!(f.frameType & 0x2000)) continue;
    ++decoded;
    pictures += decoder.Decode(f.payload);
  }
  return pictures;
}

}  // namespace kq::bench
