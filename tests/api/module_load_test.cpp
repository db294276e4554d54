// Loads the built library as a host does and checks what loading and unloading leave.
#include <dirent.h>
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "api/child_process.h"
#include "api/live_threads.h"
#include "kqmux/chunk_stream.h"
#include "player/player_streams.h"
#include "window/xvfb_server.h"

namespace {

std::set<int> ThreadIds() { return kq::testing::LiveThreadIds(); }

// The threads that run before the library is loaded. One started and joined first: a
// runtime that starts a helper thread of its own along with the program's first thread
// (ThreadSanitizer does) starts it now, and it is not taken for one the library left.
std::set<int> ThreadIdsBeforeLoad() {
  std::thread([] {}).join();
  return ThreadIds();
}

TEST(ModuleLoad, UnloadingWithNoPortOpenLeavesNoThread) {
  const std::set<int> before = ThreadIdsBeforeLoad();
  void* h = dlopen(KQPLAY_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(h, nullptr) << dlerror();
  EXPECT_GT(ThreadIds().size(), before.size()) << "the CPU-load monitor runs once loaded";
  // The unload stops the monitor on its stop event, without waiting out a sample
  // (CpuMonitor.StopsWithoutWaitingOutItsSample shows it on the test clock); a monitor
  // left running after the stop's time limit would still be among the threads here.
  ASSERT_EQ(dlclose(h), 0);
  EXPECT_EQ(ThreadIds(), before);
}

// A port left open keeps the library loaded through the host's unload (its threads go on
// until the process exits); once the last port is closed an unload takes it out.
TEST(ModuleLoad, AnOpenPortKeepsTheLibraryLoadedUntilItIsClosed) {
  const std::set<int> before = ThreadIdsBeforeLoad();
  const std::vector<uint8_t> header = kq::mux::ChunkStreamHeader(6);
  using OpenStream = int32_t (*)(uint32_t, const uint8_t*, uint32_t, uint32_t);
  using CloseStream = int32_t (*)(uint32_t);
  void* h = dlopen(KQPLAY_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(h, nullptr) << dlerror();
  auto open = reinterpret_cast<OpenStream>(dlsym(h, "KQ_PLAY_OpenStream"));
  ASSERT_NE(open, nullptr);
  ASSERT_EQ(open(3, header.data(), static_cast<uint32_t>(header.size()), 0), 1);
  ASSERT_EQ(dlclose(h), 0);
  void* again = dlopen(KQPLAY_LIBRARY, RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(again, nullptr) << "unloaded with a port open";
  auto close = reinterpret_cast<CloseStream>(dlsym(again, "KQ_PLAY_CloseStream"));
  ASSERT_NE(close, nullptr);
  EXPECT_EQ(close(3), 1);
  ASSERT_EQ(dlclose(again), 0);
  EXPECT_EQ(dlopen(KQPLAY_LIBRARY, RTLD_NOW | RTLD_NOLOAD), nullptr) << "still loaded with every port closed";
  EXPECT_EQ(ThreadIds(), before);
}

// What the process held after each cycle of cycle_host (index 0: before the first load).
struct Held {
  int threads = -1, fds = -1, objects = -1;
  int64_t heap = -1;
};

std::vector<Held> ReadCycles(const std::string& report) {
  std::vector<Held> cycles;
  std::istringstream lines(report);
  std::string line;
  while (std::getline(lines, line)) {
    int cycle = -1;
    Held h;
    long long heap = -1;
    if (std::sscanf(line.c_str(), "cycle %d threads %d fds %d objects %d heap %lld", &cycle, &h.threads, &h.fds,
                    &h.objects, &heap) != 5 ||
        cycle != static_cast<int>(cycles.size()))
      break;
    h.heap = heap;
    cycles.push_back(h);
  }
  return cycles;
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitizer = true;
#else
constexpr bool kSanitizer = false;
#endif

struct CycleCase {
  const char* name;
  const char* renderer;  // as cycle_host takes it
  bool x11;              // an X11 window on a server of the test's own, else a memory window
  bool hostEgl;          // the host has initialised the offscreen EGL display itself
  // The heap may grow by this much a cycle on average, from cycle `settled` on.
  int64_t bytesPerCycle;
  int settled;
};

// With GDI a hundred cycles may leave no thread and at most 1 MB: 1 MB over the 99 cycles
// after the first (the first loads the libraries the module uses, which stay). With
// Direct3D 9 nothing may grow after the first cycle, save what the GL driver keeps for
// itself: Mesa's software rasteriser some 0.2 kB a cycle (more over the first ten, while
// its caches fill), and Mesa's EGL a record of 1.6 kB for every X connection it has drawn
// through. The budgets sit above those and below what a display or a device left by a
// cycle would add.
// A display that the host initialised itself is the host's: the module draws on it and
// leaves it initialised.
const CycleCase kCycleCases[] = {
    {.name = "Gdi", .renderer = "gdi", .x11 = false, .hostEgl = false, .bytesPerCycle = (1 << 20) / 99, .settled = 1},
    {.name = "Direct3D9", .renderer = "d3d9", .x11 = false, .hostEgl = false, .bytesPerCycle = 1024, .settled = 10},
    {.name = "Direct3D9OnX11", .renderer = "d3d9", .x11 = true, .hostEgl = false, .bytesPerCycle = 4096, .settled = 10},
    {.name = "Direct3D9OnTheHostsDisplay",
     .renderer = "d3d9",
     .x11 = false,
     .hostEgl = true,
     .bytesPerCycle = 1024,
     .settled = 10},
};

void PrintTo(const CycleCase& c, std::ostream* os) { *os << c.name; }

class ModuleCycles : public ::testing::TestWithParam<CycleCase> {};

// Loads, plays, stops, closes and unloads the library again and again in a child process:
// from the first unload on, every cycle ends with the same threads, descriptors and
// loaded objects, and the heap stays within its budget.
TEST_P(ModuleCycles, LeaveNothingBehindOnceTheLastPortCloses) {
  const CycleCase& c = GetParam();
  // Fewer cycles where every allocation and lock costs many times as much. The sanitizer's
  // count of the heap in use also grows by some 2 kB a cycle while no block of the heap
  // stays (its own profile of the live blocks is the same after 5 cycles and after 40):
  // there every case has the GDI budget from the tenth cycle on, and LeakSanitizer
  // reports any block of ours that an unload left behind.
  const int cycles = kSanitizer ? 30 : 100;
  const int from = kSanitizer ? 10 : c.settled;
  const int64_t budget = kSanitizer ? kCycleCases[0].bytesPerCycle : c.bytesPerCycle;
  std::unique_ptr<kq::test::Xvfb> server;
  std::vector<std::string> args;
  const kq::testing::WrittenStream stream = kq::testing::SmallRecording(100, 25);
  kq::testing::TempFile file(stream.bytes, c.name);
  args = {CYCLE_HOST, file.Path(), std::to_string(cycles), c.renderer};
  if (c.x11) {
    server = std::make_unique<kq::test::Xvfb>();
    if (server->Display().empty()) GTEST_SKIP() << "no X server could be started";
    args.push_back("x11=" + server->Display());
  }
  if (c.hostEgl) args.emplace_back("host-egl");
  const kq::testing::Outcome o = kq::testing::RunChild(args, file.Path(), std::chrono::minutes(4));
  if (o.exited && o.code == 77) GTEST_SKIP() << o.stderrText;
  ASSERT_TRUE(o.exited && o.code == 0 && !kq::testing::SanitizerSpoke(o.stderrText))
      << "exit code " << o.code << ", signal " << o.signal << "\n"
      << o.stdoutText << o.stderrText;
  const std::vector<Held> held = ReadCycles(o.stdoutText);
  ASSERT_EQ(held.size(), static_cast<size_t>(cycles) + 1) << o.stdoutText;
  if (std::string(c.renderer) == "gdi") {
    EXPECT_EQ(held[1].threads, held[0].threads) << "threads left by a GDI cycle";
  }
  // The first cycle that ends with more than the first one left, for each kind.
  const struct {
    const char* what;
    int Held::*count;
  } kinds[] = {{"threads", &Held::threads}, {"descriptors", &Held::fds}, {"loaded objects", &Held::objects}};
  for (const auto& k : kinds)
    for (int i = 2; i <= cycles; ++i)
      if (held[i].*k.count != held[1].*k.count) {
        ADD_FAILURE() << k.what << ": " << held[1].*k.count << " after the first cycle, " << held[i].*k.count
                      << " after cycle " << i;
        break;
      }
  const int64_t grown = held[cycles].heap - held[from].heap;
  EXPECT_LE(grown, budget * (cycles - from))
      << "heap after cycle " << from << ": " << held[from].heap << ", after cycle " << cycles << ": "
      << held[cycles].heap << " (" << grown / (cycles - from) << " bytes a cycle)";
}

INSTANTIATE_TEST_SUITE_P(Renderers, ModuleCycles, ::testing::ValuesIn(kCycleCases),
                         [](const ::testing::TestParamInfo<CycleCase>& info) { return info.param.name; });

TEST(ModuleLoad, ExportsOnlyTheInterfaceNames) {
  void* h = dlopen(KQPLAY_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(h, nullptr) << dlerror();
  for (const char* name : {"KQ_PLAY_InitDDraw", "KQ_PLAY_RealeseDDraw", "KQ_PLAY_EnableIndexThread",
                           "KQ_PLAY_ReleaseDDraw", "KQ_PLAY_GetSchedule", "KQ_PLAY_SetWindowClip"})
    EXPECT_NE(dlsym(h, name), nullptr) << name;
  for (const char* name : {"_ZN2kq11ProcessInitEv", "_ZN2kq9PortTableE", "KQ_PLAY_yv12_to_yuyv"})
    EXPECT_EQ(dlsym(h, name), nullptr) << name << " must stay inside the module";
  dlclose(h);
}

// Every function the public headers declare, by reading the headers themselves.
std::set<std::string> DeclaredFunctions() {
  std::set<std::string> names;
  DIR* d = opendir(KQ_INCLUDE_DIR);
  if (!d) return names;
  const std::regex decl(R"(KQ_API[^;(]*?\b(\w+)\s*\()");
  while (dirent* e = readdir(d)) {
    const std::string file = e->d_name;
    // The companion library's header declares that library's functions, not ours.
    if (file.size() < 2 || file.substr(file.size() - 2) != ".h" || file == "kqcompanion.h") continue;
    std::ifstream in(std::string(KQ_INCLUDE_DIR) + "/" + file);
    std::stringstream text;
    text << in.rdbuf();
    const std::string body = text.str();
    for (std::sregex_iterator it(body.begin(), body.end(), decl), end; it != end; ++it)
      if ((*it)[1].str().rfind("__", 0) != 0) names.insert((*it)[1]);  // not the macro itself
  }
  closedir(d);
  return names;
}

// Every symbol the built library exports, from its dynamic symbol table.
std::set<std::string> ExportedSymbols() {
  std::set<std::string> names;
  FILE* p = popen("nm -D --defined-only --format=posix '" KQPLAY_LIBRARY "'", "r");
  if (!p) return names;
  char line[512];
  while (fgets(line, sizeof line, p)) {
    std::istringstream fields(line);
    std::string name, kind;
    fields >> name >> kind;
    if (!name.empty()) names.insert(name);
  }
  pclose(p);
  return names;
}

TEST(ModuleLoad, ExportsExactlyWhatTheHeadersDeclare) {
  const std::set<std::string> declared = DeclaredFunctions();
  const std::set<std::string> exported = ExportedSymbols();
  ASSERT_FALSE(declared.empty());
  ASSERT_FALSE(exported.empty()) << "nm could not read the library";
  for (const auto& name : declared) EXPECT_TRUE(exported.count(name)) << name << " is declared but not exported";
  for (const auto& name : exported) EXPECT_TRUE(declared.count(name)) << name << " is exported but not declared";
}

TEST(ModuleLoad, InitDDrawFindsTheCompanionFunctions) {
  void* h = dlopen(KQPLAY_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(h, nullptr) << dlerror();
  void* companion = dlopen(KQCOMPANION_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(companion, nullptr) << dlerror();
  for (const char* name : {"KQ_PLAY_yv12_to_yuyv", "KQ_PLAY_yuyv_to_yv12", "KQ_PLAY_yv12_to_rgb32", "ExpandYUV"})
    EXPECT_NE(dlsym(companion, name), nullptr) << name;
  using InitDDraw = int32_t (*)(void*);
  auto init = reinterpret_cast<InitDDraw>(dlsym(h, "KQ_PLAY_InitDDraw"));
  ASSERT_NE(init, nullptr);
  EXPECT_EQ(init(companion), 1);
  init(nullptr);  // let go of the companion before it is unloaded
  dlclose(h);
  dlclose(companion);
}

}  // namespace
