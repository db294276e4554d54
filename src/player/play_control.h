// Playing a port: Play, Pause, the forward single step and Stop, the live-stream input, and
// the bodies of the two threads of forward play. The read thread (files) feeds the file
// into the demultiplexer in paced blocks and tells the host when the file has been
// consumed; the decode thread decodes one frame late into the picture queue and offers the
// oldest picture on every pulse.
#pragma once

#include <cstdint>

#include "kqdefs.h"

namespace kq {

class CPlayer;

constexpr int32_t kReadWhileFramesAtMost = 10;  // the read thread reads only this far ahead
constexpr uint32_t kDecodeAhead = 3;            // pictures queued ahead of the display manager
constexpr uint32_t kDecodePulseWaitMs = 50;

// Starts, resumes, or starts again from the beginning after the file was consumed. 0 without
// a source, when the decode thread cannot be started, and from inside the port's callbacks.
// `suspended` starts a stopped port without presenting (a step then shows the first picture).
int PlayerPlay(CPlayer* player, HWND hWnd, bool suspended = false);
// 0 in stream open mode 1.
int PlayerPause(CPlayer* player);
// Shows the next picture and stands still; starts a stopped port. 0 in stream open mode 1.
int PlayerOneByOne(CPlayer* player);
// Ends the play threads, empties the queues, destroys the demultiplexer and the renderer
// holder; a file port rewinds. False (nothing done) from inside the port's own callbacks,
// where the threads to be joined may be the calling one.
bool PlayerStop(CPlayer* player);
// Stream ports after Play: Demux_push's result; 0 on a file port or without a demultiplexer.
int PlayerInputData(CPlayer* player, const uint8_t* data, uint32_t length);

}  // namespace kq
