// Data sources of a player: a recorded file read in short views, or a live stream of which
// only the header passed to the open is kept. Both recognise their stream when opened and
// hand the stream header to the host on request.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "demux/stream_type.h"
#include "kqplay.h"
#include "platform/file_view.h"
#include "platform/sync.h"
#include "platform/thread.h"
#include "player/key_frame_index.h"
#include "player/pulse.h"

namespace kq {

// Host memory (kqplay.h): a text some streams carry ahead of the real stream, skipped
// before recognition when the data begins with it.
using HeaderPrefix = ::HeaderPrefix;

// Advances (data, length) past the prefix when the data begins with it.
void ApplyHeaderPrefix(const HeaderPrefix* prefix, const uint8_t** data, uint32_t* length);

class CInputX {
 public:
  CInputX() = default;
  virtual ~CInputX() = default;
  CInputX(const CInputX&) = delete;
  CInputX& operator=(const CInputX&) = delete;

  // Copies GetHeaderLength() bytes of the stream header; 0 for a null buffer.
  virtual int GetHeader(uint8_t* buffer) const;
  virtual uint32_t GetHeaderLength() const { return dwHeaderLen; }
  // The time stamp of the first key frame, from which a file's host-callback times count:
  // 0 for streams, and for a file until its index scan has met that frame.
  virtual uint32_t FirstKeyFrameTime() const { return 0; }

  uint32_t dwHeaderLen = 0;
  const uint8_t* pHeader = nullptr;  // the StreamInfo's copy
  std::unique_ptr<StreamInfo> pStreamInfo;

 protected:
  // Recognises the stream: 1 with the header fields filled, else 0 with no StreamInfo left.
  int Recognise(const uint8_t* data, uint32_t length, const HeaderPrefix* prefix);
  void Forget();
};

class CInputStream : public CInputX {
 public:
  int InputStreamOpen(const uint8_t* data, uint32_t length) { return InputStreamOpenPrefixed(data, length, nullptr); }
  int InputStreamOpenPrefixed(const uint8_t* data, uint32_t length, const HeaderPrefix* prefix);
};

constexpr uint32_t kInputReadSize = 524288;   // room the read thread gives
constexpr uint64_t kInputViewSize = 1048576;  // largest view, and what recognition sees
constexpr uint64_t kViewGranularity = 65536;  // views start at multiples of this

class CInputFile : public CInputX {
 public:
  CInputFile();
  ~CInputFile() override;

  int InputFileOpen(const wchar_t* path);
  // `path` is passed to the file system as it is.
  int InputFileOpenPrefixed(const char* path, const HeaderPrefix* prefix);
  // Copies up to kInputReadSize bytes from the read position into `buffer`: the bytes copied,
  // 0 at the end (or when the file no longer holds them), 0xFFFFFFFF while being destroyed.
  uint32_t InputFileRead(uint8_t* buffer);
  // 0, or -1 (nothing changed) for a position beyond the file size.
  int32_t InputFileSetPos(uint64_t position);
  int InputFileAtEnd() const;
  void InputFileClose();

  uint64_t FileSize() const { return qwFileSize; }
  uint64_t ReadPos() const;

  // Starts the background key-frame scan unless this source has an index thread already.
  // Opening a file starts it when g_bEnableIndexThread is set.
  void InputFileStartIndex();
  // The key-frame index and its registrations.
  CKeyFrameIndex& Index() { return index_; }
  const CKeyFrameIndex& Index() const { return index_; }
  uint32_t FirstKeyFrameTime() const override { return index_.FirstTimeStamp(); }

 private:
  int OpenPath(const std::string& path, const HeaderPrefix* prefix);
  // Ends a running scan (incomplete, announcing nothing) and waits for its thread.
  void StopIndex();

  std::unique_ptr<PulseHolder> pPulse;
  plat::RecordingFile file_;
  plat::FileView view_;
  uint64_t qwFileSize = 0;
  uint64_t qwReadPos = 0;
  mutable std::mutex csPos_;  // reads and seeks run on different threads
  plat::Event hStopEvent{true};
  CKeyFrameIndex index_;
  plat::Thread hIndexThread;
};

// The header protocol of a player's source: with *size 0 stores the header length and
// returns 1; else copies the header when *size and the buffer hold it.
int GetFileHead(const CInputX* input, uint8_t* buffer, uint32_t* size);

}  // namespace kq
