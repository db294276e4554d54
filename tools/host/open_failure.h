// Why a recording did not open, in words a user can act on.
#pragma once

#include <string>

namespace kqhost {

// Looks at the file the module refused: missing, a directory, a named pipe, unreadable,
// empty, a recorder format the module refuses, or else not a stream the module knows.
// Never waits: a named pipe is not opened, anything else only without blocking.
std::string WhyNotOpened(const std::string& path);

// Whether the path names a named pipe (FIFO), which only a stream port can take.
bool IsNamedPipe(const std::string& path);

}  // namespace kqhost
