// A host that loads the library, plays a recording, stops, closes everything and unloads
// the library, over and over, and says after each cycle what the process holds.
//
//   cycle_host RECORDING CYCLES gdi|d3d9 [x11=DISPLAY] [host-egl]
//
// The renderer is named through the environment (Direct3D 9 on a software GL too, GDI
// where it cannot draw); the window is an X11 window on the display given, else a memory
// window. Each cycle plays the recording on port 0 until the renderer named has drawn its
// pictures. With host-egl the host initialises EGL's offscreen display of its own first
// (Mesa's surfaceless platform, where the library draws too) and needs it initialised
// after every cycle. The host prints one line before the first load (cycle 0) and one
// after each unload:
//
//   cycle N threads T fds F objects O heap BYTES
//
// threads (those not on their way out) and open descriptors of the process, objects the loader has mapped, and the
// bytes of the heap in use. Exit codes: 0 done, 2 bad arguments, 3 the library could not
// be used, 4 the port did not show its pictures in time, 5 the library stayed loaded after
// the unload, 6 another renderer drew after the first cycle, 7 the host's own EGL display
// was terminated, 77 the first cycle drew with another renderer than the one named (its
// reason on stderr: no EGL with OpenGL ES 3 here), or there is no such display for the host.
#include <dirent.h>
#include <dlfcn.h>
#include <link.h>
#include <malloc.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "api/live_threads.h"
#include "kqplay.h"
#include "kqwindow.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizer's allocator serves the process; its runtime says what it has handed out.
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#define CYCLE_HOST_SANITIZER_HEAP 1
#endif

namespace {

std::atomic<int> g_shown{0};

void KQ_STDCALL OnPicture(uint32_t, uint8_t*, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) { ++g_shown; }

// Entries of a /proc/self folder.
int Entries(const char* folder) {
  int n = 0;
  if (DIR* d = opendir(folder)) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') ++n;
    closedir(d);
  }
  return n;
}

int LoadedObjects() {
  int n = 0;
  dl_iterate_phdr([](dl_phdr_info*, size_t, void* count) { return ++*static_cast<int*>(count), 0; }, &n);
  return n;
}

// Bytes of the heap in use, from the allocator that serves the process.
size_t HeapInUse() {
#ifdef CYCLE_HOST_SANITIZER_HEAP
  return __sanitizer_get_current_allocated_bytes();
#else
  return mallinfo2().uordblks;
#endif
}

void Report(int cycle) {
  // The folder's own descriptor, open while it is read, is not counted.
  std::printf("cycle %d threads %d fds %d objects %d heap %zu\n", cycle, static_cast<int>(kq::testing::LiveThreadIds().size()),
              Entries("/proc/self/fd") - 1, LoadedObjects(), HeapInUse());
  std::fflush(stdout);
}

int Failed(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  return 3;
}

template <class F>
bool Find(void* lib, const char* name, F* out) {
  *out = reinterpret_cast<F>(dlsym(lib, name));
  return *out != nullptr;
}

struct Api {
  decltype(&KQ_WINDOW_CreateMemory) createMemory;
  decltype(&KQ_WINDOW_CreateX11) createX11;
  decltype(&KQ_WINDOW_Destroy) destroyWindow;
  decltype(&KQ_WINDOW_GetRenderer) getRenderer;
  decltype(&KQ_WINDOW_GetRendererPassedOver) getPassedOver;
  decltype(&KQ_PLAY_OpenFileA) openFile;
  decltype(&KQ_PLAY_SetDisplayCallBack) setDisplayCallBack;
  decltype(&KQ_PLAY_Play) play;
  decltype(&KQ_PLAY_Stop) stop;
  decltype(&KQ_PLAY_CloseFile) closeFile;
};

bool Load(void* lib, Api* a) {
  return Find(lib, "KQ_WINDOW_CreateMemory", &a->createMemory) && Find(lib, "KQ_WINDOW_CreateX11", &a->createX11) &&
         Find(lib, "KQ_WINDOW_Destroy", &a->destroyWindow) && Find(lib, "KQ_WINDOW_GetRenderer", &a->getRenderer) &&
         Find(lib, "KQ_WINDOW_GetRendererPassedOver", &a->getPassedOver) &&
         Find(lib, "KQ_PLAY_OpenFileA", &a->openFile) &&
         Find(lib, "KQ_PLAY_SetDisplayCallBack", &a->setDisplayCallBack) && Find(lib, "KQ_PLAY_Play", &a->play) &&
         Find(lib, "KQ_PLAY_Stop", &a->stop) && Find(lib, "KQ_PLAY_CloseFile", &a->closeFile);
}

