/*
 * Sources and audio codecs are each reached through one of two sets of functions, picked by
 * whether the matching header is found at build time. With the source header the calls go to the
 * real classes; without it, small local classes run recognition over the leading bytes and keep
 * the result in pStreamInfo. The type queries read that result without a null test, so they may be
 * called only after an open has returned 1.
 */
#include "player/player_source.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "demux/stream_type.h"

#if __has_include("player/input_source.h")
#include "player/input_source.h"
// Tested below so that the local source classes are left out when the real ones are included; both
// use the same names.
#define KQ_HAVE_INPUT_SOURCE 1
#endif
#if __has_include("audio/audio_codec.h")
#include "audio/audio_codec.h"
#define KQ_HAVE_AUDIO_CODEC 1
#endif

namespace kq {

#ifndef KQ_HAVE_INPUT_SOURCE
// Until the real sources are part of the module: recognition of a file's first megabyte
// or of a stream's first bytes, with the header kept for GetFileHead.
struct HeaderPrefix {
  // Here this only completes the declared type: the open functions of this branch ignore their
  // prefix argument.
  uint32_t dwLen;
  char szText[1];
};

class CInputX {
 public:
  virtual ~CInputX() = default;
  // Detection fills a fresh StreamInfo, which replaces the held one only on success. After a
  // failure pStreamInfo is what it was before, null if nothing was ever recognised.
  int Recognise(const uint8_t* data, uint32_t length) {
    auto info = std::make_unique<StreamInfo>();
    if (!DetectStreamType(data, length, info.get())) return 0;
    pStreamInfo = std::move(info);
    return 1;
  }
  std::unique_ptr<StreamInfo> pStreamInfo;
};

class CInputFile : public CInputX {
 public:
  int Open(const std::string& path) {
    if (path.empty()) return 0;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    std::vector<uint8_t> head(1 << 20);
    ssize_t got = 0;
    while (got < static_cast<ssize_t>(head.size())) {
      // A read may return less than asked, so the loop goes on at offset `got`: after 300,000
      // bytes the next call asks for the remaining 748,576. End of file and a read error both end
      // the loop, and whatever was read by then still goes to recognition.
      const ssize_t n = ::pread(fd, head.data() + got, head.size() - got, got);
      if (n <= 0) break;
      got += n;
    }
    ::close(fd);
    return Recognise(head.data(), static_cast<uint32_t>(got));
  }
};

class CInputStream : public CInputX {};

namespace {
// Converts by the multibyte encoding of the current C locale. A character that encoding cannot
// express makes the whole result empty, which Open refuses, so a partly converted path is never
// opened.
std::string NarrowPath(const wchar_t* path) {
  std::string out;
  char buf[MB_LEN_MAX];
  std::mbstate_t st{};
  for (; *path; ++path) {
    const size_t n = std::wcrtomb(buf, *path, &st);
    if (n == static_cast<size_t>(-1)) return {};
    out.append(buf, n);
  }
  return out;
}
}  // namespace

CInputFile* NewInputFile() { return new (std::nothrow) CInputFile; }
CInputStream* NewInputStream() { return new (std::nothrow) CInputStream; }
void DeleteInputFile(CInputFile* input) { delete input; }
void DeleteInputStream(CInputStream* input) { delete input; }
int OpenInputFileW(CInputFile* input, const wchar_t* path) { return path ? input->Open(NarrowPath(path)) : 0; }
int OpenInputFileA(CInputFile* input, const char* path, const HeaderPrefix*) { return path ? input->Open(path) : 0; }
int OpenInputStream(CInputStream* input, const uint8_t* header, uint32_t length, const HeaderPrefix*) {
  return header ? input->Recognise(header, length) : 0;
}
CInputX* AsInput(CInputFile* input) { return input; }
CInputX* AsInput(CInputStream* input) { return input; }
uint32_t InputStreamType(const CInputX* input) { return input->pStreamInfo->dwStreamType; }
uint32_t InputAudioType(const CInputX* input) { return input->pStreamInfo->dwAudioType; }
// For a 10-byte header, *size 0 is answered with 10, *size 9 is refused, and *size 64 gets the
// copy with *size left at 64. The null test of pStreamInfo makes this callable before a successful
// open, unlike the type queries.
int InputGetFileHead(const CInputX* input, uint8_t* buffer, uint32_t* size) {
  if (!input || !size || !input->pStreamInfo) return 0;
  const uint32_t len = input->pStreamInfo->dwHeaderLen;
  if (*size == 0) {
    *size = len;
    return 1;
  }
  if (*size < len || !buffer) return 0;
  // An empty header skips the copy, because memcpy must not be given a null pointer even for zero
  // bytes. The minimum keeps the copy within kStreamHeaderLen whatever length recognition stored.
  if (len) std::memcpy(buffer, input->pStreamInfo->pHeader.get(), std::min(len, kStreamHeaderLen));
  return 1;
}
uint32_t InputFirstKeyFrameTime(const CInputX*) { return 0; }

#else

CInputFile* NewInputFile() { return new (std::nothrow) CInputFile; }
CInputStream* NewInputStream() { return new (std::nothrow) CInputStream; }
void DeleteInputFile(CInputFile* input) { delete input; }
void DeleteInputStream(CInputStream* input) { delete input; }
int OpenInputFileW(CInputFile* input, const wchar_t* path) { return path ? input->InputFileOpen(path) : 0; }
int OpenInputFileA(CInputFile* input, const char* path, const HeaderPrefix* prefix) {
  return path ? input->InputFileOpenPrefixed(path, prefix) : 0;
}
int OpenInputStream(CInputStream* input, const uint8_t* header, uint32_t length, const HeaderPrefix* prefix) {
  return input->InputStreamOpenPrefixed(header, length, prefix);
}
// The conversion to the base class needs the complete types, which code that sees just the forward
// declarations does not have.
CInputX* AsInput(CInputFile* input) { return input; }
CInputX* AsInput(CInputStream* input) { return input; }
uint32_t InputStreamType(const CInputX* input) { return input->pStreamInfo->dwStreamType; }
uint32_t InputAudioType(const CInputX* input) { return input->pStreamInfo->dwAudioType; }
int InputGetFileHead(const CInputX* input, uint8_t* buffer, uint32_t* size) { return GetFileHead(input, buffer, size); }
uint32_t InputFirstKeyFrameTime(const CInputX*) { return 0; }

#endif

#ifdef KQ_HAVE_AUDIO_CODEC
CAudioCodec* CreateAudioCodec(uint32_t codecId) { return AudioCodec_create(codecId); }
bool AudioCodecValid(CAudioCodec* codec) { return AudioCodec_check(codec) != nullptr; }
void DestroyAudioCodec(CAudioCodec* codec) { AudioCodec_destroy(codec); }
uint32_t DecodeAudio(CAudioCodec* codec, const uint8_t* in, uint32_t inLen, uint8_t* out, uint32_t* outLen) {
  return AudioCodec_decode(codec, in, inLen, out, outLen);
}
void PlayAudio(CAudioCodec* codec) { AudioCodec_play(codec); }
#else
// Until the audio codecs are part of the module a port plays without sound.
CAudioCodec* CreateAudioCodec(uint32_t) { return nullptr; }
// No codec is ever created in this branch, so no handle can be a live one.
bool AudioCodecValid(CAudioCodec* codec) { return false; }
void DestroyAudioCodec(CAudioCodec*) {}
uint32_t DecodeAudio(CAudioCodec*, const uint8_t*, uint32_t, uint8_t*, uint32_t*) { return 1; }
void PlayAudio(CAudioCodec*) {}
#endif

}  // namespace kq
