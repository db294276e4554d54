/*
 * Loads the playback library and its companion with dlopen and fills the tables of function
 * pointers through which the host calls. Static assertions compare table entries with the headers
 * at build time. At run time Load finds the file through Locate, opens it, records its real path
 * and looks up the table entries by name. ExportedNames works apart from that: it maps a shared
 * object as plain data and reads its ELF symbols without running its code.
 */
#include "host/module.h"

#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <limits.h>
#include <link.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <type_traits>

namespace kqhost {

// The table must call what the header declares, argument for argument.
#define KQHOST_DECLARED(name) \
  static_assert(std::is_same_v<decltype(&KQ_PLAY_##name), decltype(PlayApi::name)>, "KQ_PLAY_" #name);
// A type that differs stops the build here. Table entries not listed, such as Play or InputData,
// get no such check, so a wrong signature in the table would go unnoticed for them.
KQHOST_DECLARED(InitDDraw)
KQHOST_DECLARED(EnableIndexThread)
KQHOST_DECLARED(OpenFileA)
KQHOST_DECLARED(CloseFile)
KQHOST_DECLARED(OpenStream)
KQHOST_DECLARED(CloseStream)
KQHOST_DECLARED(GetFileHead)
KQHOST_DECLARED(SetDisplayCallBack)
KQHOST_DECLARED(SetParseCallBackEx)
KQHOST_DECLARED(GetCurrFrameRate)
KQHOST_DECLARED(GetAverageBPS)
KQHOST_DECLARED(SetMsgWnd)
KQHOST_DECLARED(SetIndexInfoCallBack)
KQHOST_DECLARED(GetFileTimeMilliSec)
KQHOST_DECLARED(GetFileTotalFrames)
KQHOST_DECLARED(GetPlayedFrames)
KQHOST_DECLARED(GetCurrentFrameNum)
KQHOST_DECLARED(GetPlayPos)
KQHOST_DECLARED(GetPlayTime)
KQHOST_DECLARED(GetKeyFramePos)
KQHOST_DECLARED(GetIndexInfo)
KQHOST_DECLARED(Fast)
KQHOST_DECLARED(Slow)
KQHOST_DECLARED(SetPlaySpeed)
KQHOST_DECLARED(OpenSound)
KQHOST_DECLARED(CloseSound)
KQHOST_DECLARED(SetVolume)
KQHOST_DECLARED(GetVolume)
KQHOST_DECLARED(GetPictureSize)
KQHOST_DECLARED(SetDisplayRegion)
KQHOST_DECLARED(DecodeOneFrame)
#undef KQHOST_DECLARED
#define KQHOST_DECLARED(name) \
  static_assert(std::is_same_v<decltype(&KQ_WINDOW_##name), decltype(WindowApi::name)>, "KQ_WINDOW_" #name);
KQHOST_DECLARED(CreateMemory)
KQHOST_DECLARED(CreateX11)
KQHOST_DECLARED(CreateX11Beside)
KQHOST_DECLARED(Destroy)
KQHOST_DECLARED(SetClientSize)
KQHOST_DECLARED(PumpEvents)
KQHOST_DECLARED(PeekMessage)
KQHOST_DECLARED(SetFullscreen)
#undef KQHOST_DECLARED
static_assert(std::is_same_v<decltype(&KQ_SOUND_GetOutput), decltype(SoundApi::GetOutput)>, "KQ_SOUND_GetOutput");

// The libraries stay loaded until the process ends: their own shutdown runs at exit, and
// code that is still mapped then keeps the names in what the sanitizers report about it
// (suppressions of third-party leaks go by those names).
Module::~Module() = default;

namespace {

// A bare file name is looked for in the folders the dynamic loader searches for this
// program (LD_LIBRARY_PATH, the program's run path, the system's), and loaded by its
// path. Asking dlopen for the bare name would do the same, except in sanitizer builds,
// whose runtime calls dlopen on the program's behalf and so searches its own run path.
std::string Locate(const std::string& name) {
  if (name.find('/') != std::string::npos) return name;
  // A null name gives the handle of the program itself, so dlinfo reports the search folders that
  // apply to the program.
  void* self = dlopen(nullptr, RTLD_NOW);
  Dl_serinfo size{};
  // If the folders cannot be read, the bare name goes back and dlopen does its own search.
  if (!self || dlinfo(self, RTLD_DI_SERINFOSIZE, &size) != 0 || size.dls_size < sizeof(Dl_serinfo)) return name;
  // The first query yields only the size and count; the second needs a buffer that large with both
  // already filled in, hence the copy below. Units of max_align_t keep the buffer aligned for
  // Dl_serinfo, and the extra one covers the division's remainder: 100 bytes in units of 32 take 3
  // + 1 = 4.
  std::vector<std::max_align_t> buf(size.dls_size / sizeof(std::max_align_t) + 1);
  auto* info = reinterpret_cast<Dl_serinfo*>(buf.data());
  *info = size;
  if (dlinfo(self, RTLD_DI_SERINFO, info) != 0) return name;
  for (unsigned i = 0; i < info->dls_cnt; ++i) {
    // An empty folder name would turn into a path at the file system's root.
    if (!*info->dls_serpath[i].dls_name) continue;
    const std::string path = std::string(info->dls_serpath[i].dls_name) + "/" + name;
    // The first readable match wins, which keeps the loader's order of precedence.
    if (access(path.c_str(), R_OK) == 0) return path;
  }
  return name;
}

}  // namespace

// A true result can still come with *error set, when only the companion failed, so callers need to
// look at both.
bool Module::Load(const std::string& library, const std::string& companion, std::string* error) {
  // RTLD_NOW makes unresolved symbols fail here instead of at a later call; RTLD_LOCAL keeps the
  // library's symbols out of the lookups of libraries loaded afterwards.
  lib_ = dlopen(Locate(library).c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!lib_) {
    *error = "cannot load " + library + ": " + dlerror();
    return false;
  }
  // The requested name is only a fallback: the loader's link map tells which file was really
  // opened, and realpath then resolves its links.
  path_ = library;
  link_map* map = nullptr;
  if (dlinfo(lib_, RTLD_DI_LINKMAP, &map) == 0 && map && map->l_name && *map->l_name) {
    char resolved[PATH_MAX];
    path_ = realpath(map->l_name, resolved) ? resolved : map->l_name;
  }
// Expanded once per table entry: InitDDraw looks up "KQ_PLAY_InitDDraw" and stores it in
// play.InitDDraw. A failed lookup leaves a null pointer that must be tested before the call. The
// window and sound tables below work alike and add to the same missing_ list.
#define KQHOST_RESOLVE(name, result, args)                                     \
  play.name = reinterpret_cast<result(*) args>(dlsym(lib_, "KQ_PLAY_" #name)); \
  if (!play.name) missing_.push_back("KQ_PLAY_" #name);
  KQHOST_PLAY_FUNCTIONS(KQHOST_RESOLVE)
#undef KQHOST_RESOLVE
#define KQHOST_RESOLVE(name, result, args)                                         \
  window.name = reinterpret_cast<result(*) args>(dlsym(lib_, "KQ_WINDOW_" #name)); \
  if (!window.name) missing_.push_back("KQ_WINDOW_" #name);
  KQHOST_WINDOW_FUNCTIONS(KQHOST_RESOLVE)
#undef KQHOST_RESOLVE
#define KQHOST_RESOLVE(name, result, args)                                       \
  sound.name = reinterpret_cast<result(*) args>(dlsym(lib_, "KQ_SOUND_" #name)); \
  if (!sound.name) missing_.push_back("KQ_SOUND_" #name);
  KQHOST_SOUND_FUNCTIONS(KQHOST_RESOLVE)
#undef KQHOST_RESOLVE
  if (!companion.empty()) {
    // Failure leaves companion_ null and does not undo the main library's loading.
    companion_ = dlopen(Locate(companion).c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!companion_) *error = "cannot load " + companion + ": " + dlerror();
  }
  return true;
}

std::string ProgramDir() {
  char buf[4096];
  // readlink adds no terminating zero, so the string is built from the returned length.
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return ".";
  std::string self(buf, static_cast<size_t>(n));
  auto slash = self.rfind('/');
  return slash == std::string::npos ? "." : self.substr(0, slash);
}

// Read from the dynamic symbol table, every offset checked against the file's size.
std::vector<std::string> ExportedNames(const std::string& path) {
  std::vector<std::string> names;
  int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) return names;
  struct stat st {};
  // A file shorter than an ELF header is turned away before that header is read through the
  // mapping.
  if (fstat(fd, &st) != 0 || st.st_size < static_cast<off_t>(sizeof(Elf64_Ehdr))) {
    close(fd);
    return names;
  }
  const size_t size = static_cast<size_t>(st.st_size);
  void* map = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  // The mapping stays valid after its descriptor is closed.
  close(fd);
  if (map == MAP_FAILED) return names;
  const auto* base = static_cast<const unsigned char*>(map);
  const auto* eh = reinterpret_cast<const Elf64_Ehdr*>(base);
  // Subtracting instead of adding off and len avoids overflow with huge values from the file. With
  // size 1000, off 900 and len 200, the test is 200 <= 100, so the range is refused.
  auto inside = [&](uint64_t off, uint64_t len) { return off <= size && len <= size - off; };
  // Anything but a 64-bit ELF file, or one whose section table runs past the end, yields an empty
  // list.
  if (std::memcmp(eh->e_ident, ELFMAG, SELFMAG) == 0 && eh->e_ident[EI_CLASS] == ELFCLASS64 &&
      inside(eh->e_shoff, static_cast<uint64_t>(eh->e_shnum) * sizeof(Elf64_Shdr))) {
    const auto* sh = reinterpret_cast<const Elf64_Shdr*>(base + eh->e_shoff);
    for (int i = 0; i < eh->e_shnum; ++i) {
      // For a dynamic symbol table, sh_link is the index of the section holding its names, so it
      // must be in range before it is used.
      if (sh[i].sh_type != SHT_DYNSYM || sh[i].sh_link >= eh->e_shnum) continue;
      const Elf64_Shdr& strtab = sh[sh[i].sh_link];
      if (!inside(sh[i].sh_offset, sh[i].sh_size) || !inside(strtab.sh_offset, strtab.sh_size)) continue;
      const auto* syms = reinterpret_cast<const Elf64_Sym*>(base + sh[i].sh_offset);
      const size_t count = sh[i].sh_size / sizeof(Elf64_Sym);
      const char* str = reinterpret_cast<const char*>(base + strtab.sh_offset);
      for (size_t k = 0; k < count; ++k) {
        // Undefined symbols are what the library imports from others; data symbols are left out
        // too.
        if (syms[k].st_shndx == SHN_UNDEF || ELF64_ST_TYPE(syms[k].st_info) != STT_FUNC) continue;
        if (syms[k].st_name >= strtab.sh_size) continue;
        // strnlen stops at the end of the string table should a name lack its terminating zero.
        names.emplace_back(str + syms[k].st_name, strnlen(str + syms[k].st_name, strtab.sh_size - syms[k].st_name));
      }
    }
  }
  // The names are copies by now, so none of them points into the mapping. A name that occurs twice
  // in the table stays twice in the sorted list.
  munmap(map, size);
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace kqhost
