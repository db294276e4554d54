// A host that ends its process with ports open: it plays a recording on a file port and the
// same stream on a stream port, waits until both are busy, and then ends in one of several
// ways without closing anything. Built twice: linked against the library (it stays loaded
// until the process exits), and loading it with dlopen, where "unload" also closes the
// library before the process ends.
//
//   exit_host RECORDING ENDING [sound] [unload]
//
// ENDING: return (from main), exit (exit() on the main thread), thread (exit() on a thread
// of the host's own while the main thread waits for it), display, decode or parse (exit()
// from inside that callback of the file port, on the port's own thread), fork (a child
// forked while the ports play calls exit() at once; the parent plays on, then returns) and
// forkplay (the child first plays a port of its own to its fourth picture, stops and
// closes it). "sound" switches the sound of the ports on, so that their sound feeders run
// when the process ends or forks.
//
// Exit codes: 0 clean, 2 bad arguments, 3 the library could not be used, 4 the ports did
// not get busy in time, 5 the callback that was to end the process never came, 6 the forked
// child failed (its own status on stderr), 7 the parent's ports stopped after the fork.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "kqplay.h"
#include "kqwindow.h"

#ifdef EXIT_HOST_DLOPEN
#include <dlfcn.h>
#endif

namespace {

enum class Ending { kReturn, kExit, kThread, kDisplay, kDecode, kParse, kFork, kForkPlay };

struct EndingName {
  const char* name;
  Ending ending;
};
constexpr EndingName kEndings[] = {{"return", Ending::kReturn}, {"exit", Ending::kExit},
                                   {"thread", Ending::kThread}, {"display", Ending::kDisplay},
                                   {"decode", Ending::kDecode}, {"parse", Ending::kParse},
                                   {"fork", Ending::kFork},     {"forkplay", Ending::kForkPlay}};

// Set in a forked child. Memory that the parent's threads held is out of reach in the child,
// whose copy of their stacks nobody scans: a leak check there would list it all.
std::atomic<bool> g_forkedChild{false};

std::atomic<int> g_parsed[2];
std::atomic<int> g_shown[2];
// The callback kind that ends the process, set once both ports are busy.
std::atomic<int> g_armed{-1};

// Ends the process from inside a callback of the file port when that kind is armed.
void MaybeExitFrom(Ending kind, uintptr_t port) {
  if (port == 0 && g_armed.load() == static_cast<int>(kind)) std::exit(0);
}

void KQ_STDCALL OnParse(uint32_t, uint8_t*, uint32_t, uintptr_t port, uint32_t, FrameTime) {
  if (port < 2) ++g_parsed[port];
  MaybeExitFrom(Ending::kParse, port);
}

void KQ_STDCALL OnDecode(uint32_t, uint8_t*, uint32_t, FrameInfo*, uintptr_t port, FrameTime*) {
  MaybeExitFrom(Ending::kDecode, port);
}

// The display callback carries no user word: one function per port.
template <int kPort>
void KQ_STDCALL OnPicture(uint32_t, uint8_t*, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) {
  ++g_shown[kPort];
  MaybeExitFrom(Ending::kDisplay, kPort);
}

// The functions used, taken from the linked library or looked up in the loaded one.
struct Api {
  decltype(&KQ_WINDOW_CreateMemory) createMemory;
  decltype(&KQ_PLAY_OpenFileA) openFile;
  decltype(&KQ_PLAY_OpenStream) openStream;
  decltype(&KQ_PLAY_SetStreamOpenMode) setStreamOpenMode;
  decltype(&KQ_PLAY_SetParseCallBack) setParseCallBack;
  decltype(&KQ_PLAY_SetDisplayCallBack) setDisplayCallBack;
  decltype(&KQ_PLAY_SetDecCallBackEx) setDecCallBack;
  decltype(&KQ_PLAY_OpenSound) openSound;
  decltype(&KQ_PLAY_Play) play;
  decltype(&KQ_PLAY_InputData) inputData;
  decltype(&KQ_PLAY_Stop) stop;
  decltype(&KQ_PLAY_CloseFile) closeFile;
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
         Find(lib, "KQ_PLAY_SetDisplayCallBack", &a->setDisplayCallBack) &&
         Find(lib, "KQ_PLAY_SetDecCallBackEx", &a->setDecCallBack) && Find(lib, "KQ_PLAY_OpenSound", &a->openSound) &&
         Find(lib, "KQ_PLAY_Play", &a->play) && Find(lib, "KQ_PLAY_InputData", &a->inputData) &&
         Find(lib, "KQ_PLAY_Stop", &a->stop) && Find(lib, "KQ_PLAY_CloseFile", &a->closeFile);
}
#else
bool Load(void*, Api* a) {
  *a = Api{&KQ_WINDOW_CreateMemory,
           &KQ_PLAY_OpenFileA,
           &KQ_PLAY_OpenStream,
           &KQ_PLAY_SetStreamOpenMode,
           &KQ_PLAY_SetParseCallBack,
           &KQ_PLAY_SetDisplayCallBack,
           &KQ_PLAY_SetDecCallBackEx,
           &KQ_PLAY_OpenSound,
           &KQ_PLAY_Play,
           &KQ_PLAY_InputData,
           &KQ_PLAY_Stop,
           &KQ_PLAY_CloseFile};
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
bool PlayBoth(const Api& a, const char* path, bool sound) {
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
    a.setDecCallBack(port, &OnDecode, port, 0, 0);
    if (sound && !a.openSound(port)) return false;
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

bool WaitShown(int port, int count, int seconds) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (g_shown[port] < count)
    if (std::chrono::steady_clock::now() > until)
      return false;
    else
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
  return true;
}

// The forked child: only the forking thread lives on in it, and the parent's ports are none
// of its business. With `play` it opens port 0 (free in the child) on the recording, plays it
// to its fourth picture, stops and closes it; then it exits with the parent's ports open.
[[noreturn]] void Child(const Api& a, const char* path, bool play, bool sound) {
  g_forkedChild = true;
  if (play) {
    g_shown[0] = 0;
    HWND wnd = a.createMemory(176, 144, 1);
    if (!wnd || !a.openFile(0, path)) _exit(10);
    a.setDisplayCallBack(0, &OnPicture<0>);
    if (sound && !a.openSound(0)) _exit(11);
    if (!a.play(0, wnd)) _exit(12);
    if (!WaitShown(0, 4, 30)) _exit(13);
    if (!a.stop(0)) _exit(14);
    if (!a.closeFile(0)) _exit(15);
  }
  std::exit(0);
}

// Forks while both ports play and waits for the child (at most half a minute, then it is
// killed); the parent's ports must go on showing pictures meanwhile.
int ForkAndWait(const Api& a, const char* path, bool play, bool sound) {
  const int shownBefore = g_shown[0];
  const pid_t pid = fork();
  if (pid < 0) return 6;
  if (pid == 0) Child(a, path, play, sound);
  int status = 0;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  pid_t done = 0;
  while ((done = waitpid(pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  if (done == 0) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    std::fprintf(stderr, "the forked child hung\n");
    return 6;
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "the forked child ended with status %d (signal %d)\n",
                 WIFEXITED(status) ? WEXITSTATUS(status) : -1, WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    return 6;
  }
  return WaitShown(0, shownBefore + 4, 30) ? 0 : 7;
}

}  // namespace

// LeakSanitizer asks this before its check at exit.
extern "C" __attribute__((visibility("default"))) int __lsan_is_turned_off() { return g_forkedChild ? 1 : 0; }

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  const EndingName* ending = nullptr;
  for (const EndingName& e : kEndings)
    if (std::strcmp(argv[2], e.name) == 0) ending = &e;
  if (!ending) return 2;
  bool sound = false, unload = false;
  for (int i = 3; i < argc; ++i) {
    if (std::strcmp(argv[i], "sound") == 0)
      sound = true;
    else if (std::strcmp(argv[i], "unload") == 0)
      unload = true;
    else
      return 2;
  }
  // The software GL driver's own exit work joins the threads it started, which a forked
  // child does not have: a host that forks draws with GDI.
  if (ending->ending == Ending::kFork || ending->ending == Ending::kForkPlay) setenv("KQPLAY_RENDERER", "gdi", 1);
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
  if (!PlayBoth(a, argv[1], sound)) return 4;
#ifdef EXIT_HOST_DLOPEN
  if (unload && dlclose(lib) != 0) return 3;
#endif
  // Both ports are still open and playing.
  switch (ending->ending) {
    case Ending::kReturn:
      return 0;
    case Ending::kExit:
      std::exit(0);
    case Ending::kThread:
      std::thread([] { std::exit(0); }).join();
      return 0;  // never reached: the process ends on the other thread
    case Ending::kFork:
    case Ending::kForkPlay:
      return ForkAndWait(a, argv[1], ending->ending == Ending::kForkPlay, sound);
    default:
      g_armed = static_cast<int>(ending->ending);
      // The process ends on the port's thread; this one must not end it meanwhile.
      std::this_thread::sleep_for(std::chrono::seconds(30));
      _exit(5);
  }
}
