// Pacing of the pictures a player shows: the front of its queue offered to the display
// manager once per pass of the decode thread, with its duration changed by the speed
// factor, single steps and live catch-up, and the extra delay that follows the CPU load.
#pragma once

#include <cstdint>

namespace kq {

class CPlayer;

// `delay` x `speedFactor`, truncated and capped at 1100 ms.
uint32_t ScaledDelay(uint32_t delay, float speedFactor);
// The duration a picture is queued for display with: 0 for a single step; stretched by a
// slow-play factor (above 1) and capped at 1100 ms; in stream open mode 1 shared among
// the `queued` pictures waiting (this one included), so a backlog is caught up.
uint32_t PresentationDelay(uint32_t delay, float speedFactor, bool step, uint32_t streamOpenMode, uint32_t queued);

// Offers the front picture of the queue to the display manager. A picture taken (or
// passed over in fast play, or not displayed at all) goes to the host's picture callbacks
// and becomes the picture on screen; a refused one keeps its place for the next pass.
// False only when the display refused it (its queue was full).
bool PresentNextPicture(CPlayer* player);

// The player's extra display delay after taking the CPU-load sample, ms: 20 more while the
// load is over its threshold, 20 less (down to 0) while it is not; a sample serves one player.
uint32_t AdaptDisplayDelay(CPlayer* player);

}  // namespace kq
