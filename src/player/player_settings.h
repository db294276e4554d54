// The host's settings of a port as its exports change them: the callbacks with their user
// words, the play options, the stream open mode, the file-end message, the renderer
// holder's settings and the key-frame index's registrations. None of them waits for a lock
// that is held while a host callback runs or for the whole length of a seek or a Stop, so
// hosts may call them from any thread, their callbacks included.
#pragma once

#include <cstdint>

#include "kqplay.h"

namespace kq {

class CPlayer;

// Each callback is replaced together with its user words.
void PlayerSetDisplayCallBack(CPlayer* player, DisplayCallBack fn);
void PlayerSetParseCallBack(CPlayer* player, ParseCallBack fn, uintptr_t user, uintptr_t user2);
void PlayerSetParseCallBackEx(CPlayer* player, ParseCallBackEx fn, uintptr_t user);
// The low-water mark becomes 5 whatever the host asked for.
void PlayerSetSourceBufferCB(CPlayer* player, SourceBufferCallBack fn, uintptr_t user, uintptr_t user2);

void PlayerSetPlayOption(CPlayer* player, uint32_t displayVideo, uint32_t decodeAudio);
// Stream ports only, mode 1 or 2: 1; anything else 0 with nothing changed.
int PlayerSetStreamOpenMode(CPlayer* player, uint32_t mode);
void PlayerSetParseOnly(CPlayer* player, uint32_t parseOnly);
void PlayerSetFileEndMsg(CPlayer* player, HWND wnd, uint32_t msg);

// The renderer holder's settings: 0 before the first Play has made its display manager (and
// for colour values above 127).
int PlayerRegisterDrawDCFun(CPlayer* player, DrawDCFun fn, uintptr_t user);
int PlayerSetVideoColor(CPlayer* player, uint32_t brightness, uint32_t contrast, uint32_t saturation, uint32_t hue);
int PlayerGetVideoColor(CPlayer* player, uint32_t* brightness, uint32_t* contrast, uint32_t* saturation, uint32_t* hue);
uint32_t PlayerGetOverlayMode(const CPlayer* player);
uint32_t PlayerGetColorKey(const CPlayer* player);

// File ports: the registrations of the index's completion (0 on stream ports). The index
// callback runs as one of the port's own callbacks, so the port cannot be closed from it.
int PlayerSetIndexInfoCallBack(CPlayer* player, IndexInfoCallBack fn, uintptr_t user);
int PlayerSetMsgWnd(CPlayer* player, HWND wnd);

}  // namespace kq
