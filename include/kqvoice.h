/* The voice codec library: G.711 A-law and µ-law, IMA ADPCM, G.726 at 16, 24, 32 and
 * 40 kbit/s and a 16 kbit/s ADPCM coder of the library's own, in voice frames with a
 * 4-byte header, and an in-place transcoder between some of those formats.
 *
 * State: the library keeps no global state. The caller owns one state record per
 * encoder, decoder or transcoder (RU_DEVIZ_STATE_SIZE or RU_DEVIZ_TRANSCODE_STATE_SIZE
 * bytes, any alignment), resets it with a mode and then passes it to the frame calls of
 * that direction. One record must not be used by two calls at once; different records
 * may be used on different threads.
 *
 * Frames: a 4-byte header (see VoiceFrame) followed by 2 x wLength payload bytes. The
 * frame functions take frames as 16-bit pointers but read and write them byte by byte,
 * so any alignment is fine.
 *
 * Results: 0 on success, else one of the RU_DEVIZ_E_* codes below. A failing call
 * returns at once and writes nothing, except that RU_DEVIZ_DecodeFrame has already set
 * *samples to 0 when it fails on the frame header, the length or the mode. */
#ifndef KQVOICE_H
#define KQVOICE_H

#include "kqdefs.h"

#ifdef __cplusplus
#define KQ_VOICE_STATIC_ASSERT static_assert
#else
#define KQ_VOICE_STATIC_ASSERT _Static_assert
#endif

/* --- modes (the first 16-bit word of a state record holds the mode it was reset with) --- */

enum {
  RU_DEVIZ_MODE_ALAW = 1,          /* G.711 A-law, one byte per sample in sample order */
  RU_DEVIZ_MODE_ULAW = 2,          /* G.711 µ-law, one byte per sample in sample order */
  RU_DEVIZ_MODE_ALAW_SWAPPED = 65, /* as 1 with the two bytes of each payload word swapped */
  RU_DEVIZ_MODE_ULAW_SWAPPED = 66, /* as 2 with the two bytes of each payload word swapped */
  RU_DEVIZ_MODE_IMA = 3,           /* predicted value, step index, codes high nibble first */
  RU_DEVIZ_MODE_IMA_FIRST = 35,    /* first sample, step index, codes low nibble first */
  RU_DEVIZ_MODE_IMA_CODES = 67,    /* codes only, high nibble first; state carries across frames */
  RU_DEVIZ_MODE_G726_16 = 4,       /* G.726, codes packed from the least significant bit */
  RU_DEVIZ_MODE_G726_24 = 5,
  RU_DEVIZ_MODE_G726_32 = 6,
  RU_DEVIZ_MODE_G726_40 = 7,
  RU_DEVIZ_MODE_G726_16_MSB = 36, /* G.726, codes packed from the most significant bit */
  RU_DEVIZ_MODE_G726_24_MSB = 37,
  RU_DEVIZ_MODE_G726_32_MSB = 38,
  RU_DEVIZ_MODE_G726_40_MSB = 39,
  RU_DEVIZ_MODE_ADPCM2 = 68, /* the library's 16 kbit/s 2-bit ADPCM, 8 codes per word */
  /* Transcoder modes, for RU_DEVIZ_TransCodeReset only. */
  RU_DEVIZ_MODE_TRANS_ALAW = 97,   /* 65 -> 1 */
  RU_DEVIZ_MODE_TRANS_ULAW = 98,   /* 66 -> 2 */
  RU_DEVIZ_MODE_TRANS_IMA = 99,    /* 67 -> 3 */
  RU_DEVIZ_MODE_TRANS_ADPCM2 = 100 /* 68 -> 4 */
};

/* --- result codes --- */

#define RU_DEVIZ_OK 0u
#define RU_DEVIZ_E_ENC_MODE 0xA1220001u    /* not an encoder mode */
#define RU_DEVIZ_E_ENC_SAMPLES 0xA1220002u /* sample count not 1..481 */
#define RU_DEVIZ_E_DEC_MODE 0xA1220011u    /* not a decoder mode */
#define RU_DEVIZ_E_DEC_LENGTH 0xA1220012u  /* payload length 0 or a sample count the mode refuses */
#define RU_DEVIZ_E_DEC_TYPE 0xA1220013u    /* frame type (bits 8-9 of the type word) is not 1 */
#define RU_DEVIZ_E_NULL_STATE 0xA1220101u
#define RU_DEVIZ_E_NULL_INPUT 0xA1220102u
#define RU_DEVIZ_E_NULL_OUTPUT 0xA1220103u /* output or sample-count pointer */
#define RU_DEVIZ_E_TRANS_NULL_STATE 0xA1221001u
#define RU_DEVIZ_E_TRANS_MODE 0xA1221002u /* not a transcoder mode */

/* --- sizes --- */

