/*
 * Writes pictures as BMP images, to a file or to memory. For a caller's picture, PrepareImage
 * checks it, works out the layout and converts the rows if needed; EmitImage then streams headers
 * and padded rows into a sink that hides the destination. TakeSnapshot grabs the renderer's
 * picture, converts it to 24-bit, enlarges 256x208 to 352x288 and reaches the same EmitImage
 * through WriteSnapshotBmp. Layouts are checked to fit the 32-bit header fields before output
 * begins. Rows may be reversed by the conversion or by EmitImage, and exactly one of them must do
 * it for a bottom-up image.
 */
#include "player/picture_export.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <vector>

#include "kqplay.h"
#include "platform/file_view.h"
#include "platform/le_bytes.h"
#include "player/companion.h"
#include "player/player.h"
#include "player/video_render.h"

namespace kq {

namespace {

constexpr uint16_t kBmpType = 0x4D42;  // "BM"
constexpr uint32_t kInfoHeaderBytes = 40;
constexpr uint32_t kBitFields = 3;
// Red, green and blue, in the order the file stores them. Without masks a 16-bit BMP is read as
// 5-5-5, which would shift the colours of a 5-6-5 picture.
constexpr uint32_t kRgb565Masks[3] = {0x0000F800, 0x000007E0, 0x0000001F};

bool LayoutForBits(uint32_t bits, uint32_t width, uint32_t height, bool topDown, bool masks, BmpLayout* out) {
  // The header keeps width and height as signed 32-bit numbers, sizes as unsigned ones.
  constexpr uint32_t kMaxSide = std::numeric_limits<int32_t>::max();
  // Only whole-byte pixels of 1 to 4 bytes pass. A width or height of 0 passes as well and gives
  // an image of headers alone.
  if (bits == 0 || bits % 8 != 0 || bits > 32 || width > kMaxSide || height > kMaxSide) return false;
  const uint32_t header = masks ? kBmpMaskedHeaderBytes : kBmpHeaderBytes;
  const uint64_t row = uint64_t{width} * (bits / 8);
  // BMP rows end on a 4-byte boundary: 5 pixels of 24 bits take 15 bytes, padded to 16.
  const uint64_t padded = (row + 3) / 4 * 4;
  const uint64_t room = std::numeric_limits<uint32_t>::max() - header;
  // Dividing the room by the height avoids a product that could overflow. Passing this test means
  // that headers and image together fit in 32 bits, so the narrowing casts below lose nothing.
  if (padded > room || (height != 0 && padded > room / height)) return false;
  out->bitsPerPixel = bits;
  out->headerBytes = header;
  out->rowBytes = static_cast<uint32_t>(row);
  out->paddedRowBytes = static_cast<uint32_t>(padded);
  out->imageBytes = static_cast<uint32_t>(padded * height);
  out->topDown = topDown;
  out->masks = masks;
  return true;
}

void FillHeaders(const BmpLayout& l, uint32_t width, uint32_t height, uint8_t* h) {
  std::memset(h, 0, l.headerBytes);
  WriteLe16(h, kBmpType);
  WriteLe32(h + 2, l.TotalBytes());
  WriteLe32(h + 10, l.headerBytes);
  WriteLe32(h + 14, kInfoHeaderBytes);
  WriteLe32(h + 18, width);
  // A BMP holds its bottom row first unless the height is negative. A top-down image 288 rows high
  // stores 0xFFFFFEE0.
  WriteLe32(h + 22, l.topDown ? 0u - height : height);  // two's complement of a negative height
  WriteLe16(h + 26, 1);                                 // planes
  WriteLe16(h + 28, static_cast<uint16_t>(l.bitsPerPixel));
  WriteLe32(h + 30, l.masks ? kBitFields : 0);
  WriteLe32(h + 34, l.imageBytes);
  if (l.masks)
    for (int i = 0; i < 3; ++i) WriteLe32(h + kBmpHeaderBytes + 4 * i, kRgb565Masks[i]);
}

// The headers, then the rows of `rows` (tightly packed, top row first in memory), the last
// one first when `lastFirst`, each padded. sink(bytes, count) -> false stops the writing.
template <class Sink>
bool EmitImage(const BmpLayout& l, uint32_t width, uint32_t height, const uint8_t* rows, bool lastFirst, Sink&& sink) {
  uint8_t header[kBmpMaskedHeaderBytes];
  FillHeaders(l, width, height, header);
  if (!sink(header, l.headerBytes)) return false;
  static constexpr uint8_t kPad[3] = {};
  const uint32_t pad = l.paddedRowBytes - l.rowBytes;
  for (uint32_t i = 0; i < height; ++i) {
    // Reversal happens while writing, so a caller's picture is neither changed nor copied to turn
    // it over.
    const uint32_t row = lastFirst ? height - 1 - i : i;
    if (!sink(rows + uint64_t{row} * l.rowBytes, l.rowBytes)) return false;
    if (pad != 0 && !sink(kPad, pad)) return false;
  }
  return true;
}

// Creates or truncates the file and lets emit(sink) write it: 1 when every byte was written.
template <class Emit>
int WriteToFile(const std::string& path, Emit&& emit) {
  std::FILE* f = std::fopen(path.c_str(), "w+b");
  if (!f) return 0;
  auto sink = [f](const uint8_t* bytes, size_t count) {
    return count == 0 || std::fwrite(bytes, 1, count, f) == count;
  };
  const bool written = emit(sink);
  // The stream is closed whether or not the writing succeeded, and the result of the close counts:
  // buffered bytes may reach the disk only then, so a full disk can show up here first. A failure
  // leaves the partial file in place.
  const bool closed = std::fclose(f) == 0;
  return written && closed ? 1 : 0;
}

// A caller's picture ready to be written: its layout and the rows the image holds, the
// caller's own or converted into `converted`.
struct Image {
  BmpLayout layout;
  std::unique_ptr<uint8_t[]> converted;
  const uint8_t* rows = nullptr;
  bool lastFirst = false;
};

// Every check of the two writers, then the conversion: false to refuse.
bool PrepareImage(uint32_t dataType, uint32_t width, uint32_t height, const uint8_t* picture, uint32_t pictureSize,
                  Image* image) {
  if (!picture || !BmpLayoutFor(dataType, width, height, &image->layout)) return false;
  // The caller's picture must hold what its size and format need; 0 is "not said".
  if (pictureSize != 0 && pictureSize < SourcePictureBytes(dataType, width, height)) return false;
  if (dataType == KQ_DATATYPE_RGB32 || dataType == KQ_DATATYPE_RGB565) {
    // Copied as they are; the file wants the bottom row first.
    image->rows = picture;
    image->lastFirst = true;
    return true;
  }
  image->converted.reset(new (std::nothrow) uint8_t[uint64_t{image->layout.rowBytes} * height]);
  if (!image->converted) return false;
  image->rows = image->converted.get();
  // An empty picture has no rows to convert; only its headers will be written.
  if (width == 0 || height == 0) return true;
  const uint64_t pixels = uint64_t{width} * height;
  if (dataType == KQ_DATATYPE_YUY2) {
    // Passing false makes the converter store the bottom row first, which is why lastFirst stays
    // false for this format.
    YuyvToRgb24(width, height, image->converted.get(), picture, false);
  } else {
    const int w = static_cast<int>(width);
    // The luma plane is followed by two quarter-size chroma planes. At 352x288 they start at bytes
    // 101376 and 126720, with rows half as long as the luma rows.
    CompanionYv12ToRgb32(image->converted.get(), w, picture, picture + pixels, picture + pixels * 5 / 4, w, w / 2, w,
                         static_cast<int>(height));
  }
  return true;
}

// Clamps first, because converting an out-of-range double to a byte is undefined, then drops the
// fraction: 254.9 becomes 254.
uint8_t ToByte(double v) { return static_cast<uint8_t>(std::clamp(v, 0.0, 255.0)); }

// Where the enlargement puts the source columns (rows): destination floor((a + b k) / n) - 1
// for source k, so that the first and last are marked and no two unmarked ones touch.
template <uint32_t kSource, uint32_t kDestination, uint32_t kA>
constexpr std::array<uint32_t, kSource> MarkedPlaces() {
  std::array<uint32_t, kSource> at{};
  // The columns use (480 + 352k) / 256 - 1, which gives 0, 2, 3, 5 for the first four and 351 for
  // k = 255. Rows run from 0 to 287 in the same way.
  for (uint32_t k = 0; k < kSource; ++k) at[k] = (kA + kDestination * k) / kSource - 1;
  return at;
}

// Evaluated at compile time for both axes. ScaleTo352x288 fills each unmarked place from its two
// neighbours, so the ends must be marked to keep those reads inside the picture, and no two
// unmarked places may touch or one would be averaged from unset bytes.
template <size_t kSource, uint32_t kDestination>
constexpr bool EveryGapHasMarkedNeighbours(const std::array<uint32_t, kSource>& at) {
  std::array<bool, kDestination> marked{};
  for (uint32_t p : at) {
    if (p >= kDestination) return false;
    marked[p] = true;
  }
  if (!marked[0] || !marked[kDestination - 1]) return false;
  for (uint32_t i = 1; i < kDestination; ++i)
    if (!marked[i] && !marked[i - 1]) return false;
  return true;
}

constexpr uint32_t kSmallWidth = 256, kSmallHeight = 208, kLargeWidth = 352, kLargeHeight = 288;
constexpr auto kMarkedColumns = MarkedPlaces<kSmallWidth, kLargeWidth, 480>();
constexpr auto kMarkedRows = MarkedPlaces<kSmallHeight, kLargeHeight, 392>();
static_assert(EveryGapHasMarkedNeighbours<kSmallWidth, kLargeWidth>(kMarkedColumns));
static_assert(EveryGapHasMarkedNeighbours<kSmallHeight, kLargeHeight>(kMarkedRows));

}  // namespace

bool KnownDataType(uint32_t dataType) {
  return dataType == KQ_DATATYPE_YUY2 || dataType == KQ_DATATYPE_RGB32 || dataType == KQ_DATATYPE_RGB565 ||
         dataType == KQ_DATATYPE_YV12;
}

// The layout describes the file, not the source: YUY2 grows to 24 bits and YV12 to 32 bits
// top-down, while the two RGB formats keep their pixel size. Only RGB565 needs the colour masks.
bool BmpLayoutFor(uint32_t dataType, uint32_t width, uint32_t height, BmpLayout* out) {
  switch (dataType) {
    case KQ_DATATYPE_YUY2:
      return LayoutForBits(24, width, height, false, false, out);
    case KQ_DATATYPE_RGB32:
      return LayoutForBits(32, width, height, false, false, out);
    case KQ_DATATYPE_RGB565:
      return LayoutForBits(16, width, height, false, true, out);
    case KQ_DATATYPE_YV12:
      return LayoutForBits(32, width, height, true, false, out);
    default:
      return false;
  }
}

uint64_t SourcePictureBytes(uint32_t dataType, uint32_t width, uint32_t height) {
  const uint64_t pixels = uint64_t{width} * height;
  switch (dataType) {
    case KQ_DATATYPE_YUY2:
    case KQ_DATATYPE_RGB565:
      return pixels * 2;
    case KQ_DATATYPE_RGB32:
      return pixels * 4;
    case KQ_DATATYPE_YV12:
      // The converter's last read: the second chroma plane's last row and column.
      if (pixels == 0) return 0;
      // A 4x4 picture needs 16 + 4 + 1 * 2 + 1 + 1 = 24 bytes. The unsigned subtractions cannot
      // wrap, since the test above has excluded a side of 0.
      return pixels + pixels / 4 + uint64_t{(height - 1) / 2} * (width / 2) + (width - 1) / 2 + 1;
    default:
      return 0;
  }
}

void YuyvToRgb24(uint32_t width, uint32_t height, uint8_t* rgb, const uint8_t* yuy2, bool keepOrder) {
  if (!rgb || !yuy2) return;
  const uint64_t sourceRow = uint64_t{width} * 2;
  for (uint32_t row = 0; row < height; ++row) {
    const uint8_t* s = yuy2 + row * sourceRow;
    uint8_t* d = rgb + uint64_t{keepOrder ? row : height - 1 - row} * width * 3;
    for (uint64_t x = 0; x < width; ++x, d += 3) {
      // Two neighbouring pixels share one U and one V, so x = 2 and x = 3 both use the four bytes
      // starting at 4.
      const uint64_t pair = x / 2 * 4;  // Y0 U Y1 V
      const int luma = s[2 * x];
      const int u = s[pair + 1] - 128;
      // An odd width leaves the last pixel without a V byte: at width 3 the row has 6 bytes and V
      // would be at 7, in the next row or past the picture. Zero stands for neutral chroma.
      const int v = pair + 3 < sourceRow ? s[pair + 3] - 128 : 0;
      // Luma 16 is black and gives 0; 235 gives about 254.9, stored as 254 when the chroma is
      // neutral.
      const double y = 1.164 * (luma - 16);
      // Stored as blue, green, red, the order of 24-bit BMP pixels.
      d[0] = ToByte(y + 1.972 * u);
      d[1] = ToByte(y - 0.794 * v - 0.382 * u);
      d[2] = ToByte(y + 1.561 * v);
    }
  }
}

// Works in three passes whose order matters: source pixels go to their marked places, the gaps
// inside marked rows are filled from left and right, and the missing rows are averaged from the
// now complete rows above and below. `src` must hold 256 * 208 * 3 bytes and `dst` 352 * 288 * 3,
// both tightly packed.
void ScaleTo352x288(const uint8_t* src, uint8_t* dst) {
  constexpr uint32_t kRowBytes = kLargeWidth * 3;
  std::array<bool, kLargeWidth> markedColumn{};
  std::array<bool, kLargeHeight> markedRow{};
  for (uint32_t c : kMarkedColumns) markedColumn[c] = true;
  for (uint32_t r : kMarkedRows) markedRow[r] = true;
  for (uint32_t r = 0; r < kSmallHeight; ++r)
    for (uint32_t c = 0; c < kSmallWidth; ++c)
      std::memcpy(dst + kMarkedRows[r] * kRowBytes + kMarkedColumns[c] * 3, src + (r * kSmallWidth + c) * 3, 3);
  for (uint32_t r : kMarkedRows) {
    uint8_t* row = dst + r * kRowBytes;
    for (uint32_t c = 0; c < kLargeWidth; ++c) {
      if (markedColumn[c]) continue;
      uint8_t* pixel = row + c * 3;
      // Each half is truncated before adding, so 255 and 255 give 254. The row pass below rounds
      // up instead: 10 and 11 give 11.
      for (int i = 0; i < 3; ++i) pixel[i] = static_cast<uint8_t>(pixel[i - 3] / 2 + pixel[i + 3] / 2);
    }
  }
  for (uint32_t r = 0; r < kLargeHeight; ++r) {
    if (markedRow[r]) continue;
    uint8_t* row = dst + r * kRowBytes;
    const uint8_t* above = row - kRowBytes;
    const uint8_t* below = row + kRowBytes;
    for (uint32_t i = 0; i < kRowBytes; ++i) row[i] = static_cast<uint8_t>((above[i] + below[i] + 1) / 2);
  }
}

int WriteBmpFile(const char* path, uint32_t dataType, uint32_t width, uint32_t height, const uint8_t* picture,
                 uint32_t pictureSize) {
  Image image;
  // Every check and the conversion come before the file is opened, so a refused picture does not
  // truncate an existing file.
  if (!path || !*path || !PrepareImage(dataType, width, height, picture, pictureSize, &image)) return 0;
  return WriteToFile(
      path, [&](auto& sink) { return EmitImage(image.layout, width, height, image.rows, image.lastFirst, sink); });
}

int WriteBmpMemory(const uint8_t* picture, uint32_t pictureSize, uint32_t width, uint32_t height, uint32_t dataType,
                   uint8_t* dst, uint32_t* totalSize, uint32_t* headerSize) {
  if (!dst) return 0;
  // An unknown type returns 1 with `dst` and both sizes untouched, whereas WriteBmpFile returns 0
  // for it.
  if (!KnownDataType(dataType)) return 1;
  Image image;
  if (!PrepareImage(dataType, width, height, picture, pictureSize, &image)) return 0;
  // The caller must provide room for headers and padded rows together, the layout's TotalBytes().
  // The sink cannot fail, so the result of EmitImage is not needed.
  uint8_t* at = dst;
  EmitImage(image.layout, width, height, image.rows, image.lastFirst, [&](const uint8_t* bytes, size_t count) {
    std::memcpy(at, bytes, count);
    at += count;
    return true;
  });
  if (totalSize) *totalSize = image.layout.TotalBytes();
  if (headerSize) *headerSize = image.layout.headerBytes;
  return 1;
}

int WriteSnapshotBmp(const std::string& path, uint32_t width, uint32_t height, uint32_t bitsPerPixel,
                     const uint8_t* rows) {
  BmpLayout layout;
  if (path.empty() || !rows || !LayoutForBits(bitsPerPixel, width, height, false, false, &layout)) return 0;
  // The rows come in top row first, and the layout is bottom-up, so they are written last row
  // first.
  return WriteToFile(path, [&](auto& sink) { return EmitImage(layout, width, height, rows, true, sink); });
}

int TakeSnapshot(const CPlayer* player, CVideoRender* render, const wchar_t* path) {
  if (!player || !player->bPlaying || !path || !*path || !render) return 0;
  // Sized before the grab, so that the grab only copies while it holds the picture.
  std::vector<uint8_t> grab;
  try {
    grab.resize(kSnapshotGrabBytes);
  } catch (const std::bad_alloc&) {
    return 0;
  }
  uint32_t width = 0, height = 0;
  if (!render->GrabPicture(&grab, &width, &height)) return 0;
  std::unique_ptr<uint8_t[]> rgb(new (std::nothrow) uint8_t[uint64_t{width} * height * 3]);
  if (!rgb) return 0;
  // Keeps the top row first, because WriteSnapshotBmp reverses the rows when writing; turning them
  // over here too would put the image upside down.
  YuyvToRgb24(width, height, rgb.get(), grab.data(), true);
  const std::string file = plat::PathFromWide(path);
  // Only this exact size is enlarged; other sizes are written as grabbed.
  if (width == kSmallWidth && height == kSmallHeight) {
    std::unique_ptr<uint8_t[]> large(new (std::nothrow) uint8_t[kLargeWidth * kLargeHeight * 3]);
    if (!large) return 0;
    ScaleTo352x288(rgb.get(), large.get());
    return WriteSnapshotBmp(file, kLargeWidth, kLargeHeight, 24, large.get());
  }
  return WriteSnapshotBmp(file, width, height, 24, rgb.get());
}

}  // namespace kq
