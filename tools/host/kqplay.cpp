// Command-line host of the playback module: loads the library the way a viewing
// application does and reports what it offers.
#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

std::string DefaultLibrary(const char* argv0) {
  std::string self = argv0;
  char buf[4096];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n > 0) self.assign(buf, static_cast<size_t>(n));
  auto slash = self.rfind('/');
  std::string dir = slash == std::string::npos ? "." : self.substr(0, slash);
  return dir + "/../src/libkqplay.so";
}

// The names a shared object exports, read from its dynamic symbol table.
std::vector<std::string> ExportedNames(const std::string& path) {
  std::vector<std::string> names;
  int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) return names;
  struct stat st{};
  if (fstat(fd, &st) != 0 || st.st_size < static_cast<off_t>(sizeof(Elf64_Ehdr))) {
    close(fd);
    return names;
  }
  const size_t size = static_cast<size_t>(st.st_size);
  void* map = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  close(fd);
  if (map == MAP_FAILED) return names;
  const auto* base = static_cast<const unsigned char*>(map);
  const auto* eh = reinterpret_cast<const Elf64_Ehdr*>(base);
  auto inside = [&](uint64_t off, uint64_t len) { return off <= size && len <= size - off; };
  if (std::memcmp(eh->e_ident, ELFMAG, SELFMAG) == 0 && eh->e_ident[EI_CLASS] == ELFCLASS64 &&
      inside(eh->e_shoff, static_cast<uint64_t>(eh->e_shnum) * sizeof(Elf64_Shdr))) {
    const auto* sh = reinterpret_cast<const Elf64_Shdr*>(base + eh->e_shoff);
    for (int i = 0; i < eh->e_shnum; ++i) {
      if (sh[i].sh_type != SHT_DYNSYM || sh[i].sh_link >= eh->e_shnum) continue;
      const Elf64_Shdr& strtab = sh[sh[i].sh_link];
      if (!inside(sh[i].sh_offset, sh[i].sh_size) || !inside(strtab.sh_offset, strtab.sh_size)) continue;
      const auto* syms = reinterpret_cast<const Elf64_Sym*>(base + sh[i].sh_offset);
      const size_t count = sh[i].sh_size / sizeof(Elf64_Sym);
      const char* str = reinterpret_cast<const char*>(base + strtab.sh_offset);
      for (size_t k = 0; k < count; ++k) {
        if (syms[k].st_shndx == SHN_UNDEF || ELF64_ST_TYPE(syms[k].st_info) != STT_FUNC) continue;
        if (syms[k].st_name >= strtab.sh_size) continue;
        names.emplace_back(str + syms[k].st_name, strnlen(str + syms[k].st_name, strtab.sh_size - syms[k].st_name));
      }
    }
  }
  munmap(map, size);
  std::sort(names.begin(), names.end());
  return names;
}

std::string Family(const std::string& name) {
  if (name.rfind("KQ_PLAY_", 0) == 0) return "player functions (KQ_PLAY_*)";
  if (name.rfind("RU_DEVIZ_", 0) == 0) return "voice codec functions (RU_DEVIZ_*)";
  if (name.rfind("KQ_WINDOW_", 0) == 0) return "window functions (KQ_WINDOW_*)";
  if (name == "KQ_DecProc") return "command dispatcher";
  return "other";
}

int Usage() {
  std::fprintf(stderr, "usage: kqplay [--library PATH] [--list]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string library = DefaultLibrary(argv[0]);
  bool list = false;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--library") && i + 1 < argc)
      library = argv[++i];
    else if (!std::strcmp(argv[i], "--list"))
      list = true;
    else
      return Usage();
  }
  void* h = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!h) {
    std::fprintf(stderr, "kqplay: cannot load %s: %s\n", library.c_str(), dlerror());
    return 1;
  }
  std::printf("loaded %s\n", library.c_str());
  std::map<std::string, std::vector<std::string>> families;
  for (const std::string& n : ExportedNames(library)) families[Family(n)].push_back(n);
  for (const auto& [family, names] : families) {
    std::printf("  %-40s %zu\n", family.c_str(), names.size());
    if (list)
      for (const std::string& n : names) std::printf("      %s\n", n.c_str());
  }
  dlclose(h);
  return 0;
}
