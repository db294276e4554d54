// Linked into every fuzz target. libavcodec takes the context of each decoder it opens (three
// quarters of a megabyte for H.264) and the tables of each picture size it meets from
// libavutil's av_malloc, and nearly every input opens a decoder of its own. Under
// AddressSanitizer a block that large is a mapping of its own, made for the block and
// unmapped when it leaves the quarantine: each input paid a page fault for every page of
// them, which cost more than half of the decode-one target's time.
//
// So the fuzz targets give libavcodec its large blocks from a cache: a block it frees is
// poisoned whole and kept, and a later request of the same size (rounded up to a page)
// takes it again, unpoisoned only up to the bytes asked for. A read or write past them, or
// into a block while it is kept, is still caught wherever the sanitizer checks (the module's
// own code, and the library functions libavcodec calls). A kept block goes out again only
// after another was freed behind it, and a block freed twice stops the run. Blocks smaller
// than those the sanitizer maps one by one, and whatever libavutil allocates for itself, go
// the library's own way; a block of the cache that libavutil frees or reallocates itself is
// let go (a free hook sees it).
//
// Built without coverage: whether a block comes from the cache depends on the inputs before,
// not on this one.
#include <dlfcn.h>
#include <sanitizer/allocator_interface.h>
#include <sanitizer/asan_interface.h>

#include <atomic>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <mutex>

