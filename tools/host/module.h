// The playback module as a host sees it: libkqplay.so and the companion library loaded
// with dlopen, every function looked up by name. A function the library does not export
// stays null, so the host can say what it cannot do instead of failing to start.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kqdefs.h"
#include "kqframe.h"
#include "kqplay.h"
#include "kqsound.h"
#include "kqwindow.h"

namespace kqhost {

// One key frame of the index as the module hands it out.
using IndexEntry = KeyFrameIndexEntry;

// The callbacks the host registers.
using DisplayFn = DisplayCallBack;
using ParseExFn = ParseCallBackEx;
using IndexInfoFn = IndexInfoCallBack;

// name, result, arguments after the name's KQ_PLAY_ prefix. The types of the functions that
// include/kqplay.h declares are checked against it (module.cpp); the others follow the
// interface's description until the header has them.
#define KQHOST_PLAY_FUNCTIONS(X)                                          \
  X(InitDDraw, int32_t, (HMODULE))                                        \
  X(EnableIndexThread, uint32_t, (uint32_t))                              \
  X(OpenFileA, int32_t, (uint32_t, const char*))                          \
  X(CloseFile, int32_t, (uint32_t))                                       \
  X(OpenStream, int32_t, (uint32_t, const uint8_t*, uint32_t, uint32_t))  \
  X(CloseStream, int32_t, (uint32_t))                                     \
  X(SetStreamOpenMode, int32_t, (uint32_t, uint32_t))                     \
  X(InputData, int32_t, (uint32_t, const uint8_t*, uint32_t, uint32_t))   \
  X(GetFileHead, int32_t, (uint32_t, uint8_t*, uint32_t*))                \
  X(SetParseCallBackEx, int32_t, (uint32_t, ParseExFn, uintptr_t))        \
  X(SetDisplayCallBack, int32_t, (uint32_t, DisplayFn))                   \
  X(SetFileEndMsg, int32_t, (uint32_t, HWND, uint32_t))                   \
  X(SetMsgWnd, int32_t, (uint32_t, HWND))                                 \
  X(SetIndexInfoCallBack, int32_t, (uint32_t, IndexInfoFn, uintptr_t))    \
  X(Play, int32_t, (uint32_t, HWND))                                      \
  X(Pause, int32_t, (uint32_t))                                           \
  X(Stop, int32_t, (uint32_t))                                            \
  X(OneByOne, int32_t, (uint32_t))                                        \
  X(SetPlayPos, int32_t, (uint32_t, float))                               \
  X(SetPlayTime, int32_t, (uint32_t, uint32_t))                           \
  X(SetCurrentFrameNum, int32_t, (uint32_t, uint32_t))                    \
  X(Fast, int32_t, (uint32_t))                                            \
  X(Slow, int32_t, (uint32_t))                                            \
  X(SetPlaySpeed, int32_t, (uint32_t, uint32_t, uint32_t))                \
  X(OpenSound, int32_t, (uint32_t))                                       \
  X(CloseSound, int32_t, (uint32_t))                                      \
  X(GetFileTimeMilliSec, uint32_t, (uint32_t))                            \
  X(GetFileTotalFrames, uint32_t, (uint32_t))                             \
  X(GetPlayedFrames, uint32_t, (uint32_t))                                \
  X(GetCurrentFrameNum, uint32_t, (uint32_t))                             \
  X(GetPlayPos, float, (uint32_t))                                        \
  X(GetPlayTime, uint32_t, (uint32_t))                                    \
  X(GetKeyFramePos, int32_t, (uint32_t, uint32_t, uint32_t, IndexEntry*)) \
  X(GetIndexInfo, int32_t, (uint32_t, uint8_t*, uint32_t*))               \
  X(GetPictureSize, int32_t, (uint32_t, uint32_t*, uint32_t*))            \
  X(GetCurrFrameRate, uint32_t, (uint32_t))                               \
  X(GetAverageBPS, double, (uint32_t))                                    \
  X(SnapShot, int32_t, (uint32_t, const wchar_t*))                        \
  X(OneByOneBack, int32_t, (uint32_t))                                    \
  X(PlayBack, int32_t, (uint32_t))                                        \
  X(SetVolume, int32_t, (uint32_t, uint32_t))                             \
  X(GetVolume, int32_t, (uint32_t))                                       \
  X(SetDisplayRegion, int32_t, (uint32_t, uint32_t, const KQ_RECT*, HWND, uint32_t))      \
  X(DecodeOneFrame, int32_t, (uint32_t, const uint8_t*, uint32_t, uint32_t, FrameOutput*, uint32_t*))

#define KQHOST_WINDOW_FUNCTIONS(X)                                          \
  X(CreateMemory, HWND, (int32_t, int32_t, int32_t))                        \
  X(CreateX11, HWND, (const char*, const char*, int32_t, int32_t, int32_t)) \
  X(CreateX11Beside, HWND, (const char*, const char*, int32_t, int32_t, int32_t, HWND)) \
  X(Destroy, int32_t, (HWND))                                               \
  X(SetClientSize, int32_t, (HWND, int32_t, int32_t))                       \
  X(PumpEvents, int32_t, (HWND))                                            \
  X(PeekMessage, int32_t, (HWND, KQ_WINDOW_MSG*, int32_t))                  \
  X(SetFullscreen, int32_t, (HWND, int32_t))                                \
  X(GetRenderer, int32_t, (HWND, char*, size_t))                            \
  X(GetRendererPassedOver, int32_t, (HWND, char*, size_t))

#define KQHOST_SOUND_FUNCTIONS(X) X(GetOutput, int32_t, (char*, size_t))

struct PlayApi {
#define KQHOST_MEMBER(name, result, args) result(*name) args = nullptr;
  KQHOST_PLAY_FUNCTIONS(KQHOST_MEMBER)
};
struct WindowApi {
  KQHOST_WINDOW_FUNCTIONS(KQHOST_MEMBER)
};
struct SoundApi {
  KQHOST_SOUND_FUNCTIONS(KQHOST_MEMBER)
#undef KQHOST_MEMBER
};

// Loads once per process; the libraries are never unloaded.
class Module {
 public:
  Module() = default;
  ~Module();
  Module(const Module&) = delete;
  Module& operator=(const Module&) = delete;

  // Loads the library and, when the name is not empty, the companion library: a path, or
  // a bare file name that the dynamic loader looks for (this program's run path first).
  // False with *error set when the library itself does not load; a missing companion
  // library is only reported in *error.
  bool Load(const std::string& library, const std::string& companion, std::string* error);

  PlayApi play;
  WindowApi window;
  SoundApi sound;
  void* library() const { return lib_; }
  // The file the library was loaded from, its links resolved.
  const std::string& path() const { return path_; }
  void* companion() const { return companion_; }
  // The KQ_PLAY_ names of the functions this host uses that the library lacks.
  const std::vector<std::string>& missing() const { return missing_; }

 private:
  void* lib_ = nullptr;
  void* companion_ = nullptr;
  std::string path_;
  std::vector<std::string> missing_;
};

// The folder of the running program ("." when it cannot be told).
std::string ProgramDir();

// The names of the functions a shared object exports, sorted.
std::vector<std::string> ExportedNames(const std::string& path);

}  // namespace kqhost
