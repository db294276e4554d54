// The writer's command line: every value is checked against the range the writer serves,
// so a mistyped option is refused with its range instead of writing a file nobody wanted.
#pragma once

#include <string>

#include "kqmux/chunk_stream.h"

namespace kq::mux {

struct MuxOptions {
  ChunkStreamOptions stream;  // the picture, sound and text settings of every format
  std::string out;            // the file to write
  int timeFormat = 0;         // type 8's time line, -1 none
  bool help = false;
  bool version = false;
};

struct MuxParse {
  bool ok = false;
  std::string error;  // the option and the values it takes
};

// Reads argv[1..argc-1]; "--name=value" is the same as "--name value". --help and --version
// stop the reading there.
MuxParse ParseMuxOptions(int argc, const char* const* argv, MuxOptions* o);

// The text of --help.
const char* MuxHelp();

}  // namespace kq::mux
