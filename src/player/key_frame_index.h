// The key-frame index of a recording: a background scan that reads the whole file once
// through a demultiplexer of its own and records where each key frame lies, and the
// announcement of its completion to the host.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "demux/demux.h"
#include "kqframe.h"
#include "kqplay.h"
#include "platform/file_view.h"
#include "platform/sync.h"

namespace kq {

class CPulse;

constexpr uint32_t kIndexCompleteMessage = KQ_INDEX_COMPLETE_MESSAGE;
constexpr uint32_t kIndexGrowEntries = 1024;  // the table starts with and grows by this
constexpr uint64_t kIndexViewSize = 1048576;  // one view per pulse
constexpr uint32_t kIndexNoPulseWaitMs = 5;   // pacing when the process has no pulse

// Makes the host's index call on behalf of whoever registered it (a player marks the thread
// as inside one of its callbacks, so the host cannot close the port under the call).
using IndexCallWrap = void (*)(void* context, IndexInfoCallBack fn, uint32_t key, uintptr_t user);

// The table and what the scan learnt, with the registrations completion is announced to.
// The scan is the only writer. Readers test Complete() first: once it is true nothing but
// the registrations changes any more.
class CKeyFrameIndex {
 public:
  CKeyFrameIndex() = default;
  CKeyFrameIndex(const CKeyFrameIndex&) = delete;
  CKeyFrameIndex& operator=(const CKeyFrameIndex&) = delete;

  bool Complete() const { return bIndexComplete.load(std::memory_order_acquire) != 0; }
  // Entries in the table; stored when the scan ends.
  uint32_t Count() const { return dwIndexCount.load(std::memory_order_acquire); }
  // The table in file order; read it only once Complete().
  const KeyFrameIndexEntry* Entries() const { return pIndex.get(); }
  // Copies of the first key frame and the last video frame met (their buffers not kept);
  // read them only once Complete().
  const _tagFRAME& FirstKeyFrame() const { return stFirstKeyFrame; }
  const _tagFRAME& LastFrame() const { return stLastFrame; }
  // The latest time stamp among the video frames of the last group (from its key frame on);
  // read it only once Complete(). A stream with B-frames stores its last pictures out of
  // time order, so its last frame need not be its latest; otherwise they are the same.
  uint32_t LatestTimeStamp() const { return dwLatestTimeStamp; }
  // The first key frame's number and time stamp as soon as the scan has met it, 0 before.
  uint32_t FirstFrameNo() const { return dwFirstFrameNo.load(std::memory_order_acquire); }
  uint32_t FirstTimeStamp() const { return dwFirstTimeStamp.load(std::memory_order_acquire); }

  // The window that receives kIndexCompleteMessage (wParam 1, lParam key); posted at once
  // when the index is already complete and the window is not null.
  void SetMsgWnd(HWND wnd, uint32_t key);
  // The host's index callback; called at once, on the caller's thread, when the index is
  // already complete and fn is not null. `wrap` (may be null) makes the calls.
  void SetInfoCallBack(IndexInfoCallBack fn, uintptr_t user, uint32_t key, IndexCallWrap wrap, void* context);

  // The scan's side. Reset drops the table and everything learnt (no scan may run).
  void Reset();
  // A cleared table of kIndexGrowEntries entries; false without memory.
  bool BeginTable();
  // Records a key frame; false (and no table any more) when the table cannot grow.
  bool AddKeyFrame(const _tagFRAME& frame);
  void NoteVideoFrame(const _tagFRAME& frame);
  // Stores the count and, for a scan that covered the file, completes the index and
  // announces it to what is registered at that moment, on the calling thread.
  void EndScan(bool complete);

 private:
  std::unique_ptr<KeyFrameIndexEntry[]> pIndex;
  uint32_t dwCapacity = 0;
  uint32_t dwCount = 0;  // the scan's running count
  std::atomic<uint32_t> dwIndexCount{0};
  std::atomic<uint32_t> bIndexComplete{0};
  _tagFRAME stFirstKeyFrame{};
  _tagFRAME stLastFrame{};
  uint32_t dwLatestTimeStamp = 0;
  std::atomic<uint32_t> dwFirstFrameNo{0};
  std::atomic<uint32_t> dwFirstTimeStamp{0};

  // Completion and the registrations are tested and changed under one lock, so each
  // registration is announced by exactly one side: the scan when it was there before the
  // index completed, the setter when it came after.
  std::mutex csAnnounce;
  HWND hMsgWnd = nullptr;
  uint32_t dwKey = 0;
  IndexInfoCallBack pfnIndexInfo = nullptr;
  uintptr_t dwIndexInfoUser = 0;
  IndexCallWrap pfnCallWrap = nullptr;
  void* pCallContext = nullptr;
};

// Result of one scan step.
enum class IndexStep {
  kMore,      // a view was indexed, more follow
  kRefused,   // the demultiplexer refused the view; offer it again on the next pulse
  kComplete,  // the last view was indexed
  kStopped    // the stop event, an unreadable view or a table that could not grow
};

// One scan of a file, a view at a time; the index thread paces the steps, tests may take
// them by hand.
class CIndexScan {
 public:
  CIndexScan(const plat::RecordingFile& file, uint64_t fileSize, uint32_t streamType, plat::Event& stop,
             CKeyFrameIndex& index);
  ~CIndexScan();
  CIndexScan(const CIndexScan&) = delete;
  CIndexScan& operator=(const CIndexScan&) = delete;

  // The demultiplexer and the table; false when either cannot be had (nothing to scan).
  bool Begin();
  // Pushes the next view (or the refused one again) and records its frames.
  IndexStep Step();
  // Releases the demultiplexer, then ends the index's scan (announcing a complete one).
  void Finish(bool complete);

  uint64_t Offset() const { return qwOffset; }

 private:
  bool Drain();

  const plat::RecordingFile& file_;
  const uint64_t qwFileSize;
  const uint32_t dwStreamType;
  plat::Event& hStopEvent;
  CKeyFrameIndex& index_;
  DemuxPtr pDemux;
  plat::FileView view_;
  bool bViewPending = false;
  uint64_t qwOffset = 0;
};

// The index thread's body: one step per pulse of `pulse` (every kIndexNoPulseWaitMs without
// one), every wait ending on `stop`. Returns 0 when nothing could be scanned, else 1.
uint32_t IndexThreadMain(CIndexScan& scan, CPulse* pulse, plat::Event& stop);

}  // namespace kq
