/* The companion library: pixel conversions and on-screen text that the playback module
 * looks up by name after the host hands it the library's handle (KQ_PLAY_InitDDraw).
 *
 * Planar pictures are 8-bit 4:2:0 with the chroma planes at half width and half height.
 * Packed YUY2 is Y0 U Y1 V, two bytes a pixel. Strides are in pixels unless named
 * otherwise. Every function works on memory the caller owns; none keeps a pointer. */
#ifndef KQCOMPANION_H
#define KQCOMPANION_H

#include "kqdefs.h"
#include "kqframe.h"

/* Planar (Y, Cb, Cr) to packed YUY2; dst rows are 2 * dstStride bytes apart. */
KQ_API void KQ_STDCALL KQ_PLAY_yv12_to_yuyv(uint8_t* dst, int dstStride, const uint8_t* y, const uint8_t* cb,
                                            const uint8_t* cr, int yStride, int cStride, int width, int height);

/* Post-processing of a packed picture in place. Mode 0 leaves the picture as it is. */
KQ_API void KQ_STDCALL ExpandYUV(uint8_t* picture, int rowBytes, int height, int pitchBytes, int mode);

/* Packed YUY2 to planar YV12: width x height luma bytes at dstY, then the Cr plane at
 * dstCr and the Cb plane at dstCb (the module passes dstY + W*H and dstY + W*H*5/4, so
 * Cr comes first, as YV12 has it). Chroma is the average of each pair of rows. */
KQ_API void KQ_STDCALL KQ_PLAY_yuyv_to_yv12(uint8_t* dstY, uint8_t* dstCr, uint8_t* dstCb, const uint8_t* src,
                                            int width, int height, int srcStride);

/* Planar YV12 (Y, Cr, Cb) to 32-bit pixels, bytes B G R 0, top row first. */
KQ_API void KQ_STDCALL KQ_PLAY_yv12_to_rgb32(uint8_t* dst, int dstStride, const uint8_t* y, const uint8_t* cr,
                                             const uint8_t* cb, int yStride, int cStride, int width, int height);

/* On-screen text, drawn into a packed YUY2 picture in place and clipped to it. The text is
 * NUL-terminated GBK; x and y place its top left corner in pixels; size is the line height in
 * pixels (0: one that fits the picture height); colour is a 4-bit text attribute (see
 * companion/osd.cpp for the palette); stride is in pixels. */
KQ_API void KQ_STDCALL ShowOSDIPC_32(uint8_t* picture, const char* text, int x, int y, int size, int colour, int width,
                                     int height, int stride);
KQ_API void KQ_STDCALL ShowOSD8306Ex(uint8_t* picture, const char* text, int x, int y, int size, int colour, int width,
                                     int height, int stride);
KQ_API void KQ_STDCALL ShowOSD8306ExEx(uint8_t* picture, const char* text, int x, int y, int size, int colour,
                                       int width, int height, int stride);

/* The picture ShowOSDEx draws into: kind 1 (packed YUY2), its size, the picture, two zero
 * words and the row pitch in bytes of each of three planes (all the same for YUY2). */
typedef struct OsdPicture {
  uint32_t dwKind;
  uint32_t dwWidth;
  uint32_t dwHeight;
  uint8_t* pPicture;
  uint32_t dwReserved[2];
  uint32_t dwPitch[3];
} OsdPicture;

/* Draws `count` text records (each its own wTextLen bytes of GBK text at wPosX, wPosY in the
 * colour of byTextAttr) into the picture. Size codes: 0 (352x288) and 1 (352x240) draw 16
 * pixel lines, 4 (704/720x576) and 5 (704/720x480) 32 pixel lines. The calendar time is the
 * frame's date broken down (seconds first, struct tm order). */
KQ_API void KQ_STDCALL ShowOSDEx(const OsdRecord* records, const OsdPicture* picture, int count, int sizeCode,
                                 int tmSec, int tmMin, int tmHour, int tmMday, int tmMon, int tmYear, int tmWday,
                                 int tmYday, int tmIsdst);

#endif
