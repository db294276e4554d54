// Switching a player's sound on and off and setting its volume. The audio codec of the
// port plays the stream's sound through its waveform output while sound is on; the codec
// stays when sound goes off, so its volume can still be read and set.
#pragma once

#include <cstdint>

namespace kq {

class CPlayer;

// Creates the codec for the stream's audio id when there is none and starts its output:
// the codec's Play result (1), with sound and the decoding of sound frames switched on
// whatever the speed; 0 when no codec serves the stream's audio id.
uint32_t PlayerOpenSound(CPlayer* player);
// Switches sound and the decoding of sound frames off and stops the codec's output: 1.
uint32_t PlayerCloseSound(CPlayer* player);
// Both channels of the codec's device, the low 16 bits of `volume` (0 silent, 0xFFFF
// unchanged): 1; 0 without a codec.
uint32_t PlayerSetVolume(CPlayer* player, uint32_t volume);
// The left channel's volume, 0 without a codec.
uint32_t PlayerGetVolume(CPlayer* player);

}  // namespace kq
