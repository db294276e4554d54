// What the player needs of its data sources and of its audio codecs, in one place: the
// player and its frame pipeline reach sources and codecs only through these calls.
#pragma once

#include <cstdint>

namespace kq {

class CInputX;
class CInputFile;
class CInputStream;
class CAudioCodec;
struct HeaderPrefix;

// A new source, or null when memory for it cannot be had.
CInputFile* NewInputFile();
CInputStream* NewInputStream();
// Deleting a file source ends its index thread. Null is ignored.
void DeleteInputFile(CInputFile* input);
void DeleteInputStream(CInputStream* input);

// Opens the source and recognises its stream: 1, or 0 with nothing kept.
int OpenInputFileW(CInputFile* input, const wchar_t* path);
int OpenInputFileA(CInputFile* input, const char* path, const HeaderPrefix* prefix);
int OpenInputStream(CInputStream* input, const uint8_t* header, uint32_t length, const HeaderPrefix* prefix);

CInputX* AsInput(CInputFile* input);
CInputX* AsInput(CInputStream* input);

// The stream type and audio codec id that recognition found.
uint32_t InputStreamType(const CInputX* input);
uint32_t InputAudioType(const CInputX* input);
// The header protocol: with *size 0 stores the header length and returns 1; else copies
// the header when *size and the buffer hold it (1), or returns 0.
int InputGetFileHead(const CInputX* input, uint8_t* buffer, uint32_t* size);
// The time stamp of a file's first key frame once its index has seen it; 0 before that
// and for streams.
uint32_t InputFirstKeyFrameTime(const CInputX* input);

// Audio codecs by handle; a handle is accepted only while its codec lives.
CAudioCodec* CreateAudioCodec(uint32_t codecId);
bool AudioCodecValid(CAudioCodec* codec);
void DestroyAudioCodec(CAudioCodec* codec);
// Decodes one frame into `out` (capacity *outLen, decoded size written back): 0 on success.
uint32_t DecodeAudio(CAudioCodec* codec, const uint8_t* in, uint32_t inLen, uint8_t* out, uint32_t* outLen);
void PlayAudio(CAudioCodec* codec);

}  // namespace kq
