/*
 * Scans a recording view by view, fills the key-frame table and announces its completion.
 * IndexThreadMain drives a CIndexScan through Begin, one Step per pulse and Finish; Step pushes a
 * view into the demultiplexer and Drain hands the resulting frames to the CKeyFrameIndex. The
 * table and the frame copies are written without a lock and become readable through the release
 * store of bIndexComplete in EndScan. csAnnounce guards the registrations, and messages and host
 * calls are made after it is released.
 */
#include "player/key_frame_index.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "demux/demux.h"
#include "platform/debug_output.h"
#include "platform/window/window.h"
#include "player/pulse.h"

namespace kq {

namespace {

// The frame's fields without its buffers: the copy outlives the frame.
_tagFRAME FieldsOf(const _tagFRAME& frame) {
  _tagFRAME copy = frame;
  copy.pOsdRecords = nullptr;
  copy.pBuffer = nullptr;
  copy.pPayload = nullptr;
  return copy;
}

void CallIndexInfo(IndexCallWrap wrap, void* context, IndexInfoCallBack fn, uint32_t key, uintptr_t user) {
  if (wrap) {
    wrap(context, fn, key, user);
  } else {
    fn(key, user);
  }
}

}  // namespace

void CKeyFrameIndex::SetMsgWnd(HWND wnd, uint32_t key) {
  bool complete;
  {
    std::lock_guard lk(csAnnounce);
    hMsgWnd = wnd;
    dwKey = key;
    complete = Complete();
  }
  if (complete && wnd) plat::PostMessage(wnd, kIndexCompleteMessage, 1, static_cast<intptr_t>(key));
}

void CKeyFrameIndex::SetInfoCallBack(IndexInfoCallBack fn, uintptr_t user, uint32_t key, IndexCallWrap wrap,
                                     void* context) {
  bool complete;
  {
    std::lock_guard lk(csAnnounce);
    pfnIndexInfo = fn;
    dwIndexInfoUser = user;
    dwKey = key;
    pfnCallWrap = wrap;
    pCallContext = context;
    complete = Complete();
  }
  // Made after the lock is released, from the arguments and not the members: a host that registers
  // again from inside its callback would otherwise block on csAnnounce, which is not recursive.
  if (complete && fn) CallIndexInfo(wrap, context, fn, key, user);
}

// The window and callback registrations survive a reset, so the next scan that completes is
// announced to them.
void CKeyFrameIndex::Reset() {
  std::lock_guard lk(csAnnounce);
  pIndex.reset();
  dwCapacity = 0;
  dwCount = 0;
  dwIndexCount.store(0, std::memory_order_release);
  bIndexComplete.store(0, std::memory_order_release);
  stFirstKeyFrame = {};
  stLastFrame = {};
  dwLatestTimeStamp = 0;
  dwFirstFrameNo.store(0, std::memory_order_release);
  dwFirstTimeStamp.store(0, std::memory_order_release);
}

bool CKeyFrameIndex::BeginTable() {
  bIndexComplete.store(0, std::memory_order_release);
  // A table left by an earlier scan is reused. It may have grown but has at least
  // kIndexGrowEntries entries, so clearing and claiming that many stays inside it.
  if (!pIndex) {
    pIndex.reset(new (std::nothrow) KeyFrameIndexEntry[kIndexGrowEntries]);
    if (!pIndex) return false;
  }
  std::memset(pIndex.get(), 0, kIndexGrowEntries * sizeof(KeyFrameIndexEntry));
  dwCapacity = kIndexGrowEntries;
  dwCount = 0;
  return true;
}

bool CKeyFrameIndex::AddKeyFrame(const _tagFRAME& frame) {
  if (!pIndex) return false;
  if (dwCount == 0) {
    stFirstKeyFrame = FieldsOf(frame);
    dwFirstFrameNo.store(frame.dwFrameNo, std::memory_order_release);
    dwFirstTimeStamp.store(frame.dwTimeStamp, std::memory_order_release);
  }
  pIndex[dwCount] = {frame.qwStreamPos, frame.dwFrameNo, frame.dwTimeStamp};
  ++dwCount;
  // The table grows as soon as it is full, not when the next frame arrives, so the write above has
  // a free slot whenever a table exists: the 1024th entry already brings the capacity to 2048.
  if (dwCount < dwCapacity) return true;
  // The capacity is a u32 count of 16-byte entries: it cannot pass 2^32 entries, and a
  // recording with that many key frames would be far beyond any file this reads.
  if (dwCapacity > UINT32_MAX - kIndexGrowEntries) {
    pIndex.reset();
    return false;
  }
  const uint32_t grown = dwCapacity + kIndexGrowEntries;
  std::unique_ptr<KeyFrameIndexEntry[]> table(new (std::nothrow) KeyFrameIndexEntry[grown]);
  // Dropping the table makes later calls fail at the first test. The false travels through Drain
  // to Step, which ends the scan as kStopped, so the index does not complete.
  if (!table) {
    pIndex.reset();
    return false;
  }
  std::copy_n(pIndex.get(), dwCount, table.get());
  pIndex = std::move(table);
  dwCapacity = grown;
  return true;
}

// The very first frame counts as the latest whatever its type, since stLastFrame still has type 0.
// In a group with times 400, 520, 440 and 480 the latest time stays 520 while the last frame is
// the one at 480.
void CKeyFrameIndex::NoteVideoFrame(const _tagFRAME& frame) {
  // A key frame starts the group the latest time is taken from; the clock wraps at 2^32.
  if (frame.wFrameType == KQ_FRAME_KEY || !stLastFrame.wFrameType ||
      static_cast<int32_t>(frame.dwTimeStamp - dwLatestTimeStamp) > 0)
    dwLatestTimeStamp = frame.dwTimeStamp;
  stLastFrame = FieldsOf(frame);
}

void CKeyFrameIndex::EndScan(bool complete) {
  HWND wnd;
  uint32_t key;
  IndexInfoCallBack fn;
  uintptr_t user;
  IndexCallWrap wrap;
  void* context;
  {
    std::lock_guard lk(csAnnounce);
    // The count is stored before the completion flag, so a reader that sees the flag also sees the
    // final count. A scan cut short publishes its count too, but the flag stays 0.
    dwIndexCount.store(dwCount, std::memory_order_release);
    if (!complete) return;
    bIndexComplete.store(1, std::memory_order_release);
    wnd = hMsgWnd;
    key = dwKey;
    fn = pfnIndexInfo;
    user = dwIndexInfoUser;
    wrap = pfnCallWrap;
    context = pCallContext;
  }
  if (wnd) plat::PostMessage(wnd, kIndexCompleteMessage, 1, static_cast<intptr_t>(key));
  if (fn) CallIndexInfo(wrap, context, fn, key, user);
}

CIndexScan::CIndexScan(const plat::RecordingFile& file, uint64_t fileSize, uint32_t streamType, plat::Event& stop,
                       CKeyFrameIndex& index)
    : file_(file), qwFileSize(fileSize), dwStreamType(streamType), hStopEvent(stop), index_(index) {}

CIndexScan::~CIndexScan() = default;

bool CIndexScan::Begin() {
  pDemux.reset(Demux_create(dwStreamType));
  // Without a demultiplexer every view would be refused for as long as the source lives.
  if (!pDemux) return false;
  if (!index_.BeginTable()) {
    pDemux.reset();
    return false;
  }
  qwOffset = 0;
  bViewPending = false;
  return true;
}

IndexStep CIndexScan::Step() {
  if (hStopEvent.IsSet() || qwOffset >= qwFileSize) return IndexStep::kStopped;
  // A refused view stays mapped and qwOffset stays where it is, so the next step offers the same
  // bytes again. Moving on before the push is accepted would leave a hole in the stream.
  if (!bViewPending) {
    // A file of 2.5 MiB takes three views of 1, 1 and 0.5 MiB; the third brings the offset to the
    // file size and makes `last` true below.
    const uint64_t length = std::min(qwFileSize - qwOffset, kIndexViewSize);
    if (!view_.Map(file_, qwOffset, static_cast<size_t>(length))) return IndexStep::kStopped;
    bViewPending = true;
  }
  if (Demux_push(pDemux.get(), view_.Data(), static_cast<uint32_t>(view_.Size())) == 0) return IndexStep::kRefused;
  bViewPending = false;
  qwOffset += view_.Size();
  view_.Unmap();
  const bool last = qwOffset >= qwFileSize;
  // The parsers hold a chunk back until the magic behind it arrives: the file's last
  // chunk has none, and only the end-of-data step releases it.
  if (last) Demux_end(pDemux.get());
  if (!Drain()) return IndexStep::kStopped;
  return last ? IndexStep::kComplete : IndexStep::kMore;
}

bool CIndexScan::Drain() {
  for (;;) {
    if (hStopEvent.IsSet()) return false;
    _tagFRAME* frame = Demux_get(pDemux.get());
    if (!frame) return true;
    bool recorded = true;
    // The table takes frames whose type equals KQ_FRAME_KEY, while the note below takes each type
    // that shares a bit with it, key frames included.
    if (frame->wFrameType == KQ_FRAME_KEY) recorded = index_.AddKeyFrame(*frame);
    if (frame->wFrameType & KQ_FRAME_KEY) index_.NoteVideoFrame(*frame);
    if (Demux_release(pDemux.get(), frame) <= 0) {
      plat::OutputDebugStringA("Demux_push return false! Maybe something error in demux module!\n");
    }
    // Tested after the release, so the frame goes back to the demultiplexer even when the table
    // could not take it.
    if (!recorded) return false;
  }
}

void CIndexScan::Finish(bool complete) {
  // The demultiplexer and the view go first, so neither is held while EndScan runs the host's
  // callback on this thread.
  pDemux.reset();
  view_ = plat::FileView();
  index_.EndScan(complete);
}

uint32_t IndexThreadMain(CIndexScan& scan, CPulse* pulse, plat::Event& stop) {
  if (!scan.Begin()) return 0;
  plat::Event pulseEvent(true);
  if (pulse) pulse->AddEvent(&pulseEvent);
  IndexStep step = IndexStep::kMore;
  while (step == IndexStep::kMore || step == IndexStep::kRefused) {
    if (stop.IsSet()) break;
    if (pulse) {
      plat::WaitAny({&pulseEvent, &stop}, plat::kInfinite);
      // Reset before the step: a pulse that arrives while the step runs leaves the event set and
      // starts the next step at once. Resetting afterwards would lose it.
      pulseEvent.Reset();
    } else {
      stop.Wait(kIndexNoPulseWaitMs);
    }
    if (stop.IsSet()) break;
    step = scan.Step();
  }
  // The event lives on this stack, so the pulse must let go of it before the function returns.
  if (pulse) pulse->RemoveEvent(&pulseEvent);
  // A stop seen in the loop leaves the step at kMore or kRefused, which ends the scan as
  // incomplete.
  scan.Finish(step == IndexStep::kComplete);
  return 1;
}

}  // namespace kq
