// What a file's key-frame index answers: the key frame at or after a frame number or time,
// the whole table, the file's duration and frame count, and the play position. Every
// query takes the port's file source (null for a stream port) and answers 0 (or 0.0, or
// failure) until the index is complete, except where a query says otherwise.
#pragma once

#include <cstdint>

#include "kqplay.h"

namespace kq {

class CInputFile;
class CKeyFrameIndex;

// Modes of the key-frame requests.
constexpr uint32_t kKeyFrameByNumber = 1;  // value: frames after the first key frame
constexpr uint32_t kKeyFrameByTime = 2;    // value: ms after the first key frame

// The index of a complete scan, else null (also for a null source).
const CKeyFrameIndex* CompleteIndex(const CInputFile* input);
// The entry of the last key frame at or before the target, or -1. A target past the last
// video frame gives the last entry.
int32_t FindKeyFrameEntry(const CInputFile* input, uint32_t value, uint32_t mode);
// Copies that entry: 1, or 0 when there is none.
int GetKeyFramePos(const CInputFile* input, uint32_t value, uint32_t mode, KeyFrameIndexEntry* out);
// Copies the entry after it: 1, or 0 when there is none.
int GetNextKeyFramePos(const CInputFile* input, uint32_t value, uint32_t mode, KeyFrameIndexEntry* out);
// The size protocol: with *size 0 stores the table's size in bytes and returns 1; else
// copies the table when *size holds it (1), or returns 0. *size keeps the caller's value.
int GetIndexInfo(const CInputFile* input, uint8_t* buffer, uint32_t* size);

// From the first key frame to the last video frame; 0 for an index without a key frame.
uint32_t IndexFileTime(const CInputFile* input);      // seconds, truncated
uint32_t IndexFileDuration(const CInputFile* input);  // ms
uint32_t IndexTotalFrames(const CInputFile* input);

// Frames played up to the frame on screen (`curFrameNo`, 0 when none), counted from the
// first key frame as soon as the scan has met it; the index need not be complete.
uint32_t IndexPlayedFrames(const CInputFile* input, uint32_t curFrameNo);
// 0.0 to 1.0: the time of the picture on screen (`curTimeStamp`, 0 when none) in the
// file's duration once the index is complete, the read position in the file before.
float IndexPlayPos(const CInputFile* input, uint32_t curTimeStamp);
// ms of the picture on screen after the first key frame; 0 for a stream port.
uint32_t IndexPlayTime(const CInputFile* input, uint32_t curTimeStamp);

}  // namespace kq
