// The host's settings of a port as its exports change them: the callbacks with their user
// words, the play options, the stream open mode, the file-end message, the renderer
// holder's settings and the key-frame index's registrations. None of them (but the reset of
// the source buffer) waits for a lock that is held while a host callback runs or for the
// whole length of a seek or a Stop, so hosts may call them from any thread, their callbacks
// included.
#pragma once

#include <cstdint>

#include "kqplay.h"
#include "platform/window/window.h"

namespace kq {

class CPlayer;

// Each callback is replaced together with its user words.
void PlayerSetDisplayCallBack(CPlayer* player, DisplayCallBack fn);
// The dispatcher's alone (no export sets it).
void PlayerSetDisplayCallBack2(CPlayer* player, DisplayCallBack2 fn);
void PlayerSetParseCallBack(CPlayer* player, ParseCallBack fn, uintptr_t user, uintptr_t user2);
void PlayerSetParseCallBackEx(CPlayer* player, ParseCallBackEx fn, uintptr_t user);
// The low-water mark becomes 5 whatever the host asked for.
constexpr uint32_t kSourceBufferThreshold = 5;
void PlayerSetSourceBufferCB(CPlayer* player, SourceBufferCallBack fn, uintptr_t user, uintptr_t user2);
// The decode callback in `format`: 1537 (or 1) YV12, anything else YUY2. The first form
// clears the user words. A null callback switches picture and sound decode callbacks off.
void PlayerSetDecCallBack(CPlayer* player, DecCallBack fn, uint32_t format);
void PlayerSetDecCallBackEx(CPlayer* player, DecCallBack fn, uintptr_t user, uintptr_t user2, uint32_t format);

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
// The region (0 to 3) of the display that shows `source` of the picture (null: all of it)
// in `wnd` (enable 1), or no more (any other enable). 0 with nothing changed before the
// first picture is on screen, for an empty source or one reaching past the picture, a
// region of 4 or more, a window that is not one, and before the first Play.
int PlayerSetDisplayRegion(CPlayer* player, const plat::RECT* source, uint32_t region, HWND wnd, uint32_t enable);

// The size of the picture on screen: 1 with the width and the height written through the
// pointers that are not null; 0, nothing written, before the first picture.
int PlayerGetPictureSize(const CPlayer* player, uint32_t* width, uint32_t* height);
// Discards the frames queued in the demultiplexer: 1, or 0 before Play and after Stop. It
// takes the stream's lock, as the live input does, so it waits while a frame callback of
// the port runs on another thread.
int PlayerResetSourceBuffer(CPlayer* player);
// Values that the decoder holder keeps for the host; nothing else reads them. The decode
// mode becomes 1 whenever a decoder is opened.
void PlayerSetPicQuality(CPlayer* player, uint32_t quality);
uint32_t PlayerGetPicQuality(CPlayer* player);
void PlayerSetDecodeMode(CPlayer* player, uint32_t mode);
uint32_t PlayerGetDecodeMode(CPlayer* player);

// File ports: the registrations of the index's completion (0 on stream ports). The index
// callback runs as one of the port's own callbacks, so the port cannot be closed from it.
int PlayerSetIndexInfoCallBack(CPlayer* player, IndexInfoCallBack fn, uintptr_t user);
int PlayerSetMsgWnd(CPlayer* player, HWND wnd);

}  // namespace kq
