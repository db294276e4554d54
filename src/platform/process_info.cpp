/*
 * Forwards to getpid, dlsym and pthread_atfork.
 */
#include "platform/process_info.h"

#include <dlfcn.h>
#include <pthread.h>
#include <unistd.h>

namespace kq::plat {

uint32_t GetCurrentProcessId() { return static_cast<uint32_t>(getpid()); }

// A null handle must not reach dlsym: glibc takes it as RTLD_DEFAULT and searches globally.
void* GetProcAddress(HMODULE module, const char* name) { return module && name ? dlsym(module, name) : nullptr; }

void AtFork(void (*prepare)(), void (*parent)(), void (*child)()) { pthread_atfork(prepare, parent, child); }

}  // namespace kq::plat
