/* The frame record a demultiplexer hands out for every chunk or packet it accepts, and the
 * on-screen text records attached to video frames. Hosts receive both: the record through
 * the extended parse callback, the text records through it and the companion library. */
#ifndef KQFRAME_H
#define KQFRAME_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Frame types (wFrameType). Sound frames carry their codec's id. */
enum {
  KQ_FRAME_KEY = 0x2000,        /* key video frame */
  KQ_FRAME_PREDICTED = 0x2001,  /* predicted video frame */
  KQ_FRAME_VIDEO3 = 0x2002,     /* third video kind */
  KQ_FRAME_AUDIO_ALAW = 0x1000, /* G.711 A-law */
  KQ_FRAME_AUDIO_G722 = 0x1001, /* G.722 */
  KQ_FRAME_AUDIO_G726 = 0x1002, /* G.726 */
  KQ_FRAME_AUDIO_PCM8 = 0x1003, /* signed 8-bit PCM */
  KQ_FRAME_AUDIO_FIRST = KQ_FRAME_AUDIO_ALAW,
  KQ_FRAME_AUDIO_LAST = KQ_FRAME_AUDIO_PCM8
};

/* One line of on-screen text, 2926 bytes; records lie back to back. */
typedef struct OsdRecord {
  uint16_t wPosX;
  uint16_t wPosY;
  uint8_t byColor[6];
  uint8_t byTextMode;
  uint8_t byTextAttr;
  uint16_t wExtentX;
  uint16_t wExtentY;
  uint16_t wCharWidth;
  uint16_t wCharHeight;
  uint16_t wCodes[44];
  uint16_t wTextLen; /* text bytes in byText, not NUL-terminated */
  uint8_t byText[2816];
} OsdRecord;

/* The frame record, 112 bytes. Every field a format does not fill is 0. */
typedef struct _tagFRAME {
  uint32_t dwFrameNo;  /* sequence number from the stream; 0 where there is none */
  uint16_t wFrameType; /* KQ_FRAME_*; an audio codec id; 0 when unmapped */
  uint8_t byStreamKind;
  uint8_t bySubKind;
  uint16_t wWidth; /* pixels; 0 for audio */
  uint16_t wHeight;
  uint32_t dwTimeStamp; /* relative time in milliseconds */
  uint16_t stTime[8];   /* year, month 1-12, day of week, day, hour, minute, second, ms */
  uint32_t dwExtFlag;
  uint32_t dwExtData1;
  uint32_t dwExtData2;
  uint16_t wOsdType;  /* kind of on-screen text, 0 for none */
  uint16_t wOsdCount; /* records at pOsdRecords */
  OsdRecord* pOsdRecords;
  uint64_t qwStreamPos; /* position among all bytes given to the demultiplexer */
  uint32_t dwHeaderLen; /* header bytes at the start of pBuffer */
  uint32_t dwPad1;      /* zero */
  uint8_t* pBuffer;     /* header then payload; null when the frame keeps no bytes */
  uint32_t dwPayloadLen;
  uint32_t dwPad2;        /* zero */
  uint8_t* pPayload;      /* pBuffer + dwHeaderLen, or a buffer of its own */
  uint8_t byReserved[16]; /* zero */
} _tagFRAME;

#ifdef __cplusplus
} /* extern "C" */

static_assert(sizeof(OsdRecord) == 2926, "OsdRecord is 2926 bytes");
static_assert(offsetof(OsdRecord, byTextMode) == 0x0A && offsetof(OsdRecord, wExtentX) == 0x0C &&
                  offsetof(OsdRecord, wCodes) == 0x14 && offsetof(OsdRecord, wTextLen) == 0x6C &&
                  offsetof(OsdRecord, byText) == 0x6E,
              "OsdRecord layout");
static_assert(sizeof(_tagFRAME) == 112, "_tagFRAME is 112 bytes");
static_assert(offsetof(_tagFRAME, dwTimeStamp) == 0x0C && offsetof(_tagFRAME, stTime) == 0x10 &&
                  offsetof(_tagFRAME, dwExtFlag) == 0x20 && offsetof(_tagFRAME, wOsdType) == 0x2C &&
                  offsetof(_tagFRAME, pOsdRecords) == 0x30 && offsetof(_tagFRAME, qwStreamPos) == 0x38 &&
                  offsetof(_tagFRAME, dwHeaderLen) == 0x40 && offsetof(_tagFRAME, pBuffer) == 0x48 &&
                  offsetof(_tagFRAME, dwPayloadLen) == 0x50 && offsetof(_tagFRAME, pPayload) == 0x58 &&
                  offsetof(_tagFRAME, byReserved) == 0x60,
              "_tagFRAME layout on x86-64");
#endif

#endif /* KQFRAME_H */
