// The host-facing sound function: which output the module's sound goes to.
#include <algorithm>
#include <cstring>
#include <string>

#include "kqsound.h"
#include "platform/wave/wave_out.h"

namespace plat = kq::plat;

// GetOutput casts the enum straight to the host's integer, so the values must match; a difference
// stops the build.
static_assert(static_cast<int32_t>(plat::SoundOutput::kAlsa) == KQ_SOUND_ALSA &&
              static_cast<int32_t>(plat::SoundOutput::kSilent) == KQ_SOUND_SILENT &&
              static_cast<int32_t>(plat::SoundOutput::kNone) == KQ_SOUND_NONE);

KQ_API int32_t KQ_STDCALL KQ_SOUND_GetOutput(char* name, size_t size) {
  std::string text;
  const plat::SoundOutput output = plat::LastSoundOutput(&text);
  if (name && size) {
    // Leaves room for the terminator: with size 4, "default" is cut to "def".
    const size_t n = std::min(text.size(), size - 1);
    std::memcpy(name, text.data(), n);
    name[n] = '\0';
  }
  return static_cast<int32_t>(output);
}