// One cycle; 0, or the exit code. *renderer gets the renderer that drew; when that is not
// the one wanted, the reason goes to stderr.
int Cycle(const char* path, const char* x11, int want, int* renderer) {
  void* lib = dlopen(KQ_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  if (!lib) {
    std::fprintf(stderr, "%s\n", dlerror());
    return 3;
  }
  Api a{};
  if (!Load(lib, &a)) return Failed("a function is missing");
  HWND wnd = x11 ? a.createX11(x11, "cycle", 176, 144, 1) : a.createMemory(176, 144, 1);
  if (!wnd) return Failed("no window");
  if (!a.openFile(0, path)) return Failed("the file did not open");
  g_shown = 0;
  a.setDisplayCallBack(0, &OnPicture);
  if (!a.play(0, wnd)) return Failed("the port did not play");
  // A fourth picture taken by the display means the first one has been drawn.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (g_shown < 4 || (*renderer = a.getRenderer(wnd, nullptr, 0)) == 0) {
    if (std::chrono::steady_clock::now() > until) return 4;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  char why[256] = "";
  if (*renderer != want && a.getPassedOver(wnd, why, sizeof why) != 0) std::fprintf(stderr, "%s\n", why);
  if (!a.stop(0) || !a.closeFile(0) || !a.destroyWindow(wnd)) return Failed("stop, close or destroy failed");
  if (dlclose(lib) != 0) return Failed(dlerror());
  if (dlopen(KQ_LIBRARY, RTLD_NOW | RTLD_NOLOAD) != nullptr) return 5;
  return 0;
}

// The host's own EGL, through the loader, so that the host needs no EGL to be built.
struct HostEgl {
  using GetProcAddress = void* (*)(const char*);
  using GetPlatformDisplay = void* (*)(unsigned, void*, const intptr_t*);
  using Initialize = unsigned (*)(void*, int*, int*);
  using QueryString = const char* (*)(void*, int);
  static constexpr unsigned kPlatformSurfaceless = 0x31DD;
  static constexpr int kVendor = 0x3053;

  void* lib = nullptr;
  void* display = nullptr;
  QueryString query = nullptr;

  // True when the display is initialised.
  bool Open() {
    lib = dlopen("libEGL.so.1", RTLD_NOW | RTLD_LOCAL);
    GetProcAddress proc = lib ? reinterpret_cast<GetProcAddress>(dlsym(lib, "eglGetProcAddress")) : nullptr;
    auto get = proc ? reinterpret_cast<GetPlatformDisplay>(proc("eglGetPlatformDisplay")) : nullptr;
    auto init = lib ? reinterpret_cast<Initialize>(dlsym(lib, "eglInitialize")) : nullptr;
    query = lib ? reinterpret_cast<QueryString>(dlsym(lib, "eglQueryString")) : nullptr;
    if (!get || !init || !query) return false;
    display = get(kPlatformSurfaceless, nullptr, nullptr);
    return display && init(display, nullptr, nullptr) && Initialised();
  }
  bool Initialised() const { return query(display, kVendor) != nullptr; }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) return 2;
  const int cycles = std::atoi(argv[2]);
  const std::string named = argv[3];
  const int want = named == "gdi" ? 3 : named == "d3d9" ? 1 : 0;
  const char* x11 = nullptr;
  bool hostEgl = false;
  for (int i = 4; i < argc; ++i)
    if (std::strncmp(argv[i], "x11=", 4) == 0)
      x11 = argv[i] + 4;
    else if (std::strcmp(argv[i], "host-egl") == 0)
      hostEgl = true;
    else
      return 2;
  if (cycles <= 0 || want == 0) return 2;
  HostEgl egl;
  if (hostEgl && !egl.Open()) {
    std::fprintf(stderr, "no EGL display for the host\n");
    return 77;
  }
  // GDI besides Direct3D 9, so that a process without EGL draws, and says why, at once.
  setenv("KQPLAY_RENDERER", want == 1 ? "d3d9,gdi" : "gdi", 1);
  // A runtime that starts a helper thread of its own along with the program's first thread
  // (ThreadSanitizer does) starts it now, before the count.
  std::thread([] {}).join();
  Report(0);
  for (int i = 1; i <= cycles; ++i) {
    int renderer = 0;
    if (const int rc = Cycle(argv[1], x11, want, &renderer)) return rc;
    if (renderer != want) return i == 1 ? 77 : 6;
    if (hostEgl && !egl.Initialised()) return 7;
    Report(i);
  }
  return 0;
}
