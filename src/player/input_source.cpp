/*
 * Opening a source strips an optional text prefix from the first bytes, has the stream type
 * detected and keeps the stream header for the host. A file source then hands out the recording in
 * blocks through short-lived mapped views, while an optional index thread scans the same file
 * through views of its own. Closing joins that thread before the file and the index it works on
 * are torn down. Reading, seeking and closing share the read position under csPos_.
 */
#include "player/input_source.h"

#include <algorithm>
#include <cstring>

#include "platform/process_settings.h"

namespace kq {

// The length skipped is the larger of dwLen and the text's own length. With the text "ABC" and
// dwLen 8, the data must begin with A, B, C and a NUL, and 8 bytes are skipped; with dwLen 3 no
// NUL is needed and 3 are skipped.
void ApplyHeaderPrefix(const HeaderPrefix* prefix, const uint8_t** data, uint32_t* length) {
  if (!prefix || !*data) return;
  const size_t textLen = std::strlen(prefix->szText);
  const uint64_t n = std::max<uint64_t>(prefix->dwLen, textLen);
  // A prefix that would take up all the data is not skipped, which also keeps the comparison below
  // within length.
  if (n >= *length) return;
  // As a NUL-terminated comparison of at most n characters: the text's NUL must meet a NUL
  // in the data.
  for (uint64_t i = 0; i < n; ++i) {
    const uint8_t t = static_cast<uint8_t>(prefix->szText[i]);
    if ((*data)[i] != t) return;
    if (t == 0) break;
  }
  *data += n;
  *length -= static_cast<uint32_t>(n);
}

// Without a header this still returns 1 and leaves the buffer as it was.
int CInputX::GetHeader(uint8_t* buffer) const {
  if (!buffer) return 0;
  if (dwHeaderLen > 0 && pHeader) std::memcpy(buffer, pHeader, std::min(dwHeaderLen, kStreamHeaderLen));
  return 1;
}

int CInputX::Recognise(const uint8_t* data, uint32_t length, const HeaderPrefix* prefix) {
  if (!pStreamInfo) pStreamInfo = std::make_unique<StreamInfo>();
  ApplyHeaderPrefix(prefix, &data, &length);
  if (!DetectStreamType(data, length, pStreamInfo.get())) {
    Forget();
    return 0;
  }
  dwHeaderLen = pStreamInfo->dwHeaderLen;
  // Borrowed from pStreamInfo, so it is valid only until Forget or the next recognition.
  pHeader = pStreamInfo->pHeader.get();
  return 1;
}

// pHeader points into the StreamInfo, so both go together; otherwise GetHeader would copy from
// freed memory.
void CInputX::Forget() {
  pStreamInfo.reset();
  dwHeaderLen = 0;
  pHeader = nullptr;
}

int CInputStream::InputStreamOpenPrefixed(const uint8_t* data, uint32_t length, const HeaderPrefix* prefix) {
  if (!data) return 0;
  return Recognise(data, length, prefix);
}

CInputFile::CInputFile() : pPulse(AcquireSharedPulse()) {}

CInputFile::~CInputFile() {
  hStopEvent.Set();
  InputFileClose();
}

int CInputFile::InputFileOpen(const wchar_t* path) {
  if (!path) return 0;
  return OpenPath(plat::PathFromWide(path), nullptr);
}

int CInputFile::InputFileOpenPrefixed(const char* path, const HeaderPrefix* prefix) {
  if (!path) return 0;
  return OpenPath(path, prefix);
}

int CInputFile::OpenPath(const std::string& path, const HeaderPrefix* prefix) {
  // The source may be opened again: the old scan, file and header go first, so a failure further
  // down cannot leave the previous recording's header behind.
  InputFileClose();
  Forget();
  if (!file_.Open(path) || file_.Size() == 0) {
    InputFileClose();
    return 0;
  }
  qwFileSize = file_.Size();
  const size_t first = static_cast<size_t>(std::min(qwFileSize, kInputViewSize));
  plat::FileView head;
  if (!head.Map(file_, 0, first)) {
    InputFileClose();
    return 0;
  }
  // The skipped prefix matters for recognition only: reading starts at offset 0.
  if (!Recognise(head.Data(), static_cast<uint32_t>(head.Size()), prefix)) {
    InputFileClose();
    return 0;
  }
  // Started last because the scan needs the stream type that recognition has just found.
  if (g_bEnableIndexThread.load() != 0) InputFileStartIndex();
  return 1;
}

void CInputFile::InputFileStartIndex() {
  if (hIndexThread.Started() || !file_.IsOpen() || !pStreamInfo) return;
  CPulse* pulse = pPulse ? pPulse->Object() : nullptr;
  const uint32_t streamType = pStreamInfo->dwStreamType;
  // The thread works on this object's file_, index_ and hStopEvent, so it must be joined before
  // any of them changes. The stream type is copied so that the thread never touches pStreamInfo.
  hIndexThread.Start([this, pulse, streamType] {
    CIndexScan scan(file_, qwFileSize, streamType, hStopEvent, index_);
    return IndexThreadMain(scan, pulse, hStopEvent);
  });
}

void CInputFile::StopIndex() {
  if (!hIndexThread.Started()) return;
  hStopEvent.Set();
  hIndexThread.Join();
  // Reset only after the join, so the scan cannot miss the stop. Left set, the event would end the
  // next scan at once and make aligned reads return 0xFFFFFFFF.
  hStopEvent.Reset();
}

// The stream header is kept: a closed source still answers GetHeader until the next open.
void CInputFile::InputFileClose() {
  StopIndex();
  index_.Reset();
  std::lock_guard lk(csPos_);
  file_.Close();
  view_ = plat::FileView();
  qwFileSize = 0;
  qwReadPos = 0;
}

uint32_t CInputFile::InputFileRead(uint8_t* buffer) {
  std::lock_guard lk(csPos_);
  if (!buffer || qwReadPos >= qwFileSize) return 0;
  const uint64_t request = std::min<uint64_t>(kInputReadSize, qwFileSize - qwReadPos);
  if (!file_.IsOpen()) return 0;
  // Views must start on a granularity boundary. At position 100000 the offset is 34464, so the
  // view starts at 65536 and a full request maps 34464 + 524288 = 558752 bytes, below the largest
  // view.
  const uint64_t offset = qwReadPos % kViewGranularity;
  if (offset != 0) {
    const uint64_t viewLen = std::min(offset + request, kInputViewSize);
    if (!view_.Map(file_, qwReadPos - offset, static_cast<size_t>(viewLen))) return 0;
    std::memcpy(buffer, view_.Data() + offset, static_cast<size_t>(request));
    view_.Unmap();
    qwReadPos += request;
    return static_cast<uint32_t>(request);
  }
  uint64_t copied = 0;
  while (copied < request) {
    if (hStopEvent.IsSet()) return 0xFFFFFFFFu;
    const uint64_t viewLen = std::min(request - copied, kInputViewSize);
    if (!view_.Map(file_, qwReadPos, static_cast<size_t>(viewLen))) break;
    std::memcpy(buffer + copied, view_.Data(), static_cast<size_t>(viewLen));
    view_.Unmap();
    // Advanced with each view, so that after a failed mapping the position still matches the bytes
    // delivered.
    qwReadPos += viewLen;
    copied += viewLen;
  }
  return static_cast<uint32_t>(copied);
}

int32_t CInputFile::InputFileSetPos(uint64_t position) {
  std::lock_guard lk(csPos_);
  // The file size itself is accepted; the next read then returns 0.
  if (position > qwFileSize) return -1;
  qwReadPos = position;
  return 0;
}

int CInputFile::InputFileAtEnd() const {
  std::lock_guard lk(csPos_);
  return qwReadPos >= qwFileSize ? 1 : 0;
}

uint64_t CInputFile::ReadPos() const {
  std::lock_guard lk(csPos_);
  return qwReadPos;
}

int GetFileHead(const CInputX* input, uint8_t* buffer, uint32_t* size) {
  if (!input || !size) return 0;
  const uint32_t len = input->GetHeaderLength();
  // The host calls twice: first with *size 0 to learn the length, then with a buffer of at least
  // that many bytes.
  if (*size == 0) {
    *size = len;
    return 1;
  }
  if (*size < len || !buffer) return 0;
  return input->GetHeader(buffer);
}

}  // namespace kq
