/* Where the module's sound goes. Each port with sound opens a sound output when it opens
 * (KQ_PLAY_OpenSound then switches its sound on): ALSA's "default" device, or the ALSA
 * device named by the environment variable KQ_ALSA_DEVICE (read at each open); where that
 * device does not open, a silent sink that takes the sound in real time, so that nothing
 * else changes. */
#ifndef KQSOUND_H
#define KQSOUND_H

#include "kqdefs.h"

enum {
  KQ_SOUND_NONE = 0,  /* no sound output has been opened yet */
  KQ_SOUND_ALSA = 1,  /* an ALSA device: it is heard */
  KQ_SOUND_SILENT = 2 /* the silent real-time sink */
};

/* What the sound output opened last plays into: KQ_SOUND_*. name (may be NULL) gets the
 * ALSA device's name for KQ_SOUND_ALSA, else an empty string, cut to size bytes with its
 * final 0. */
KQ_API int32_t KQ_STDCALL KQ_SOUND_GetOutput(char* name, size_t size);

#endif
