// Loads the built library as a host does and checks what loading and unloading leave.
#include <dirent.h>
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "kqmux/chunk_stream.h"

namespace {

#ifdef KQ_SANITIZE_BUILD
// Libraries the module pulls in keep allocations for the life of the process (pixman's and
// gomp's are never freed, ALSA keeps its parsed configuration); LeakSanitizer can only tell
// them apart if they stay mapped after dlclose.
[[maybe_unused]] const bool g_pinned = [] {
  for (const char* lib : {"libpixman-1.so.0", "libgomp.so.1", "libasound.so.2"}) dlopen(lib, RTLD_NOW | RTLD_NODELETE);
  return true;
}();
#endif

std::set<int> ThreadIds() {
  std::set<int> ids;
  DIR* d = opendir("/proc/self/task");
  if (!d) return ids;
  while (dirent* e = readdir(d))
    if (e->d_name[0] != '.') ids.insert(std::stoi(e->d_name));
  closedir(d);
  return ids;
}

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
