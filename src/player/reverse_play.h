// Reverse play of a file: the file's groups of pictures (a key frame and the frames up to
// the next one) taken from the key-frame index from the back, each decoded forward from its
// key frame with a fresh decoder and then shown newest first, each picture for its forward
// duration times the speed factor. The reverse-play thread (its body here) does this in
// place of the decode thread; it calls no picture callback of the host and plays no sound.
#pragma once

#include <cstdint>

namespace kq {

class CPlayer;

// Plays backwards from the picture on screen, or resumes a held reverse play at normal
// speed: 1; 1 with nothing started on a port that is not playing; 0 for a stream port, a
// file whose index is not complete, a picture on screen that no key frame precedes, and
// from inside the port's callbacks.
int PlayerPlayBack(CPlayer* player);
// Shows the picture before the one on screen and holds reverse play there (entering it
// first): 1, or 0 as PlayerPlayBack.
int PlayerOneByOneBack(CPlayer* player);

}  // namespace kq
