#include "host/decode_one.h"

#include <chrono>
#include <cstdio>
#include <vector>

#include "host/open_failure.h"

namespace kqhost {
namespace {

// Pushes and takes outputs as the interface asks: each block once, then calls without data
// until the result is 0; a buffer too small grows to the size the call asks for.
class Decoder {
 public:
  Decoder(const PlayApi& api, uint32_t port) : api_(api), port_(port), buffer_(1920 * 1080 * 2) {}

  void Push(const uint8_t* data, uint32_t length) {
    for (int r = Call(data, length); r == 1; r = Call(nullptr, 0)) {
    }
  }

  uint64_t pictures = 0, sounds = 0;
  uint32_t width = 0, height = 0;

 private:
  int Call(const uint8_t* data, uint32_t length) {
    FrameOutput out{};
    out.dwSize = static_cast<uint32_t>(buffer_.size());
    out.pBuffer = buffer_.data();
    uint32_t left = 0;
    const int r = api_.DecodeOneFrame(port_, data, length, KQ_DATATYPE_YUY2, &out, &left);
    if (out.wDataType == KQ_DATATYPE_PCM16) {
      ++sounds;
    } else if (out.wDataType != 0) {
      ++pictures;
      width = out.dwWidth;
      height = out.dwHeight;
    } else if (out.dwSize > buffer_.size()) {
      buffer_.resize(out.dwSize);  // the output waits for a buffer this large
    }
    return r;
  }

  const PlayApi& api_;
  uint32_t port_;
  std::vector<uint8_t> buffer_;
};

}  // namespace

int RunDecodeOne(const PlayApi& api, const Options& o) {
  if (!api.OpenStream || !api.CloseStream || !api.DecodeOneFrame) {
    std::fprintf(stderr, "kqplay: decoding one frame at a time: not available, the library does not export %s\n",
                 api.DecodeOneFrame ? "KQ_PLAY_OpenStream" : "KQ_PLAY_DecodeOneFrame");
    return 1;
  }
  const bool in = o.recording == "-";
  const char* path = in ? "standard input" : o.recording.c_str();
  FILE* f = in ? stdin : std::fopen(path, "rb");
  std::vector<uint8_t> block(65536);
  const size_t head = f ? std::fread(block.data(), 1, block.size(), f) : 0;
  // A stream port: no read or index thread of the module competes with the decoding.
  if (!head || !api.OpenStream(o.port, block.data(), static_cast<uint32_t>(head), 0)) {
    if (f && !in) std::fclose(f);
    std::fprintf(
        stderr, "kqplay: cannot decode %s: %s\n", path,
        in ? (head ? "not a stream the module knows" : "nothing came through it") : WhyNotOpened(o.recording).c_str());
    return 1;
  }
  uint32_t header = 0;
  if (api.GetFileHead) api.GetFileHead(o.port, nullptr, &header);
  if (header > head) header = 0;
  // The first bytes of the first frame, pushed again at the end as the start of a frame
  // behind the last: the module hands a frame over once it sees where the next begins.
  const std::vector<uint8_t> firstFrame(block.begin() + header, block.begin() + std::min<size_t>(head, header + 8));

  Decoder decoder(api, o.port);
  const auto t0 = std::chrono::steady_clock::now();
  size_t n = head;
  size_t from = header;
  do {
    decoder.Push(block.data() + from, static_cast<uint32_t>(n - from));
    from = 0;
  } while ((n = std::fread(block.data(), 1, block.size(), f)) > 0);
  decoder.Push(firstFrame.data(), static_cast<uint32_t>(firstFrame.size()));
  // The stream ends here: the pictures the module still holds back for reordering (a stream
  // with B-frames) come out once the host stops.
  if (api.Stop) {
    api.Stop(o.port);
    decoder.Push(nullptr, 0);
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  if (!in) std::fclose(f);
  api.CloseStream(o.port);

  std::printf("decode-one: %llu pictures (%ux%u) and %llu sound blocks in %.3f s: %.1f pictures per second\n",
              static_cast<unsigned long long>(decoder.pictures), decoder.width, decoder.height,
              static_cast<unsigned long long>(decoder.sounds), seconds,
              seconds > 0 ? static_cast<double>(decoder.pictures) / seconds : 0.0);
  if (decoder.pictures == 0) {
    std::fprintf(stderr, "kqplay: no picture was decoded (the file holds none that the module could decode)\n");
    return 1;
  }
  return 0;
}

}  // namespace kqhost
