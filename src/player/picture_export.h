// Pictures written as BMP images: a picture the host hands in, as a file or into the host's
// memory, in one of four pixel formats; and the picture on screen as a 24-bit file.
#pragma once

#include <cstdint>
#include <string>

namespace kq {

class CPlayer;
class CVideoRender;

// File header and information header; the RGB565 image adds its three colour masks.
constexpr uint32_t kBmpHeaderBytes = 54;
constexpr uint32_t kBmpMaskedHeaderBytes = 66;
// What a snapshot grabs into first (1920 x 1080 packed); a larger picture gets a buffer
// of its own size.
constexpr uint32_t kSnapshotGrabBytes = 1920 * 1080 * 2;

// How a picture is laid out as a BMP image. Every size fits the headers' 32-bit fields.
struct BmpLayout {
  uint32_t bitsPerPixel = 0;
  uint32_t headerBytes = 0;     // where the pixels begin: 54, or 66 with masks
  uint32_t rowBytes = 0;        // the pixel bytes of a row
  uint32_t paddedRowBytes = 0;  // rowBytes padded with zeros to a multiple of 4
  uint32_t imageBytes = 0;      // paddedRowBytes x height
  bool topDown = false;         // negative height: the top row comes first
  bool masks = false;           // bit fields (RGB565)
  uint32_t TotalBytes() const { return headerBytes + imageBytes; }
};

// The four DataTypes the writers know: YUY2, RGB32, RGB565 and YV12.
bool KnownDataType(uint32_t dataType);

// The layout of a width x height picture of a DataType as the writers write it: false for
// another DataType, and for a picture whose image would not fit the headers' fields.
bool BmpLayoutFor(uint32_t dataType, uint32_t width, uint32_t height, BmpLayout* out);

// The bytes of the caller's picture that the writers read for a DataType at width x height
// (packed 2 or 4 bytes a pixel; for YV12 the luma plane and the two chroma planes at
// width x height and width x height x 5 / 4, rows width / 2 apart); 0 for another DataType.
uint64_t SourcePictureBytes(uint32_t dataType, uint32_t width, uint32_t height);

// Packed YUY2 (rows 2 x width bytes apart) to rows of 3 x width bytes B, G, R, tightly
// packed: in the source's row order with keepOrder, else the last source row first. Each
// pixel takes its own luma and the chroma of its pair in double precision:
//   y = 1.164 (Y - 16), R = y + 1.561 (V - 128), G = y - 0.794 (V - 128) - 0.382 (U - 128),
//   B = y + 1.972 (U - 128), each limited to 0..255 and truncated toward zero.
// Every pixel of a row is converted, whatever its width; the last pixel of an odd width has
// no V byte of its own and takes 128.
void YuyvToRgb24(uint32_t width, uint32_t height, uint8_t* rgb, const uint8_t* yuy2, bool keepOrder);

// A 24-bit 256 x 208 picture enlarged to 352 x 288 (rows of 1056 bytes): source columns and
// rows go to fixed places, the ones between are the averages of their neighbours.
void ScaleTo352x288(const uint8_t* src, uint8_t* dst);

// Writes a picture of a DataType as a BMP file (the path goes to the file system as it is):
// 1 when written. 0, with no file created or truncated, for an unknown DataType, a null
// picture, a picture that by the caller's `pictureSize` holds fewer bytes than
// SourcePictureBytes (0: the caller did not say; the picture is taken to hold them), an
// image too large for the headers, or memory running out; 0 also when the file cannot be
// opened or written.
int WriteBmpFile(const char* path, uint32_t dataType, uint32_t width, uint32_t height, const uint8_t* picture,
                 uint32_t pictureSize);

// The same image written into `dst` from its first byte (it must hold the layout's
// TotalBytes), with its total and header sizes (not written through a null pointer); the
// same refusals, except that an unknown DataType writes nothing and gives 1.
int WriteBmpMemory(const uint8_t* picture, uint32_t pictureSize, uint32_t width, uint32_t height, uint32_t dataType,
                   uint8_t* dst, uint32_t* totalSize, uint32_t* headerSize);

// A BMP file of top-down rows at `bitsPerPixel` (a multiple of 8), written bottom row first
// with a positive height: 1, or 0 when the file cannot be written.
int WriteSnapshotBmp(const std::string& path, uint32_t width, uint32_t height, uint32_t bitsPerPixel,
                     const uint8_t* rows);

// The picture on screen of a playing player as a 24-bit BMP file at a wide path; a 256 x 208
// picture is enlarged to 352 x 288. 0 when the player is not playing, for a null or empty
// path, when nothing can be grabbed from the renderer holder or the file cannot be written.
int TakeSnapshot(const CPlayer* player, CVideoRender* render, const wchar_t* path);

}  // namespace kq
