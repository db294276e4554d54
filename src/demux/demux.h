// The demultiplexer base: a fixed input buffer filled by copying, a parse loop that turns
// chunks or packets into frames, and the queue the player takes them from. Callers hold
// their own demultiplexer lock around every call (the frame queue has a lock of its own).
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>

#include "demux/frame.h"
#include "kqframe.h"

namespace kq {

// Class tags: four characters, the first in the most significant byte.
constexpr uint32_t kTagST15 = 0x53543135;
constexpr uint32_t kTagST18 = 0x53543138;
constexpr uint32_t kTagSTNW = 0x53544E57;
constexpr uint32_t kTagST83 = 0x53543833;
constexpr uint32_t kTagST5K = 0x5354354B;
constexpr uint32_t kTagSTEX = 0x53544558;
bool IsDemuxClassTag(uint32_t tag);

// Frames queued beyond this make InputData refuse new bytes until the queue drains.
constexpr uint32_t kMaxQueuedFrames = 150;
constexpr uint32_t kOsdSlots = 16;

// Parser results per chunk: bytes taken (> 0), kParseWait or kParseInvalid.
constexpr int32_t kParseWait = -1;
constexpr int32_t kParseInvalid = 4;

class CDemux {
 public:
  CDemux(uint32_t classTag, uint32_t inputCapacity);
  virtual ~CDemux();
  CDemux(const CDemux&) = delete;
  CDemux& operator=(const CDemux&) = delete;

  // Takes all `length` bytes (parsing whenever the buffer fills and once at the end), or
  // none when more than kMaxQueuedFrames frames are queued (result 0).
  virtual int InputData(const uint8_t* data, uint32_t length);
  // The oldest queued frame, now owned by the caller until ReleaseFrame; null when none.
  virtual _tagFRAME* GetFrame();
  // Drops every queued frame and the bytes held; the parse position keeps counting.
  virtual int Reset();
  virtual uint32_t GetFrameCount() const { return dwFrameCount_.load(std::memory_order_relaxed); }
  virtual int ParseAudioHeader(void* out, const uint8_t* chunk) { return 0; }
  virtual void Parse() = 0;
  virtual int32_t ParseAudioChunk(uint32_t offset) = 0;
  virtual int32_t ParseVideoChunk(uint32_t offset) = 0;
  virtual int SetParams(uint32_t audioType, uint32_t height, uint32_t width, uint32_t frameRateFlag,
                        uint32_t headerLen) {
    return 0;
  }
  virtual int SetReadIndex(int32_t index) { return 0; }
  // Gives back a frame handed out by GetFrame (of any demultiplexer); 0 for anything else,
  // including a frame already given back.
  virtual int ReleaseFrame(_tagFRAME* frame);
  // End of the data: parses the held bytes once more, accepting a final chunk that ends
  // exactly at the end of the data instead of waiting for the magic behind it.
  virtual int EndOfData();

  uint32_t dwClassTag;

 protected:
  // The loop shared by the chunk formats: "00dc" and "00db" chunks with the class's minimum
  // bytes before a parser is asked.
  void ParseChunks(uint32_t minVideoBytes, uint32_t minAudioBytes);
  // Appends a finished frame to the queue.
  void QueueFrame(CKQFrame* frame);
  // Makes and queues the frame of a chunk or packet that takes `taken` bytes: fill(CKQFrame&)
  // sets its fields and buffers; its stream position is the parse position. Returns `taken`.
  // When no memory for the frame object can be had, the chunk is consumed without a frame:
  // one rule for every parser, so that no parse stalls on memory. The parsers keep their own
  // state (latched text records, the time line) outside fill, so it follows the stream as if
  // the frame had been made.
  template <class Fill>
  int32_t EmitFrame(int32_t taken, Fill&& fill) {
    if (CKQFrame* frame = CKQFrame::Create()) {
      frame->qwStreamPos = qwParsePos;
      fill(*frame);
      QueueFrame(frame);
    }
    return taken;
  }
  // Moves the parse position past `bytes` bytes.
  void Advance(uint32_t bytes) {
    qwParsePos += bytes;
    dwFill -= bytes;
  }
  bool AtEndOfData() const { return bEndOfData_; }

  uint32_t dwValidBytes = 0;
  // The held bytes, at most dwCapacity. The storage grows with them (HoldUpTo), so a
  // demultiplexer fed small pieces never takes the whole capacity, and creating one
  // touches no memory.
  std::unique_ptr<uint8_t[]> pInput;
  const uint32_t dwCapacity;
  uint32_t dwFill = 0;
  uint32_t dwAudioParam = 0;
  uint32_t dwWidthParam = 0;
  uint32_t dwHeightParam = 0;
  uint32_t dwFrameRateParam = 0;
  uint16_t wOsdLatched = 0;
  uint64_t qwParsePos = 0;
  std::unique_ptr<OsdRecord[]> arrOsdSlots;

 private:
  void RunParse();
  void DeleteQueued();
  // Makes room for min(bytes, dwCapacity) held bytes, keeping those held; false when the
  // memory cannot be had.
  bool HoldUpTo(uint64_t bytes);

  static constexpr uint32_t kFirstStorage = 64 * 1024;
  uint32_t dwStorage_ = 0;  // bytes pInput holds room for

  std::deque<CKQFrame*> lstFrames;
  std::mutex pcsFrames;
  std::atomic<uint32_t> dwFrameCount_{0};
  bool bEndOfData_ = false;
};

// Magic words of the chunk formats as they stand in the data.
bool IsVideoMagic(const uint8_t* p);
bool IsAudioMagic(const uint8_t* p);
inline bool IsChunkMagic(const uint8_t* p) { return IsVideoMagic(p) || IsAudioMagic(p); }

// Factory and handle functions. A handle is valid while it is registered as a live object
// and carries one of the class tags; Demux_release and Demux_count answer kDemuxBadHandle
// for one that is not.
constexpr int kDemuxBadHandle = -2;
CDemux* Demux_create(uint32_t streamType);
int Demux_destroy(CDemux* handle);
int Demux_push(CDemux* handle, const uint8_t* data, uint32_t length);
_tagFRAME* Demux_get(CDemux* handle);
int Demux_release(CDemux* handle, _tagFRAME* frame);
int Demux_reset(CDemux* handle);
int Demux_count(CDemux* handle);
// The end-of-data step for a file's last bytes (read thread, index thread): 1, or 0 for a
// bad handle.
int Demux_end(CDemux* handle);

// Owns a demultiplexer made by Demux_create, and destroys it through Demux_destroy.
struct DemuxDestroy {
  void operator()(CDemux* handle) const { Demux_destroy(handle); }
};
using DemuxPtr = std::unique_ptr<CDemux, DemuxDestroy>;

}  // namespace kq
