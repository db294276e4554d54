// The per-port player: it owns its source, demultiplexer, decoder and renderer holders,
// audio codec, picture queues and threads, and holds the port's host settings and callbacks;
// its construction, the opening of a port on a file or a live stream, and the closing of a
// port. Its fields are grouped by the lock or thread that guards them.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>

#include "audio/audio_codec.h"
#include "demux/demux.h"
#include "demux/stream_type.h"
#include "kqplay.h"
#include "platform/sync.h"
#include "platform/thread.h"
#include "player/bitrate_stats.h"
#include "player/control_lock.h"
#include "player/decode_one.h"
#include "player/decoded_picture.h"
#include "player/pulse.h"

namespace kq {

class CVideoDecoder;
class CVideoRender;
class CInputX;
class CInputFile;
class CInputStream;
using HeaderPrefix = ::HeaderPrefix;

// The host's callbacks with their words. Setters replace one callback and its words
// together under the player's callback lock; the threads that call back take a copy, so
// a function is never called with another callback's user word.
struct PlayerCallbacks {
  DisplayCallBack pfnDisplay = nullptr;
  DisplayCallBack2 pfnDisplay2 = nullptr;
  DecCallBack pfnDec = nullptr;
  uint32_t dwDecCbFormat = 0;  // KQ_DATATYPE_YUY2 or KQ_DATATYPE_YV12
  uintptr_t dwDecUser = 0;
  uintptr_t dwDecUser2 = 0;  // kept, passed to no call
  ParseCallBack pfnParse = nullptr;
  uintptr_t dwParseUser = 0;
  uintptr_t dwParseUser2 = 0;  // kept, passed to no call
  ParseCallBackEx pfnParseEx = nullptr;
  uintptr_t dwParseExUser = 0;
  SourceBufferCallBack pfnSourceBuffer = nullptr;
  uintptr_t dwSrcBufUser = 0;
  uintptr_t dwSrcBufUser2 = 0;
  uint32_t dwSrcBufThreshold = 0;  // 5 once a source-buffer callback is set
};

class CPlayer {
 public:
  CPlayer();
  ~CPlayer();
  CPlayer(const CPlayer&) = delete;
  CPlayer& operator=(const CPlayer&) = delete;

  // Makes `picture` the picture on screen. The caller holds csPictures.
  void SetCurPicture(const DecodedPicture& picture) {
    stCurPicture = picture;
    dwCurFrameNo = picture.dwFrameNo;
    dwCurTimeStamp = picture.dwTimeStamp;
    qwCurPictureSize = uint64_t{picture.dwHeight} << 32 | picture.dwWidth;
  }

  // A copy of the callbacks as they stand.
  PlayerCallbacks Callbacks() const {
    std::lock_guard l(csCallbacks);
    return callbacks_;
  }
  // Changes the callbacks under their lock: fn(PlayerCallbacks&).
  template <class F>
  void UpdateCallbacks(F&& fn) {
    std::lock_guard l(csCallbacks);
    fn(callbacks_);
  }

  // ---- Parts that live as long as the player. Hosts reach them from any thread without a
  // lock of the player: each guards what it holds itself.
  std::unique_ptr<PulseHolder> pPulse;  // null when the process's pulse cannot run
  // The decoder holder of the play threads and of the seeks; closed by Stop.
  const std::unique_ptr<CVideoDecoder> pVideoDecoder;
  // The renderer holder; Stop closes its display manager only.
  const std::unique_ptr<CVideoRender> pVideoRender;

  // ---- Set by an open, the same until the close (read by every thread without a lock).
  std::unique_ptr<CInputFile> pInputFile;      // the source of a file port
  std::unique_ptr<CInputStream> pInputStream;  // the source of a stream port
  CInputX* pInput = nullptr;                   // the one of the two that is open
  std::unique_ptr<plat::Event> hPulseEvent;    // registered with the pulse
  std::atomic<uint32_t> dwStreamType{kStreamChunksIpca};
  std::atomic<uint32_t> dwStreamOpenMode{0};  // 0 file port; 1 or 2 stream port (the host may switch)
  std::atomic<uint32_t> dwKey{0};             // caller key, first argument of every host callback

  // ---- Guarded by csDemux: the demultiplexer and every call into it. The frame statistics
  // are written under it and read without it (each field atomic).
  std::recursive_mutex csDemux;
  DemuxPtr pDemux;
  BitRateStats stBitRate;

  // ---- Guarded by csAudio (taken inside csDemux, never held across a host callback): the
  // audio codec, and its id, which reads need no lock for.
  std::recursive_mutex csAudio;
  AudioCodecPtr pAudioCodec;
  std::atomic<uint32_t> dwAudioType{KQ_FRAME_AUDIO_ALAW};

