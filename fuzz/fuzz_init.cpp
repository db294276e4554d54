// Linked into every fuzz target. The module's start-up runs a CPU-load monitor that samples
// the processor load on a thread of its own; the coverage of its samples would be credited
// to whichever input runs meanwhile (inputs kept for nothing, and a coverage that a replay
// of the corpus never reaches). libFuzzer calls this before the first input.
#include "api/process.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  kq::ProcessShutdown();  // ends the monitor; the module's exit finds it ended
  return 0;
}
