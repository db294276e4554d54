/*
 * Answers position, duration and frame-count questions from the key-frame index of a file source.
 * Queries that need the finished table go through CompleteIndex, which also absorbs a null source;
 * those that measure from the first key frame go through MeasurableIndex, which turns away an
 * empty table too. Played frames and play time read just the atomics the scan publishes early, so
 * they answer while it runs. No lock is taken: table reads rely on Complete() having been tested
 * first.
 */
#include "player/index_queries.h"

#include <cstring>

#include "player/input_source.h"

namespace kq {

const CKeyFrameIndex* CompleteIndex(const CInputFile* input) {
  if (!input || !input->Index().Complete()) return nullptr;
  return &input->Index();
}

namespace {

// The index copies the frame records as the stream carries them: a file without a key
// frame would measure from an all-zero first record, so it has no duration at all.
const CKeyFrameIndex* MeasurableIndex(const CInputFile* input) {
  const CKeyFrameIndex* index = CompleteIndex(input);
  return index && index->Count() > 0 ? index : nullptr;
}

int CopyEntry(const CInputFile* input, uint32_t value, uint32_t mode, uint32_t ahead, KeyFrameIndexEntry* out) {
  const CKeyFrameIndex* index = CompleteIndex(input);
  if (!index || !out) return 0;
  const int32_t i = FindKeyFrameEntry(input, value, mode);
  // With 5 entries and i = 4, an `ahead` of 1 gives 5, which is not below Count(): the last key
  // frame has no successor and the output stays untouched.
  if (i < 0 || static_cast<uint64_t>(i) + ahead >= index->Count()) return 0;
  *out = index->Entries()[i + ahead];
  return 1;
}

}  // namespace

int32_t FindKeyFrameEntry(const CInputFile* input, uint32_t value, uint32_t mode) {
  const CKeyFrameIndex* index = CompleteIndex(input);
  if (!index) return -1;
  if (mode != kKeyFrameByNumber && mode != kKeyFrameByTime) return -1;
  const bool byNumber = mode == kKeyFrameByNumber;
  const auto key = [byNumber](uint32_t frameNo, uint32_t timeStamp) { return byNumber ? frameNo : timeStamp; };
  const _tagFRAME& first = index->FirstKeyFrame();
  const _tagFRAME& last = index->LastFrame();
  // Frame numbers and times wrap at 2^32 as the stream's counters do.
  const uint32_t target = key(first.dwFrameNo, first.dwTimeStamp) + value;
  // An empty table gives -1 on both ways out: count - 1 is -1, and the loop below does not run.
  const int32_t count = static_cast<int32_t>(index->Count());
  // Past the file's end: its last frame in stream order, its latest time.
  if (key(last.dwFrameNo, index->LatestTimeStamp()) < target) return count - 1;
  const KeyFrameIndexEntry* entries = index->Entries();
  // Searching from the end makes the first hit the last key frame at or before the target. With
  // entries at 1000, 3000 and 5000 ms, a value of 2500 gives target 3500 and entry 1.
  for (int32_t i = count - 1; i >= 0; --i) {
    if (key(entries[i].dwFrameNo, entries[i].dwTimeStamp) <= target) return i;
  }
  return -1;
}

int GetKeyFramePos(const CInputFile* input, uint32_t value, uint32_t mode, KeyFrameIndexEntry* out) {
  return CopyEntry(input, value, mode, 0, out);
}

int GetNextKeyFramePos(const CInputFile* input, uint32_t value, uint32_t mode, KeyFrameIndexEntry* out) {
  return CopyEntry(input, value, mode, 1, out);
}

int GetIndexInfo(const CInputFile* input, uint8_t* buffer, uint32_t* size) {
  const CKeyFrameIndex* index = CompleteIndex(input);
  if (!index || !size) return 0;
  const uint64_t bytes = uint64_t{index->Count()} * sizeof(KeyFrameIndexEntry);
  // The size is reported in 32 bits: a table beyond that cannot be handed out.
  if (bytes > UINT32_MAX) return 0;
  if (*size == 0) {
    *size = static_cast<uint32_t>(bytes);
    return 1;
  }
  if (*size < bytes) return 0;
  // An empty table needs no buffer, so this test comes before the null check.
  if (bytes == 0) return 1;
  if (!buffer) return 0;
  std::memcpy(buffer, index->Entries(), static_cast<size_t>(bytes));
  return 1;
}

uint32_t IndexFileDuration(const CInputFile* input) {
  const CKeyFrameIndex* index = MeasurableIndex(input);
  if (!index) return 0;
  // Unsigned subtraction carries the result across a clock wrap: from 0xFFFFFF00 to 0x100 is
  // 0x200, or 512 ms.
  return index->LatestTimeStamp() - index->FirstKeyFrame().dwTimeStamp;
}

uint32_t IndexFileTime(const CInputFile* input) { return IndexFileDuration(input) / 1000; }

uint32_t IndexTotalFrames(const CInputFile* input) {
  const CKeyFrameIndex* index = MeasurableIndex(input);
  if (!index) return 0;
  // Both ends count: frames 10 to 109 are 100 frames.
  return index->LastFrame().dwFrameNo - index->FirstKeyFrame().dwFrameNo + 1;
}

uint32_t IndexPlayedFrames(const CInputFile* input, uint32_t curFrameNo) {
  if (!input) return 0;
  const uint32_t first = input->Index().FirstFrameNo();
  if (curFrameNo < first) return curFrameNo;
  return curFrameNo - first + 1;
}

float IndexPlayPos(const CInputFile* input, uint32_t curTimeStamp) {
  if (!input || curTimeStamp == 0) return 0.0f;
  if (input->Index().Complete()) {
    // The signed difference turns a picture from before the first key frame into a negative value,
    // answered with 0.0. With the first at 1000 and a duration of 8000, a picture at 3000 gives
    // 0.25.
    const int32_t played = static_cast<int32_t>(curTimeStamp - input->Index().FirstTimeStamp());
    const uint32_t duration = IndexFileDuration(input);
    if (played <= 0 || duration == 0) return 0.0f;
    return static_cast<float>(played) / static_cast<float>(duration);
  }
  // Until the index is complete, bytes read over file size stand in for time. The division is done
  // in double because a float cannot hold large 64-bit sizes exactly.
  const uint64_t size = input->FileSize();
  if (size == 0) return 0.0f;
  return static_cast<float>(static_cast<double>(input->ReadPos()) / static_cast<double>(size));
}

uint32_t IndexPlayTime(const CInputFile* input, uint32_t curTimeStamp) {
  if (!input) return 0;
  const uint32_t first = input->Index().FirstTimeStamp();
  return curTimeStamp > first ? curTimeStamp - first : 0;
}

}  // namespace kq