/* A coder state record (the largest coder, G.726, needs all of it). */
#define RU_DEVIZ_STATE_SIZE 108
/* A transcoder state: an encoder state at byte 0 and a decoder state at byte 2048. */
#define RU_DEVIZ_TRANSCODE_DECODER_OFFSET 2048
#define RU_DEVIZ_TRANSCODE_STATE_SIZE 2100
/* Samples an encoder takes per call. */
#define RU_DEVIZ_MAX_ENCODE_SAMPLES 481
/* Samples a decoder may write: 488 for a 122-word codes-only IMA frame (mode 67). */
#define RU_DEVIZ_MAX_DECODE_SAMPLES 488
/* Bytes an encoder may write: a G.711 frame of 481 samples. */
#define RU_DEVIZ_MAX_FRAME_BYTES 484

/* --- the frame header --- */

typedef struct VoiceFrame {
  uint16_t wType;     /* little-endian; bits 8-9 carry the frame type, 1. Encoders write 0x0100 */
  uint8_t byLength;   /* payload length in 16-bit words, 1..255 */
  uint8_t byReserved; /* 0 as encoders write it; decoders ignore it */
                      /* followed by 2 x byLength payload bytes */
} VoiceFrame;

KQ_VOICE_STATIC_ASSERT(sizeof(VoiceFrame) == 4, "voice frame header is 4 bytes");
KQ_VOICE_STATIC_ASSERT(offsetof(VoiceFrame, wType) == 0, "type word at 0");
KQ_VOICE_STATIC_ASSERT(offsetof(VoiceFrame, byLength) == 2, "length at 2");
KQ_VOICE_STATIC_ASSERT(offsetof(VoiceFrame, byReserved) == 3, "reserved byte at 3");

/* A coder state record as the caller sees it: the mode word, then the coder's own state. */
typedef struct VoiceState {
  int16_t wMode;
  uint8_t abyCoder[RU_DEVIZ_STATE_SIZE - 2];
} VoiceState;

KQ_VOICE_STATIC_ASSERT(sizeof(VoiceState) == RU_DEVIZ_STATE_SIZE, "voice state is 108 bytes");
KQ_VOICE_STATIC_ASSERT(offsetof(VoiceState, wMode) == 0, "mode word first");

/* --- functions --- */

/* Copies "RU_DEVIZ_VERSION=De3511_VOICELIB_V1.0.0.0" with its terminating zero (42 bytes)
 * into buffer. Returns 0, or 0xFFFFFFFF for a null buffer. */
KQ_API uint32_t KQ_CDECL RU_DEVIZ_GetVersion(char* buffer);

/* Prepare state for mode and store the mode in its first word. A mode that is not an
 * encoder (decoder) mode is stored all the same and RU_DEVIZ_E_ENC_MODE (_DEC_MODE) is
 * returned, so that later frame calls fail on it. A null state touches nothing. */
KQ_API uint32_t KQ_CDECL RU_DEVIZ_EncReset(void* state, uint16_t mode);
KQ_API uint32_t KQ_CDECL RU_DEVIZ_DecReset(void* state, uint16_t mode);

/* Encodes samples (1..481) of pcm into one frame. frame must hold the whole frame, at
 * most RU_DEVIZ_MAX_FRAME_BYTES; exactly 4 + 2 x length bytes are written. Samples that
 * do not fill a whole payload word are not sent (the ADPCM states still move past them). */
KQ_API uint32_t KQ_CDECL RU_DEVIZ_EncodeFrame(void* state, const int16_t* pcm, uint16_t* frame, int16_t samples);

/* Decodes one frame into pcm (room for RU_DEVIZ_MAX_DECODE_SAMPLES) and writes the count
 * to *samples. Only the header and the 2 x length payload bytes are read. Modes 36 to 39
 * rewrite the payload in place to the least-significant-bit packing before decoding, so
 * for them the frame must be writable. */
KQ_API uint32_t KQ_CDECL RU_DEVIZ_DecodeFrame(void* state, const uint16_t* frame, int16_t* pcm, uint16_t* samples);

/* Prepare a transcoder state (RU_DEVIZ_TRANSCODE_STATE_SIZE bytes) for mode 97..100.
 * Any other mode leaves the state as it was. */
KQ_API uint32_t KQ_CDECL RU_DEVIZ_TransCodeReset(void* state, uint16_t mode);

/* Converts frame in place: 97/98 swap the payload bytes; 99 turns a codes-only IMA frame
 * of L words into a mode 3 frame of L + 2 words (the buffer must hold 4 bytes more than
 * the frame given); 100 turns a mode 68 frame into a mode 4 frame of the same length.
 * A frame the decoder refuses, or one whose samples the encoder cannot take, is left
 * unchanged and the result is still 0. */
KQ_API uint32_t KQ_CDECL RU_DEVIZ_TransCodeFrame(void* state, uint16_t* frame);

#endif
