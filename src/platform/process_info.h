// The process's own id and the functions of a library a host has loaded: the two things
// the module asks of the process outside its own objects.
#pragma once

#include <cstdint>

#include "kqdefs.h"

namespace kq::plat {

uint32_t GetCurrentProcessId();

// The address of the function `name` exported by `module` (a handle from dlopen), or
// null when the handle is null or the library has no such function.
void* GetProcAddress(HMODULE module, const char* name);

}  // namespace kq::plat
