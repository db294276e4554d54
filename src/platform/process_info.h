// The process's own id, the functions of a library a host has loaded, and the steps taken
// around a fork: what the module asks of the process outside its own objects.
#pragma once

#include <cstdint>

#include "kqdefs.h"

namespace kq::plat {

uint32_t GetCurrentProcessId();

// The address of the function `name` exported by `module` (a handle from dlopen), or
// null when the handle is null or the library has no such function.
void* GetProcAddress(HMODULE module, const char* name);

// Steps run around every fork of the process: `prepare` in the forking thread before it,
// `parent` and `child` on each side after it. Those registered later prepare first and
// go on last.
void AtFork(void (*prepare)(), void (*parent)(), void (*child)());

}  // namespace kq::plat
