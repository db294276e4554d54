// The per-port player: its source, demultiplexer, decoder and renderer holders, audio
// codec, picture queue, host settings and callbacks; its construction, the opening of a
// port on a file or a live stream, and the closing of a port.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>

#include "kqplay.h"
#include "platform/sync.h"
#include "platform/thread.h"
#include "player/bitrate_stats.h"
#include "player/decoded_picture.h"
#include "player/pulse.h"

namespace kq {

class CDemux;
class CVideoDecoder;
class CVideoRender;
class CInputX;
class CInputFile;
class CInputStream;
class CAudioCodec;
struct HeaderPrefix;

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

  std::unique_ptr<PulseHolder> pPulse;
  CVideoDecoder* pVideoDecoder = nullptr;
  // From the open (or the first Play) to the close: Stop only closes its display, so hosts
  // may use it from any thread while a seek or a Stop runs.
  std::atomic<CVideoRender*> pVideoRender{nullptr};
  CInputFile* pInputFile = nullptr;
  CInputStream* pInputStream = nullptr;
  HWND hPlayWnd = nullptr;
  std::atomic<float> fSpeedFactor{1.0f};
  std::atomic<uint32_t> bPlaying{0};
  plat::Event hDecodeStopEvent{true};
  plat::Event hReadStopEvent{true};
  std::unique_ptr<plat::Event> hPulseEvent;  // created by an open, registered with the pulse
  std::atomic<uint32_t> dwStreamOpenMode{0};  // 0 file port; 1 or 2 stream port
  CDemux* pDemux = nullptr;                   // guarded by csDemux
  CAudioCodec* pAudioCodec = nullptr;         // guarded by csAudio
  std::deque<DecodedPicture*> lstPictures;    // decoding order; guarded by csPictures
  std::deque<DecodedPicture*> lstReversePictures;
  std::recursive_mutex csPictures;
  std::atomic<uint32_t> dwDecodedFrames{0};  // stream ports: pictures decoded since Play
  DecodedPicture stCurPicture{};             // the picture on screen; guarded by csPictures
  // Its frame number and time stamp for the position queries, which never wait for
  // csPictures: it is held while the host's picture callbacks run.
  std::atomic<uint32_t> dwCurFrameNo{0};
  std::atomic<uint32_t> dwCurTimeStamp{0};
  std::atomic<uint32_t> bNormalSpeed{0};
  std::atomic<uint32_t> dwKey{0};  // caller key, first argument of every host callback
  std::atomic<uint32_t> bPaused{0};
  plat::Event hReverseStopEvent{true};
  std::atomic<uint32_t> bDisplayVideo{1};
  std::atomic<uint32_t> bDecodeAudio{1};
  BitRateStats stBitRate;  // written under csDemux, read without it
  std::atomic<uint32_t> bDecCbEnabled{0};
  std::atomic<uint32_t> bParseOnly{0};
  std::atomic<uint32_t> dwAudioType{0x1000};
  std::atomic<uint32_t> dwStreamType{6};
  std::atomic<uint32_t> dwExtraDelay{0};
  CInputX* pInput = nullptr;  // pInputFile or pInputStream
  std::atomic<uint32_t> bSoundOn{0};
  std::atomic<uint32_t> dwFastSkipCount{0};
  std::recursive_mutex csAudio;
  std::recursive_mutex csDemux;
  std::unique_ptr<uint8_t[]> pYv12Buf;  // the decode callback's YV12 picture; only grows
  uint64_t dwYv12BufSize = 0;

  // Play control. The flags are written by the host's thread and read afresh on every pass
  // of the play threads.
  std::atomic<uint32_t> bForwardSuspended{0};  // the decode thread idles unless a step is pending
  std::atomic<uint32_t> bStepForward{0};       // one forward step waits to be shown
  std::atomic<uint32_t> bReversePlaying{0};
  std::atomic<uint32_t> bReversePaused{0};
  std::atomic<uint32_t> bStepBack{0};
  // Set by the read thread as it ends (the file read through, unreadable, or a stop);
  // cleared whenever a read thread starts.
  std::atomic<uint32_t> bReadAtEnd{0};
  // The play threads; null when there is none (a thread that ended by itself keeps its
  // handle until it is stopped).
  std::unique_ptr<plat::Thread> hReadThread;
  std::unique_ptr<plat::Thread> hDecodeThread;
  std::unique_ptr<plat::Thread> hReverseThread;
  std::atomic<HWND> hFileEndWnd{nullptr};
  std::atomic<uint32_t> dwFileEndMsg{0};
  DrawDCFun pfnDrawDC = nullptr;  // the host's draw-DC callback as last registered
  uintptr_t dwDrawDCUser = 0;
  // Serialises the operations that start and stop the play threads (Play, Stop, seeks and
  // steps), so hosts may call them from any thread. Never taken by a play thread.
  std::recursive_mutex csControl;

 private:
  mutable std::mutex csCallbacks;
  PlayerCallbacks callbacks_;
};

// Marks the calling thread as inside a host callback of a player while it lives. A host
// that closes the port from inside one of its callbacks would pull the player away under
// the call that is still running: the close is refused instead.
class HostCallbackScope {
 public:
  explicit HostCallbackScope(const CPlayer* player);
  ~HostCallbackScope();
  HostCallbackScope(const HostCallbackScope&) = delete;
  HostCallbackScope& operator=(const HostCallbackScope&) = delete;
  // True when the calling thread is inside a callback of `player`, however deeply nested.
  static bool Inside(const CPlayer* player);

 private:
  const CPlayer* player_;
  const HostCallbackScope* outer_;
};

// Creates the decoder and renderer holders that are missing; one that cannot be created
// stays null.
void CreatePlayerParts(CPlayer* player);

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

void DestroyVideoDecoder(CVideoDecoder* decoder);
void DestroyVideoRender(CVideoRender* render);

}  // namespace kq