namespace {

constexpr size_t kLarge = 64 << 10;  // below this the sanitizer's own size classes reuse blocks
constexpr size_t kPage = 4096;
constexpr size_t kFillBytes = 4096;  // a new block's first bytes hold the sanitizer's fill
constexpr uint8_t kFillByte = 0xbe;
constexpr int kKept = 64;  // blocks kept at most, and their bytes
constexpr size_t kKeptBytes = 256u << 20;
constexpr size_t kLiveSlots = 4096;  // a power of two: the blocks handed out, by address
// Addresses of blocks handed out are kept masked, so that the leak checker does not take
// the table for a reference: a block the module leaks is still reported.
constexpr uintptr_t kMask = 0x5A5A5A5A5A5A5A5Aull;

using AllocFn = void* (*)(size_t);
using FreeFn = void (*)(void*);

struct Library {
  AllocFn malloc = reinterpret_cast<AllocFn>(dlsym(RTLD_NEXT, "av_malloc"));
  AllocFn mallocz = reinterpret_cast<AllocFn>(dlsym(RTLD_NEXT, "av_mallocz"));
  FreeFn free = reinterpret_cast<FreeFn>(dlsym(RTLD_NEXT, "av_free"));
};

Library& Lib() {
  static Library lib;
  return lib;
}

struct Live {
  uintptr_t key;  // the address, masked; 0: a free slot
  size_t size;    // the bytes asked for
  size_t capacity;
};

struct Kept {
  void* p;
  size_t capacity;
};

std::mutex g_lock;                   // guards everything below; nothing under it allocates or frees
thread_local bool t_inside = false;  // this thread frees a kept block: not one handed out

Live g_live[kLiveSlots];  // open addressing, removal by backward shift
size_t g_liveCount = 0;
std::atomic<size_t> g_liveAny{0};  // g_liveCount, for the free hook's look without the lock

Kept g_kept[kKept];  // oldest first
int g_keptCount = 0;
size_t g_keptBytes = 0;

uintptr_t KeyOf(const void* p) { return reinterpret_cast<uintptr_t>(p) ^ kMask; }
size_t SlotOf(uintptr_t key) { return ((key >> 12) * 0x9E3779B97F4A7C15ull >> 40) & (kLiveSlots - 1); }

bool AddLive(const void* p, size_t size, size_t capacity) {
  if (g_liveCount >= kLiveSlots / 2) return false;
  const uintptr_t key = KeyOf(p);
  size_t i = SlotOf(key);
  while (g_live[i].key) i = (i + 1) & (kLiveSlots - 1);
  g_live[i] = Live{key, size, capacity};
  g_liveAny = ++g_liveCount;
  return true;
}

bool TakeLive(const void* p, Live* out) {
  if (g_liveCount == 0) return false;
  const uintptr_t key = KeyOf(p);
  size_t i = SlotOf(key);
  while (g_live[i].key != key) {
    if (!g_live[i].key) return false;
    i = (i + 1) & (kLiveSlots - 1);
  }
  *out = g_live[i];
  g_live[i] = Live{};
  g_liveAny = --g_liveCount;
  // The entries behind the hole that would no longer be found from their home slot move in.
  for (size_t j = (i + 1) & (kLiveSlots - 1); g_live[j].key; j = (j + 1) & (kLiveSlots - 1)) {
    const size_t home = SlotOf(g_live[j].key);
    if (i <= j ? (home > i && home <= j) : (home > i || home <= j)) continue;
    g_live[i] = g_live[j];
    g_live[j] = Live{};
    i = j;
  }
  return true;
}

void RemoveKept(int i) {
  g_keptBytes -= g_kept[i].capacity;
  std::memmove(&g_kept[i], &g_kept[i + 1], sizeof(Kept) * static_cast<size_t>(g_keptCount - i - 1));
  --g_keptCount;
}

// The oldest kept block of this capacity, but not the one freed last.
void* TakeKept(size_t capacity) {
  for (int i = 0; i + 1 < g_keptCount; ++i) {
    if (g_kept[i].capacity != capacity) continue;
    void* p = g_kept[i].p;
    RemoveKept(i);
    return p;
  }
  return nullptr;
}

bool IsKept(const void* p) {
  for (int i = 0; i < g_keptCount; ++i)
    if (g_kept[i].p == p) return true;
  return false;
}

void* Take(size_t size, bool zero) {
  const size_t capacity = (size + kPage - 1) & ~(kPage - 1);
  void* p;
  {
    std::lock_guard l(g_lock);
    p = TakeKept(capacity);
  }
  if (p) {
    ASAN_UNPOISON_MEMORY_REGION(p, size);
    std::memset(p, zero ? 0 : kFillByte, zero || size < kFillBytes ? size : kFillBytes);
  } else {
    p = zero ? Lib().mallocz(capacity) : Lib().malloc(capacity);
    if (!p) return nullptr;
    ASAN_POISON_MEMORY_REGION(static_cast<uint8_t*>(p) + size, capacity - size);
  }
  bool added;
  {
    std::lock_guard l(g_lock);
    added = AddLive(p, size, capacity);
  }
  if (!added) ASAN_UNPOISON_MEMORY_REGION(p, capacity);  // the table is full: the library's block then
  return p;
}

void Give(void* p) {
  if (!p) return;
  Live b{};
  bool ours, twice = false;
  {
    std::lock_guard l(g_lock);
    ours = TakeLive(p, &b);
    if (!ours) twice = IsKept(p);
  }
  if (twice) __builtin_trap();  // freed twice
  if (!ours) {
    Lib().free(p);
    return;
  }
  ASAN_POISON_MEMORY_REGION(p, b.capacity);
  Kept dropped[kKept];
  int count = 0;
  {
    std::lock_guard l(g_lock);
    g_kept[g_keptCount++] = Kept{p, b.capacity};
    g_keptBytes += b.capacity;
    while (g_keptCount == kKept || g_keptBytes > kKeptBytes) {
      dropped[count++] = g_kept[0];
      RemoveKept(0);
    }
  }
  t_inside = true;
  for (int i = 0; i < count; ++i) {
    ASAN_UNPOISON_MEMORY_REGION(dropped[i].p, dropped[i].capacity);
    Lib().free(dropped[i].p);
  }
  t_inside = false;
}

void OnMalloc(const volatile void*, size_t) {}

// libavutil frees or reallocates a block of the cache itself: it is gone.
void OnFree(const volatile void* ptr) {
  if (t_inside || g_liveAny.load(std::memory_order_relaxed) == 0) return;
  Live b{};
  std::lock_guard l(g_lock);
  TakeLive(const_cast<const void*>(ptr), &b);
}

bool Large(size_t size) {
  if (size < kLarge || size > INT_MAX) return false;  // the library refuses more than INT_MAX
  static const bool ready =
      Lib().malloc && Lib().mallocz && Lib().free && __sanitizer_install_malloc_and_free_hooks(OnMalloc, OnFree) != 0;
  return ready;
}

}  // namespace

// Seen by libavcodec before libavutil's own (the module is built with hidden symbols).
#define KQ_EXPORT __attribute__((visibility("default")))

extern "C" {

KQ_EXPORT void* av_malloc(size_t size) { return Large(size) ? Take(size, false) : Lib().malloc(size); }
KQ_EXPORT void* av_mallocz(size_t size) { return Large(size) ? Take(size, true) : Lib().mallocz(size); }
KQ_EXPORT void* av_malloc_array(size_t nmemb, size_t size) {
  size_t bytes;
  return __builtin_mul_overflow(nmemb, size, &bytes) ? nullptr : av_malloc(bytes);
}
KQ_EXPORT void* av_calloc(size_t nmemb, size_t size) {
  size_t bytes;
  return __builtin_mul_overflow(nmemb, size, &bytes) ? nullptr : av_mallocz(bytes);
}
KQ_EXPORT void av_free(void* ptr) { Give(ptr); }
KQ_EXPORT void av_freep(void* arg) {
  void* p;
  std::memcpy(&p, arg, sizeof(p));
  std::memset(arg, 0, sizeof(p));
  Give(p);
}

}  // extern "C"
