// The BMP converters through the exported interface: the headers byte for byte, the worked
// cases, what an independent reader makes of every format, the caller's size, refusals.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "companion/convert.h"
#include "kqplay.h"
#include "player/export/export_test_util.h"
#include "player/picture_export.h"

namespace kq {
namespace {

using testing::CheckBmp;
using testing::Identify;
using testing::PlayingPort;
using testing::ReadBytes;
using testing::TempFile;
using testing::TempPath;
using testing::WriteBytes;

constexpr uint32_t kPort = 11;

std::vector<uint8_t> Hex(const std::string& text) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < text.size();) {
    if (text[i] == ' ') {
      ++i;
      continue;
    }
    out.push_back(static_cast<uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
    i += 2;
  }
  return out;
}

std::vector<uint8_t> Filled(size_t n, uint8_t value) { return std::vector<uint8_t>(n, value); }

// Bytes that differ from pixel to pixel, the same on every run.
std::vector<uint8_t> Noise(size_t n, uint32_t seed) {
  std::vector<uint8_t> out(n);
  for (auto& b : out) {
    seed = seed * 1664525u + 1013904223u;
    b = static_cast<uint8_t>(seed >> 24);
  }
  return out;
}

uint32_t Le32(const std::vector<uint8_t>& b, size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

class Convert : public ::testing::Test {
 protected:
  void SetUp() override {
    // The converters need an open port; its player plays no part. A file of a recording
    // opens it, so the port is a real one.
    mux::ChunkStreamOptions o;
    o.frames = 2;
    recording_ = std::make_unique<TempFile>(testing::WriteStream(o).bytes);
    ASSERT_NE(KQ_PLAY_OpenFileA(kPort, recording_->Path().c_str()), 0);
  }
  void TearDown() override { KQ_PLAY_CloseFile(kPort); }

  plat::TestClock clock_;  // before the port opens, for the port that plays
  std::unique_ptr<TempFile> recording_;
};

// Whole images of tiny pictures, byte for byte: both headers, the masks, the row order and
// the zero padding of rows (3 pixels of 3 or 2 bytes). Mid-grey (128 everywhere) converts to
// 130 in B, G and R in both conversions.
TEST_F(Convert, EveryFormatGivesTheseBytes) {
  const std::string noFields = "00000000 00000000 00000000 00000000";
  struct Case {
    uint32_t dataType, width, height;
    std::vector<uint8_t> picture;
    std::string image;
  } cases[] = {
      {KQ_DATATYPE_YUY2, 3, 2, Filled(12, 128),
       "424D 4E000000 0000 0000 36000000 28000000 03000000 02000000 0100 1800 00000000 18000000" + noFields +
           "828282 828282 828282 000000 828282 828282 828282 000000"},
      {KQ_DATATYPE_RGB32, 3, 2, Hex("01020304 05060708 090A0B0C 11121314 15161718 191A1B1C"),
       "424D 4E000000 0000 0000 36000000 28000000 03000000 02000000 0100 2000 00000000 18000000" + noFields +
           "11121314 15161718 191A1B1C 01020304 05060708 090A0B0C"},
      {KQ_DATATYPE_RGB565, 3, 2, Hex("1111 2222 3333 4444 5555 6666"),
       "424D 52000000 0000 0000 42000000 28000000 03000000 02000000 0100 1000 03000000 10000000" + noFields +
           "00F80000 E0070000 1F000000 444455556666 0000 111122223333 0000"},
      {KQ_DATATYPE_YV12, 2, 2, Filled(6, 128),
       "424D 46000000 0000 0000 36000000 28000000 02000000 FEFFFFFF 0100 2000 00000000 10000000" + noFields +
           "82828200 82828200 82828200 82828200"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dataType);
    const std::vector<uint8_t> want = Hex(c.image);
    TempPath file("image");
    ASSERT_EQ(KQ_PLAY_ConvertToBMPFile(kPort, c.picture.data(), 0, c.width, c.height, c.dataType, file.Path().c_str()),
              1);
    EXPECT_EQ(ReadBytes(file.Path()), want);
    // In memory: the same bytes from the first, not one more, and the two sizes.
    std::vector<uint8_t> memory(want.size() + 8, 0xCD);
    uint32_t total = 0, header = 0;
    ASSERT_EQ(KQ_PLAY_ConvertToBMPFileEx(kPort, c.picture.data(), 0, c.width, c.height, c.dataType, memory.data(),
                                         &total, &header),
              1);
    EXPECT_EQ(std::vector<uint8_t>(memory.begin(), memory.begin() + want.size()), want);
    EXPECT_EQ(std::vector<uint8_t>(memory.begin() + want.size(), memory.end()), Filled(8, 0xCD));
    EXPECT_EQ(total, want.size());
    EXPECT_EQ(header, c.dataType == KQ_DATATYPE_RGB565 ? 66u : 54u);
  }
}

// The worked cases, one per row: what is written, and what its file must show.
TEST_F(Convert, WorkedCases) {
  // 352 x 288 with a white bottom row (luma 235 gives 1.164 x 219 = 254.9, so 254).
  std::vector<uint8_t> cif(352 * 288 * 2, 128);
  for (size_t i = 0; i < cif.size(); i += 2) cif[i] = i >= 352 * 287 * 2 ? 235 : 16;
  // YV12 4 x 2: a white top row; the companion's conversion makes 255 of it, 0 of black.
  std::vector<uint8_t> yv12 = {235, 235, 235, 235, 16, 16, 16, 16, 128, 128, 128, 128};
  auto file = [&](const std::vector<uint8_t>& picture, uint32_t w, uint32_t h, uint32_t type) {
    return [&picture, w, h, type](const std::string& path) {
      return KQ_PLAY_ConvertToBMPFile(kPort, picture.data(), 0, w, h, type, path.c_str());
    };
  };
  const std::vector<uint8_t> rgb565 = Noise(351 * 2 * 2, 7), grey = Filled(4 * 2 * 2, 128);
  struct Case {
    const char* name;
    std::function<int32_t(const std::string&)> write;
    int32_t width, height;  // as the header has them
    uint32_t bits, fileSize, paddedRow;
    int firstRowByte, lastRowByte;  // every pixel byte of the first and last row in the file; -1: any
  } cases[] = {
      {.name = "352x288 YUY2: 54 + 304,128 bytes, the bottom row first",
       .write = file(cif, 352, 288, KQ_DATATYPE_YUY2),
       .width = 352,
       .height = 288,
       .bits = 24,
       .fileSize = 54 + 304128,
       .paddedRow = 1056,
       .firstRowByte = 254,
       .lastRowByte = 0},
      {.name = "350x2 RGB565: rows of 700 bytes, not padded",
       .write = file(rgb565, 350, 2, KQ_DATATYPE_RGB565),
       .width = 350,
       .height = 2,
       .bits = 16,
       .fileSize = 66 + 1400,
       .paddedRow = 700,
       .firstRowByte = -1,
       .lastRowByte = -1},
      {.name = "351x2 RGB565: rows of 702 bytes padded to 704",
       .write = file(rgb565, 351, 2, KQ_DATATYPE_RGB565),
       .width = 351,
       .height = 2,
       .bits = 16,
       .fileSize = 66 + 1408,
       .paddedRow = 704,
       .firstRowByte = -1,
       .lastRowByte = -1},
      {.name = "mid-grey YUY2 to 130",
       .write = file(grey, 4, 2, KQ_DATATYPE_YUY2),
       .width = 4,
       .height = 2,
       .bits = 24,
       .fileSize = 54 + 24,
       .paddedRow = 12,
       .firstRowByte = 130,
       .lastRowByte = 130},
      {.name = "YV12: a negative height, the top row first",
       .write = file(yv12, 4, 2, KQ_DATATYPE_YV12),
       .width = 4,
       .height = -2,
       .bits = 32,
       .fileSize = 54 + 32,
       .paddedRow = 16,
       .firstRowByte = -1,
       .lastRowByte = 0},
      {.name = "256x208 on screen: saved as 352x288 at 24 bits",
       .write =
           [this](const std::string& path) {
             PlayingPort playing(clock_, kPort + 1, 256, 208);
             if (!playing.PlayAndHold(3)) return 0;
             const std::wstring wide(path.begin(), path.end());
             return KQ_PLAY_SnapShot(kPort + 1, wide.c_str());
           },
       .width = 352,
       .height = 288,
       .bits = 24,
       .fileSize = 54 + 304128,
       .paddedRow = 1056,
       .firstRowByte = -1,
       .lastRowByte = -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempPath path("worked");
    ASSERT_EQ(c.write(path.Path()), 1);
    const std::vector<uint8_t> b = ReadBytes(path.Path());
    ASSERT_EQ(b.size(), c.fileSize);
    EXPECT_EQ(static_cast<int32_t>(Le32(b, 18)), c.width);
    EXPECT_EQ(static_cast<int32_t>(Le32(b, 22)), c.height);
    EXPECT_EQ(b[28], c.bits);
    const uint32_t offset = Le32(b, 10);
    const uint32_t rows = static_cast<uint32_t>(c.height < 0 ? -c.height : c.height);
    EXPECT_EQ((b.size() - offset) / rows, c.paddedRow);
    const uint32_t rowBytes = static_cast<uint32_t>(c.width) * c.bits / 8;
    for (uint32_t r = 0; r < rows; ++r) {
      const auto row = b.begin() + offset + r * c.paddedRow;
      EXPECT_EQ(std::vector<uint8_t>(row + rowBytes, row + c.paddedRow), Filled(c.paddedRow - rowBytes, 0)) << r;
      const int want = r == 0 ? c.firstRowByte : r == rows - 1 ? c.lastRowByte : -1;
      if (want < 0) continue;
      for (uint32_t i = 0; i < rowBytes; ++i) {
        if (c.bits == 32 && i % 4 == 3) continue;  // the fourth byte of a 32-bit pixel
        ASSERT_EQ(row[i], want) << "row " << r << " byte " << i;
      }
    }
    EXPECT_EQ(Identify(path.Path()), "BMP3 " + std::to_string(c.width) + " " + std::to_string(rows));
  }
}

// Every format written by both converters, read back by an independent reader that checks
// every header field and padding byte and compares the pixels with the expected
// conversion; ImageMagick reads them too. The widths are odd or not a multiple of 4, and
// every picture is allocated at exactly the size it needs, so a read past it shows.
TEST_F(Convert, AnIndependentReaderReadsEveryFormat) {
  struct Case {
    uint32_t dataType, width, height;
    const char* mode;  // yuy2: conversion by the formulas; raw: `expected` as it is
  } cases[] = {
      {KQ_DATATYPE_YUY2, 6, 4, "yuy2"}, {KQ_DATATYPE_YUY2, 7, 3, "yuy2"},  {KQ_DATATYPE_YUY2, 64, 16, "yuy2"},
      {KQ_DATATYPE_RGB32, 5, 3, "raw"}, {KQ_DATATYPE_RGB565, 5, 3, "raw"}, {KQ_DATATYPE_YV12, 6, 4, "raw"},
      {KQ_DATATYPE_YV12, 5, 3, "raw"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.dataType) + " " + std::to_string(c.width) + "x" + std::to_string(c.height));
    std::vector<uint8_t> picture = Noise(SourcePictureBytes(c.dataType, c.width, c.height), c.width * 31 + c.dataType);
    std::vector<uint8_t> expected = picture;
    if (c.dataType == KQ_DATATYPE_YV12) {
      // The companion library's conversion, top row first.
      const int w = static_cast<int>(c.width), h = static_cast<int>(c.height);
      expected.assign(static_cast<size_t>(w) * h * 4, 0);
      companion::Yv12ToRgb32(expected.data(), w, picture.data(), picture.data() + w * h, picture.data() + w * h * 5 / 4,
                             w, w / 2, w, h);
    }
    BmpLayout layout;
    ASSERT_TRUE(BmpLayoutFor(c.dataType, c.width, c.height, &layout));
    TempPath file("file"), memoryFile("memory");
    ASSERT_EQ(KQ_PLAY_ConvertToBMPFile(kPort, picture.data(), static_cast<uint32_t>(picture.size()), c.width, c.height,
                                       c.dataType, file.Path().c_str()),
              1);
    std::vector<uint8_t> memory(layout.TotalBytes());
    uint32_t total = 0, header = 0;
    ASSERT_EQ(KQ_PLAY_ConvertToBMPFileEx(kPort, picture.data(), static_cast<uint32_t>(picture.size()), c.width,
                                         c.height, c.dataType, memory.data(), &total, &header),
              1);
    EXPECT_EQ(total, memory.size());
    WriteBytes(memoryFile.Path(), memory);
    const int32_t height = c.dataType == KQ_DATATYPE_YV12 ? -static_cast<int32_t>(c.height) : c.height;
    const std::string ok =
        "ok " + std::to_string(layout.bitsPerPixel) + " " + std::to_string(c.width) + " " + std::to_string(height);
    for (const TempPath* written : {&file, &memoryFile}) {
      EXPECT_EQ(CheckBmp(written->Path(), c.mode, expected, c.width, c.height), ok);
      EXPECT_EQ(Identify(written->Path()), "BMP3 " + std::to_string(c.width) + " " + std::to_string(c.height));
    }
  }
}

// The caller's size: a picture said to hold less than its width, height and format need is
// refused before anything is read or written; exactly enough, and 0 (not said), are written.
TEST_F(Convert, APictureSmallerThanItsSizeNeedsIsRefused) {
  struct Case {
    uint32_t dataType, width, height, needs;
  } cases[] = {
      {KQ_DATATYPE_YUY2, 6, 4, 48}, {KQ_DATATYPE_RGB32, 6, 4, 96}, {KQ_DATATYPE_RGB565, 6, 4, 48},
      {KQ_DATATYPE_YV12, 6, 4, 36}, {KQ_DATATYPE_YV12, 5, 3, 23},  {KQ_DATATYPE_YV12, 1, 1, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.dataType) + " " + std::to_string(c.width) + "x" + std::to_string(c.height));
    EXPECT_EQ(SourcePictureBytes(c.dataType, c.width, c.height), c.needs);
    const std::vector<uint8_t> picture(c.needs, 100);
    TempPath file("sized");
    WriteBytes(file.Path(), {'o', 'l', 'd'});
    std::vector<uint8_t> memory(4096, 0xCD);
    uint32_t total = 7, header = 7;
    EXPECT_EQ(KQ_PLAY_ConvertToBMPFile(kPort, picture.data(), c.needs - 1, c.width, c.height, c.dataType,
                                       file.Path().c_str()),
              0);
    EXPECT_EQ(KQ_PLAY_ConvertToBMPFileEx(kPort, picture.data(), c.needs - 1, c.width, c.height, c.dataType,
                                         memory.data(), &total, &header),
              0);
    EXPECT_EQ(ReadBytes(file.Path()), (std::vector<uint8_t>{'o', 'l', 'd'})) << "the file is left alone";
    EXPECT_EQ(memory, Filled(4096, 0xCD));
    EXPECT_EQ(total, 7u);
    for (uint32_t size : {c.needs, 0u}) {
      EXPECT_EQ(
          KQ_PLAY_ConvertToBMPFile(kPort, picture.data(), size, c.width, c.height, c.dataType, file.Path().c_str()), 1);
      EXPECT_EQ(KQ_PLAY_ConvertToBMPFileEx(kPort, picture.data(), size, c.width, c.height, c.dataType, memory.data(),
                                           &total, &header),
                1);
      EXPECT_EQ(ReadBytes(file.Path()).size(), total);
    }
  }
}

// What the converters refuse, and what they leave as it was.
TEST_F(Convert, RefusalsWriteNothing) {
  const std::vector<uint8_t> picture(64, 100);
  const uint8_t* p = picture.data();
  TempPath existing("existing");
  const std::string& old = existing.Path();
  const std::vector<uint8_t> oldBytes = {'o', 'l', 'd'};
  struct Case {
    const char* name;
    uint32_t port;
    const uint8_t* picture;
    uint32_t width, height, dataType;
    int32_t fileResult, memoryResult;
  } cases[] = {
      {.name = "port 4096",
       .port = kMaxPorts,
       .picture = p,
       .width = 2,
       .height = 2,
       .dataType = KQ_DATATYPE_RGB32,
       .fileResult = 0,
       .memoryResult = 0},
      {.name = "a port that is not open",
       .port = kPort + 2,
       .picture = p,
       .width = 2,
       .height = 2,
       .dataType = KQ_DATATYPE_RGB32,
       .fileResult = 0,
       .memoryResult = 0},
      {.name = "a null picture",
       .port = kPort,
       .picture = nullptr,
       .width = 2,
       .height = 2,
       .dataType = KQ_DATATYPE_RGB32,
       .fileResult = 0,
       .memoryResult = 0},
      // The file is left alone rather than emptied; memory keeps the old answer, 1.
      {.name = "another DataType",
       .port = kPort,
       .picture = p,
       .width = 2,
       .height = 2,
       .dataType = KQ_DATATYPE_PCM16,
       .fileResult = 0,
       .memoryResult = 1},
      // Too large for the headers' 32-bit fields: refused before a byte is read.
      {.name = "65536 x 65536 at 4 bytes",
       .port = kPort,
       .picture = p,
       .width = 65536,
       .height = 65536,
       .dataType = KQ_DATATYPE_RGB32,
       .fileResult = 0,
       .memoryResult = 0},
      {.name = "a width beyond the signed header field",
       .port = kPort,
       .picture = p,
       .width = 0x80000000u,
       .height = 1,
       .dataType = KQ_DATATYPE_RGB565,
       .fileResult = 0,
       .memoryResult = 0},
      {.name = "a YV12 height that cannot be made negative",
       .port = kPort,
       .picture = p,
       .width = 1,
       .height = 0x80000000u,
       .dataType = KQ_DATATYPE_YV12,
       .fileResult = 0,
       .memoryResult = 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteBytes(old, oldBytes);
    EXPECT_EQ(KQ_PLAY_ConvertToBMPFile(c.port, c.picture, 0, c.width, c.height, c.dataType, old.c_str()), c.fileResult);
    EXPECT_EQ(ReadBytes(old), oldBytes);
    std::vector<uint8_t> memory(256, 0xCD);
    uint32_t total = 7, header = 7;
    EXPECT_EQ(
        KQ_PLAY_ConvertToBMPFileEx(c.port, c.picture, 0, c.width, c.height, c.dataType, memory.data(), &total, &header),
        c.memoryResult);
    EXPECT_EQ(memory, Filled(256, 0xCD)) << "nothing written into memory";
    EXPECT_EQ(total, 7u);
    EXPECT_EQ(header, 7u);
  }
  // No path, a directory, a device that takes no byte.
  for (const char* path : {static_cast<const char*>(nullptr), "", "/tmp", "/dev/full"}) {
    SCOPED_TRACE(path ? path : "null");
    EXPECT_EQ(KQ_PLAY_ConvertToBMPFile(kPort, p, 0, 2, 2, KQ_DATATYPE_RGB32, path), 0);
  }
  uint32_t total = 0;
  EXPECT_EQ(KQ_PLAY_ConvertToBMPFileEx(kPort, p, 0, 2, 2, KQ_DATATYPE_RGB32, nullptr, &total, nullptr), 0);
  // Null size pointers are allowed.
  std::vector<uint8_t> memory(54 + 16);
  EXPECT_EQ(KQ_PLAY_ConvertToBMPFileEx(kPort, p, 0, 2, 2, KQ_DATATYPE_RGB32, memory.data(), nullptr, nullptr), 1);
}

}  // namespace
}  // namespace kq
