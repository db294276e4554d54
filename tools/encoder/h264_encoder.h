#pragma once
// H.264 encoding for the sample-stream writer, the tests and the benchmarks: pictures
// are encoded with libavcodec's libx264 encoder, each key frame carrying its parameter
// sets, so any key frame of a written stream starts a decodable sequence.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kq::tools {

struct H264EncoderOptions {
  int width = 352;
  int height = 288;
  int fps = 25;
  int gop = 25;           // pictures from one key frame to the next
  int bframes = 0;        // B-frames only when asked
  bool bpyramid = false;  // B-frames used as references (x264's "normal" pyramid; needs 2 or more)
  int bitrateKbps = 0;    // 0: constant quality
  std::string preset = "ultrafast";
};

struct EncodedPacket {
  std::vector<uint8_t> data;  // Annex B byte stream of one picture
  bool key = false;
  int64_t pts = 0;  // picture number in display order
};

class H264Encoder {
 public:
  H264Encoder();
  ~H264Encoder();
  H264Encoder(const H264Encoder&) = delete;
  H264Encoder& operator=(const H264Encoder&) = delete;

  // False with Error() set when the encoder cannot be opened with these options.
  bool Open(const H264EncoderOptions& options);
  // Encodes one planar 4:2:0 picture (a key frame when `key`, whatever the GOP says);
  // finished packets are appended to out.
  bool Encode(const uint8_t* y, const uint8_t* u, const uint8_t* v, int strideY, int strideC,
              std::vector<EncodedPacket>* out, bool key = false);
  // Hands out the packets the encoder still holds (only with B-frames or look-ahead).
  bool Flush(std::vector<EncodedPacket>* out);
  const std::string& Error() const { return error_; }

 private:
  bool Drain(std::vector<EncodedPacket>* out);
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::string error_;
};

// A moving test picture, planar 4:2:0 (Y plane then U then V, tightly packed), the same
// for the same arguments.
void TestPattern(int width, int height, int index, std::vector<uint8_t>* i420);

// Encodes `frames` test pictures; empty when the encoder cannot be opened.
std::vector<EncodedPacket> EncodeTestSequence(const H264EncoderOptions& options, int frames);

}  // namespace kq::tools
