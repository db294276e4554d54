// A host of KQ_DecProc alone: it names its players by key and handle, never by port, and
// passes values, output pointers and blocks of pointer-sized slots as the codes want them.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <vector>

#include "kqplay.h"
#include "player/play/play_host.h"

namespace kq::testing {

// A number in pParam, as the value codes take it.
inline void* Value(uintptr_t v) { return reinterpret_cast<void*>(v); }
template <class T>
uintptr_t SlotOf(T* p) {
  return reinterpret_cast<uintptr_t>(p);
}
template <class R, class... A>
uintptr_t SlotOf(R (*fn)(A...)) {
  return reinterpret_cast<uintptr_t>(fn);
}

// A parameter block.
struct Block {
  Block(std::initializer_list<uintptr_t> s) : slots(s) { slots.resize(8, 0); }
  void* get() { return slots.data(); }
  std::vector<uintptr_t> slots;
};

// One player as the host holds it.
struct DecPort {
  void* handle = nullptr;
  uintptr_t key = 0;

  int32_t Do(uint32_t code, void* param = nullptr) { return KQ_DecProc(&handle, code, key, param); }
  int32_t Do(uint32_t code, Block block) { return KQ_DecProc(&handle, code, key, block.get()); }
  // A getter of a 32-bit value: the value it wrote (0xDEADBEEF stays when it wrote none)
  // and its result.
  std::pair<uint32_t, int32_t> Get(uint32_t code) {
    uint32_t v = 0xDEADBEEF;
    const int32_t r = Do(code, &v);
    return {v, r};
  }
  // Closes the port whichever kind it is.
  void Close() {
    if (Do(0x12001) != 0) Do(0x12102);
  }
};

// One row of a host session: the call, its result, and what must hold after it.
struct DecStep {
  const char* what;
  std::function<int32_t()> call;
  int32_t result;
  std::function<void()> check = [] {};
};

inline void RunSteps(const std::vector<DecStep>& steps) {
  for (const DecStep& s : steps) {
    SCOPED_TRACE(s.what);
    EXPECT_EQ(s.call(), s.result);
    s.check();
  }
}

}  // namespace kq::testing
