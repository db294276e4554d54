// The threads of this process that are not on their way out.
//
// A thread that has been joined may still be listed under /proc/self/task for a moment:
// the kernel wakes the joiner while the thread is still ending, and takes it off the list
// only once it has ended. On a busy machine that moment can last until the next count. A
// thread on its way out carries the exiting flag in its stat line from the start of its
// end, before any joiner wakes, so a count that leaves those out is exact.
#pragma once

#include <dirent.h>

#include <cstdio>
#include <cstring>
#include <set>
#include <string>

namespace kq::testing {

// True when the task's stat line shows it running on (not exiting); false when it exits
// or is gone.
inline bool TaskLives(const char* tid) {
  const std::string path = std::string("/proc/self/task/") + tid + "/stat";
  FILE* f = std::fopen(path.c_str(), "r");
  if (!f) return false;
  char line[1024];
  const size_t n = std::fread(line, 1, sizeof line - 1, f);
  std::fclose(f);
  line[n] = '\0';
  // The name in parentheses may hold anything; the fields follow its last ')'.
  const char* p = std::strrchr(line, ')');
  if (!p) return false;
  char state = 0;
  unsigned long flags = 0;
  // state ppid pgrp session tty_nr tpgid flags
  if (std::sscanf(p + 1, " %c %*d %*d %*d %*d %*d %lu", &state, &flags) != 2) return false;
  constexpr unsigned long kExiting = 0x4;
  return (flags & kExiting) == 0 && state != 'Z' && state != 'X';
}

inline std::set<int> LiveThreadIds() {
  std::set<int> ids;
  if (DIR* d = opendir("/proc/self/task")) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.' && TaskLives(e->d_name)) ids.insert(std::stoi(e->d_name));
    closedir(d);
  }
  return ids;
}

}  // namespace kq::testing
