// Loads the built library as a host does and checks what loading and unloading leave.
#include <dirent.h>
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <set>
#include <string>

namespace {

#ifdef KQ_SANITIZE_BUILD
// Two libraries the module pulls in through libavcodec keep allocations they never free;
// LeakSanitizer can only name (and so suppress) them if they stay mapped after dlclose.
[[maybe_unused]] const bool g_pinned = [] {
  for (const char* lib : {"libpixman-1.so.0", "libgomp.so.1"}) dlopen(lib, RTLD_NOW | RTLD_NODELETE);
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

TEST(ModuleLoad, UnloadingWithNoPortOpenIsQuickAndLeavesNoThread) {
  const std::set<int> before = ThreadIds();
  void* h = dlopen(KQPLAY_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(h, nullptr) << dlerror();
  EXPECT_GT(ThreadIds().size(), before.size()) << "the CPU-load monitor runs once loaded";
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(dlclose(h), 0);
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  EXPECT_LT(ms, 500) << "unloading waits for the monitor at most 500 ms";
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