  // ---- Guarded by csPictures (held while the host's picture callbacks run): both picture
  // lists, the picture on screen, the fast-play count and the decode callback's YV12 buffer.
  std::recursive_mutex csPictures;
  std::deque<DecodedPicture*> lstPictures;  // decoding order
  std::deque<DecodedPicture*> lstReversePictures;
  DecodedPicture stCurPicture{};
  // The frame number and time stamp of the picture on screen for the position queries,
  // which never wait for csPictures.
  std::atomic<uint32_t> dwCurFrameNo{0};
  std::atomic<uint32_t> dwCurTimeStamp{0};
  // Its width (low word) and height (high word), one unit for the size query.
  std::atomic<uint64_t> qwCurPictureSize{0};
  std::atomic<uint32_t> dwFastSkipCount{0};
  std::unique_ptr<uint8_t[]> pYv12Buf;  // only grows
  uint64_t dwYv12BufSize = 0;

  // ---- KQ_PLAY_DecodeOneFrame's demultiplexer, audio codec and decoder holder, apart from
  // the play threads' (player/decode_one.h); guarded by a lock of their own.
  OneFrameParts stOneFrame;

  // ---- Guarded by csControl: the play threads and the operations that start and stop them
  // (Play, Stop, seeks and steps, through ControlCall), so hosts may call those from any
  // thread. Never taken by a play thread. Handed over in the order asked for.
  CControlLock csControl;
  // Stops and closes asked for and not yet done: a seek or step under way ends its range at
  // its next pulse, and the control calls that get the lock meanwhile are refused.
  std::atomic<uint32_t> dwStopsPending{0};
  // Null when there is none; a thread that ended by itself keeps its handle until it is stopped.
  std::unique_ptr<plat::Thread> hReadThread;
  std::unique_ptr<plat::Thread> hDecodeThread;
  std::unique_ptr<plat::Thread> hReverseThread;
  HWND hPlayWnd = nullptr;
  // Stop events, each of one thread (the range decoder of a seek ends on the decode and
  // reverse-play ones).
  plat::Event hDecodeStopEvent{true};
  plat::Event hReadStopEvent{true};
  plat::Event hReverseStopEvent{true};

  // ---- Play state and host settings: written by the host's thread (and the play threads
  // where said), read afresh on every pass of the play threads.
  std::atomic<uint32_t> bPlaying{0};
  std::atomic<uint32_t> bPaused{0};
  // Seeks and steps decoding a range right now: the read thread reads for them even while
  // the port is paused (a Pause from another thread during a seek), or the range would
  // wait for ever for frames, holding the control lock.
  std::atomic<uint32_t> dwRangeDecodes{0};
  std::atomic<uint32_t> bForwardSuspended{0};  // the decode thread idles unless a step is pending
  std::atomic<uint32_t> bStepForward{0};       // one forward step waits to be shown
  std::atomic<uint32_t> bReversePlaying{0};
  std::atomic<uint32_t> bReversePaused{0};
  std::atomic<uint32_t> bStepBack{0};
  // The speed factor and the sound permission: read by the threads without a lock,
  // changed together only by ChangeSpeed (player/play_speed.h) under csSpeed, which guards
  // nothing else.
  std::mutex csSpeed;
  // Sound allowed: sound frames are decoded and played only while it is set. Play, OpenSound
  // and a return to factor 1 set it; another factor, a step, reverse play and CloseSound
  // clear it.
  std::atomic<uint32_t> bNormalSpeed{0};
  std::atomic<float> fSpeedFactor{1.0f};
  std::atomic<uint32_t> bSoundOn{0};
  std::atomic<uint32_t> bDisplayVideo{1};
  std::atomic<uint32_t> bDecodeAudio{1};
  std::atomic<uint32_t> bParseOnly{0};
  std::atomic<uint32_t> bDecCbEnabled{0};
  std::atomic<HWND> hFileEndWnd{nullptr};
  std::atomic<uint32_t> dwFileEndMsg{0};
  // Set by the read thread as it ends (the file read through, unreadable, or a stop);
  // cleared whenever a read thread starts.
  std::atomic<uint32_t> bReadAtEnd{0};
  // Counted by the decoding thread: on stream ports, the pictures decoded since Play.
  std::atomic<uint32_t> dwDecodedFrames{0};
  // The decode thread's adaptive extra display delay, ms.
  std::atomic<uint32_t> dwExtraDelay{0};

 private:
  mutable std::mutex csCallbacks;
  PlayerCallbacks callbacks_;
};

// The opens: 1 when the port may be given the player, 0 with the source released.
int OpenPlayerFile(CPlayer* player, const wchar_t* path);
int OpenPlayerFilePrefixed(CPlayer* player, const char* path, const HeaderPrefix* prefix);
int OpenPlayerStream(CPlayer* player, const uint8_t* header, uint32_t length);
int OpenPlayerStreamPrefixed(CPlayer* player, const uint8_t* header, uint32_t length, const HeaderPrefix* prefix);

// The closes: 0 for the other kind of port (nothing done) and from inside one of the
// player's own callbacks, 1 after releasing the port's source, codec, holders, pulse event
// and pictures.
int ClosePlayerFile(CPlayer* player);
int ClosePlayerStream(CPlayer* player);
// Whether the file close (fileClose) or the stream close would close this player now.
bool PlayerClosable(const CPlayer* player, bool fileClose);

// The stream header of the player's current source (KQ_PLAY_GetFileHead).
int PlayerGetFileHead(CPlayer* player, uint8_t* buffer, uint32_t* size);

}  // namespace kq
