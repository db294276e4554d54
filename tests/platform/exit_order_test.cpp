// The module's exit handler runs before the exit work of a library loaded after it was
// first registered, once it has been registered again behind that library. Each case is a
// process of its own that exits; the handler ends it with a code that tells the order.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/exit_order.h"

namespace kq::plat {
namespace {

int g_libraryTornDown = 0;

void ExitHandler() { _exit(g_libraryTornDown ? 7 : 0); }

void LoadLibraryThenExit(bool keepLast) {
  SetExitHandler(&ExitHandler);
  void* lib = dlopen(EXIT_ORDER_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  if (!lib) _exit(3);
  auto watch = reinterpret_cast<void (*)(int*)>(dlsym(lib, "WatchTeardown"));
  if (!watch) _exit(3);
  watch(&g_libraryTornDown);
  if (keepLast) KeepExitHandlerLast();
  std::exit(0);
}

TEST(ExitOrder, HandlerRunsBeforeTheLibrariesBroughtInAfterIt) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const struct {
    bool keepLast;
    int code;  // 0: the handler ran first; 7: the library was torn down before it
  } cases[] = {{false, 7}, {true, 0}};
  for (const auto& c : cases)
    EXPECT_EXIT(LoadLibraryThenExit(c.keepLast), ::testing::ExitedWithCode(c.code), "") << c.keepLast;
}

}  // namespace
}  // namespace kq::plat
