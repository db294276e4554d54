// A host that leaves with ports open: it plays a recording on a file port and the same
// stream on a stream port, waits until both are busy, and then returns from main without
// closing anything. Built twice: linked against the library (it stays loaded until the
// process exits), and loading it with dlopen, where "unload" also closes the library
// before returning.
//
//   exit_host RECORDING [unload]
//
// Exit codes: 0 clean, 2 bad arguments, 3 the library could not be used, 4 the ports did
// not get busy in time.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "kqplay.h"
#include "kqwindow.h"

#ifdef EXIT_HOST_DLOPEN
#include <dlfcn.h>
#endif

namespace {

#if defined(EXIT_HOST_DLOPEN) && defined(KQ_SANITIZE_BUILD)
// Libraries the module pulls in keep allocations for the life of the process (pixman's and
// gomp's are never freed, ALSA keeps its parsed configuration). LeakSanitizer can tell
// them apart only while the libraries stay mapped after the module is unloaded.
[[maybe_unused]] const bool g_pinned = [] {
  for (const char* lib : {"libpixman-1.so.0", "libgomp.so.1", "libasound.so.2"}) dlopen(lib, RTLD_NOW | RTLD_NODELETE);
  return true;
}();
#endif

std::atomic<int> g_parsed[2];
std::atomic<int> g_shown[2];

void KQ_STDCALL OnParse(uint32_t, uint8_t*, uint32_t, uintptr_t port, uint32_t, FrameTime) {
  if (port < 2) ++g_parsed[port];
}

// The display callback carries no user word: one function per port.
template <int kPort>
void KQ_STDCALL OnPicture(uint32_t, uint8_t*, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) {
  ++g_shown[kPort];
}

// The functions used, taken from the linked library or looked up in the loaded one.
struct Api {
  decltype(&KQ_WINDOW_CreateMemory) createMemory;
  decltype(&KQ_PLAY_OpenFileA) openFile;
  decltype(&KQ_PLAY_OpenStream) openStream;
  decltype(&KQ_PLAY_SetStreamOpenMode) setStreamOpenMode;
  decltype(&KQ_PLAY_SetParseCallBack) setParseCallBack;
  decltype(&KQ_PLAY_SetDisplayCallBack) setDisplayCallBack;
  decltype(&KQ_PLAY_Play) play;
  decltype(&KQ_PLAY_InputData) inputData;
};

#ifdef EXIT_HOST_DLOPEN
template <class F>
bool Find(void* lib, const char* name, F* out) {
  *out = reinterpret_cast<F>(dlsym(lib, name));
  return *out != nullptr;
}

bool Load(void* lib, Api* a) {
  return Find(lib, "KQ_WINDOW_CreateMemory", &a->createMemory) && Find(lib, "KQ_PLAY_OpenFileA", &a->openFile) &&
         Find(lib, "KQ_PLAY_OpenStream", &a->openStream) &&
         Find(lib, "KQ_PLAY_SetStreamOpenMode", &a->setStreamOpenMode) &&
         Find(lib, "KQ_PLAY_SetParseCallBack", &a->setParseCallBack) &&
         Find(lib, "KQ_PLAY_SetDisplayCallBack", &a->setDisplayCallBack) && Find(lib, "KQ_PLAY_Play", &a->play) &&
         Find(lib, "KQ_PLAY_InputData", &a->inputData);
}
#else
bool Load(void*, Api* a) {
  *a = Api{&KQ_WINDOW_CreateMemory,   &KQ_PLAY_OpenFileA,          &KQ_PLAY_OpenStream, &KQ_PLAY_SetStreamOpenMode,
           &KQ_PLAY_SetParseCallBack, &KQ_PLAY_SetDisplayCallBack, &KQ_PLAY_Play,       &KQ_PLAY_InputData};
  return true;
}
#endif

std::vector<uint8_t> ReadFile(const char* path) {
  std::vector<uint8_t> bytes;
  if (FILE* f = std::fopen(path, "rb")) {
    uint8_t buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) bytes.insert(bytes.end(), buf, buf + n);
    std::fclose(f);
  }
  return bytes;
}

// Opens and plays both ports; true once each has parsed frames and has had pictures drawn
// (a fourth picture taken by the display means the first one has been on screen).
bool PlayBoth(const Api& a, const char* path) {
  const std::vector<uint8_t> bytes = ReadFile(path);
  constexpr uint32_t kHeader = 64;
  if (bytes.size() <= kHeader) return false;
  HWND wnd = a.createMemory(176, 144, 1);
  if (!wnd || !a.openFile(0, path) || !a.openStream(1, bytes.data(), kHeader, 0)) return false;
  a.setStreamOpenMode(1, 2);
  a.setDisplayCallBack(0, &OnPicture<0>);
  a.setDisplayCallBack(1, &OnPicture<1>);
  for (uint32_t port : {0u, 1u}) {
    a.setParseCallBack(port, &OnParse, port, 0);
    if (!a.play(port, wnd)) return false;
  }
  // The stream port takes its bytes in blocks; it refuses while its queue is full, and
  // what it holds is enough to keep it busy.
  for (size_t at = kHeader; at < bytes.size();) {
    const uint32_t n = static_cast<uint32_t>(std::min<size_t>(65536, bytes.size() - at));
    if (!a.inputData(1, bytes.data() + at, n, 0)) break;
    at += n;
  }
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < until) {
    if (g_parsed[0] >= 3 && g_parsed[1] >= 3 && g_shown[0] >= 4 && g_shown[1] >= 4) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const bool unload = argc > 2 && std::strcmp(argv[2], "unload") == 0;
  void* lib = nullptr;
#ifdef EXIT_HOST_DLOPEN
  lib = dlopen(EXIT_HOST_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  if (!lib) {
    std::fprintf(stderr, "%s\n", dlerror());
    return 3;
  }
#else
  if (unload) return 2;  // a linked library is not unloaded
#endif
  Api a{};
  if (!Load(lib, &a)) return 3;
  if (!PlayBoth(a, argv[1])) return 4;
#ifdef EXIT_HOST_DLOPEN
  if (unload && dlclose(lib) != 0) return 3;
#endif
  return 0;  // both ports still open and playing
}
