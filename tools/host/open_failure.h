// Why a recording did not open, in words a user can act on.
#pragma once

#include <string>

namespace kqhost {

// Looks at the file the module refused: missing, a directory, unreadable, empty, a
// recorder format the module refuses, or else not a stream the module knows.
std::string WhyNotOpened(const std::string& path);

}  // namespace kqhost
