// The host's --decode-one mode: a recording decoded through KQ_PLAY_DecodeOneFrame on the
// host's own thread as fast as the module goes, without a window or playing.
#pragma once

#include "host/module.h"
#include "host/options.h"

namespace kqhost {

// Pushes the recording to a stream port block by block, takes every output, and prints the
// pictures and sound blocks decoded and the pictures per second. The exit status: 0 when
// pictures were decoded, else 1.
int RunDecodeOne(const PlayApi& api, const Options& o);

}  // namespace kqhost
