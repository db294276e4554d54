// A library with exit work of its own, as a GL driver or a sound plugin has: its static
// object's destructor marks that the library has been torn down.
#include <atomic>

namespace {
std::atomic<int*> g_mark{nullptr};

struct Teardown {
  ~Teardown() {
    if (int* m = g_mark.load()) *m = 1;
  }
} g_teardown;
}  // namespace

extern "C" __attribute__((visibility("default"))) void WatchTeardown(int* mark) { g_mark = mark; }
