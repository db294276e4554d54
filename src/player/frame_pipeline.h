// The middle of the player's decode path: frames taken from the demultiplexer and shown to
// the parse callbacks, sound decoded and handed to the decode callback on the spot, video
// fed to the decoder holder and its pictures finished into pooled pictures (which the
// decode step puts in the queue or the reverse list), pictures handed to the host's
// display and decode callbacks, and the picture queue.
#pragma once

#include <atomic>
#include <cstdint>

#include "audio/audio_codec.h"
#include "kqframe.h"
#include "kqplay.h"
#include "player/decoded_picture.h"

namespace kq {

class CDemux;
class CPlayer;

// The local buffer one audio frame is decoded into.
constexpr uint32_t kAudioBlockCapacity = 10240;

// Takes the next frame, running the source-buffer and parse callbacks. 1 with a video frame
// in *out, which the caller now holds and gives back through Demux_release; 0 otherwise
// (sound frames are decoded, delivered and given back here, frames of no type given back).
// The caller holds the player's csDemux.
int FetchNextFrame(CDemux* demux, CPlayer* player, _tagFRAME** out);

// Feeds a video frame to the player's decoder holder: the pictures it completes (for a
// stream that reorders, often an earlier frame's) wait there for TakeDecodedPicture. The
// holder's result (> 0 taken), or 0 for a frame that is not video or a player without a
// holder. The caller keeps the frame.
int32_t DecodeVideoFrame(_tagFRAME* frame, CPlayer* player);
// The first picture waiting in the player's decoder holder, finished into a new pooled
// picture that carries its own frame's record and `duration` ms; null when none waits, or
// when it cannot be had (no block, no buffer, a picture the holder refuses: it is dropped).
// The caller owns the picture.
DecodedPicture* TakeDecodedPicture(CPlayer* player, uint32_t duration);

inline bool IsVideoFrame(uint16_t frameType) { return (frameType & KQ_FRAME_KEY) != 0; }

// Decodes a sound frame's payload into `out`, which holds *size bytes: true with *size the
// PCM bytes written, at most 8 per payload byte; false for a frame without payload, a failed
// decode or an output that breaks those bounds.
bool DecodeAudioPayload(CAudioCodec* codec, const _tagFRAME& frame, uint8_t* out, uint32_t* size);

// Replaces `codec` when a sound frame names another codec than `audioType` (which takes the
// new id): the old one goes first, so that its device is closed before the new one opens
// its own, and the new one plays when `play`. Without a codec nothing is created (the port
// plays without sound until one is created again). The caller holds the codec's lock.
void FollowAudioCodec(AudioCodecPtr& codec, std::atomic<uint32_t>& audioType, uint16_t codecId, bool play);

// The display, second display and decode callbacks for a picture leaving the queue.
// The caller holds csPictures.
void DeliverPicture(CPlayer* player, const DecodedPicture* picture);
// The decode callback for a decoded sound block, while the host has it switched on.
void DeliverAudio(CPlayer* player, const DecodedPicture* block);

// 1 with *out filled from a frame's date words, 0 without writing for a null argument.
int MakeFrameTime(const uint16_t stTime[8], FrameTime* out);

// The picture-buffer bytes of a frame as announced: width x height x 2, twice that for the
// field sizes (704 and 720 wide at 288 and 240 lines come out line-doubled) and for
// 352 x 576 and 352 x 480.
uint64_t PictureBufferSize(uint32_t width, uint32_t height);

// The queue and the reverse-play list; each function takes csPictures.
uint32_t GetPictureCount(CPlayer* player);
// Copies the front picture into stCurPicture and returns it; null for an empty queue.
DecodedPicture* PeekFrontPicture(CPlayer* player);
// Removes and releases the front picture: 1, or 0 for an empty queue.
int DropFrontPicture(CPlayer* player);
// Releases every picture of the queue, or of the reverse-play list.
void ClearPictureList(CPlayer* player);
void ClearReversePictureList(CPlayer* player);

}  // namespace kq
