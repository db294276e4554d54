// Decodes one 704x288 field picture with a date line (weekday name included) and an English
// text record, and writes the finished 704x576 picture as a binary PPM:
//   osd_snapshot OUT.ppm
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "companion/companion_loader.h"
#include "player/video_decoder.h"
#include "tools/encoder/h264_encoder.h"

namespace {
uint8_t Clamp(int v) { return uint8_t(std::clamp(v, 0, 255)); }
}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: osd_snapshot OUT.ppm\n");
    return 2;
  }
  void* lib = kq::testing::CompanionLibrary();
  // The comma operator prints the message first and then yields 1, so each failing step leaves the
  // program with exit status 1. Wrong usage gives 2.
  if (!lib) return std::fprintf(stderr, "%s\n", dlerror()), 1;
  kq::LoadCompanionFunctions(lib);

  kq::tools::H264EncoderOptions o;
  o.width = 704;
  o.height = 288;
  const auto packets = kq::tools::EncodeTestSequence(o, 1);
  if (packets.empty()) return std::fprintf(stderr, "encoder failed\n"), 1;

  std::vector<OsdRecord> records(2);
  records[0].byTextMode = 1;  // the date line and the records
  records[0].wExtentX = 24;
  records[0].wExtentY = 20;
  records[0].byTextAttr = 0;  // white
  const char* text[2] = {"Camera 01 Front Gate", "Motion"};
  const int pos[2][2] = {{24, 520}, {560, 60}};
  const uint8_t attr[2] = {4, 1};  // yellow, red
  for (int k = 0; k < 2; ++k) {
    records[k].wPosX = uint16_t(pos[k][0]);
    records[k].wPosY = uint16_t(pos[k][1]);
    records[k].byTextAttr = attr[k];
    records[k].wTextLen = uint16_t(std::strlen(text[k]));
    std::memcpy(records[k].byText, text[k], records[k].wTextLen);
  }
  // The frame holds pointers into `records` and `packets` rather than copies, so both vectors must
  // stay alive and unresized until Decode has returned.
  _tagFRAME f{};
  f.dwFrameNo = 1;
  f.wFrameType = KQ_FRAME_KEY;
  f.wWidth = 704;
  f.wHeight = 288;
  const uint16_t st[8] = {2011, 3, 8, 5, 14, 7, 9, 250};  // with the weekday name
  std::copy(st, st + 8, f.stTime);
  f.wOsdType = 3;
  f.wOsdCount = 2;
  f.pOsdRecords = records.data();
  f.pPayload = const_cast<uint8_t*>(packets[0].data.data());
  f.dwPayloadLen = uint32_t(packets[0].data.size());

  kq::CVideoDecoder dec;
  // Room for the finished picture, not for the field: 576 rows of 704 pixels at two bytes each,
  // 811008 bytes.
  std::vector<uint8_t> yuy2(704 * 576 * 2);
  if (dec.Decode(&f, yuy2.data(), yuy2.size()) <= 0) return std::fprintf(stderr, "decode failed\n"), 1;

  FILE* out = std::fopen(argv[1], "wb");
  if (!out) return std::perror(argv[1]), 1;
  // Decode has raised `f.wHeight` from the field's 288 to the picture's 576, so the header and the
  // loops below must read the frame after decoding, not before.
  std::fprintf(out, "P6\n%d %d\n255\n", f.wWidth, f.wHeight);
  std::vector<uint8_t> rgb(size_t(f.wWidth) * 3);
  for (int y = 0; y < f.wHeight; ++y) {
    const uint8_t* r = yuy2.data() + size_t(y) * f.wWidth * 2;
    for (int x = 0; x < f.wWidth; ++x) {
      // BT.601 video range to RGB in integers with 8 fraction bits; the added 128 rounds. Luma 235
      // with neutral chroma gives 219 * 298 + 128 = 65390, and 65390 >> 8 = 255. Luma 255 would
      // give 278, hence Clamp. Two pixels share one U and one V: pixel 5 has its luma at byte 10
      // and its chroma at bytes 9 and 11.
      const int c = (r[2 * x] - 16) * 298, u = r[4 * (x / 2) + 1] - 128, v = r[4 * (x / 2) + 3] - 128;
      rgb[3 * x + 0] = Clamp((c + 409 * v + 128) >> 8);
      rgb[3 * x + 1] = Clamp((c - 100 * u - 208 * v + 128) >> 8);
      rgb[3 * x + 2] = Clamp((c + 516 * u + 128) >> 8);
    }
    std::fwrite(rgb.data(), 1, rgb.size(), out);
  }
  std::fclose(out);
  return 0;
}
