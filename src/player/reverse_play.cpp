#include "player/reverse_play.h"

namespace kq {

// Reverse play comes with its thread; until then both refuse.
int PlayerPlayBack(CPlayer*) { return 0; }

int PlayerOneByOneBack(CPlayer*) { return 0; }

}  // namespace kq
