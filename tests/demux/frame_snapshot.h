#pragma once
// A comparable copy of everything a demultiplexer hands out: the record's values (pointers
// left out) with the bytes and text records they point at.
#include <cstring>
#include <vector>

#include "demux/demux.h"

namespace kq::testing {

struct FrameSnapshot {
  std::vector<uint8_t> record;  // the 112 bytes with the pointer fields cleared
  std::vector<uint8_t> bytes;   // header and payload
  std::vector<uint8_t> osd;     // the text records

  bool operator==(const FrameSnapshot&) const = default;
};

inline FrameSnapshot Snapshot(const _tagFRAME& f) {
  _tagFRAME copy = f;
  copy.pOsdRecords = nullptr;
  copy.pBuffer = nullptr;
  copy.pPayload = nullptr;
  FrameSnapshot s;
  s.record.resize(sizeof copy);
  std::memcpy(s.record.data(), &copy, sizeof copy);
  if (f.pBuffer) s.bytes.assign(f.pBuffer, f.pBuffer + f.dwHeaderLen + f.dwPayloadLen);
  if (f.pOsdRecords) {
    const auto* p = reinterpret_cast<const uint8_t*>(f.pOsdRecords);
    s.osd.assign(p, p + f.wOsdCount * sizeof(OsdRecord));
  }
  return s;
}

// Takes, copies and gives back every queued frame.
inline void DrainInto(CDemux* d, std::vector<FrameSnapshot>* out) {
  while (_tagFRAME* f = Demux_get(d)) {
    out->push_back(Snapshot(*f));
    Demux_release(d, f);
  }
}

// Pushes `data` in pieces of the given sizes (the rest in one), draining as it goes so the
// queue limit never refuses, and ends the data.
template <typename NextSize>
std::vector<FrameSnapshot> SplitAndParse(uint32_t streamType, const uint8_t* data, size_t size, NextSize next) {
  std::vector<FrameSnapshot> frames;
  CDemux* d = Demux_create(streamType);
  if (!d) return frames;
  size_t pos = 0;
  while (pos < size) {
    size_t n = next();
    if (n == 0 || n > size - pos) n = size - pos;
    while (Demux_push(d, data + pos, static_cast<uint32_t>(n)) == 0) DrainInto(d, &frames);
    pos += n;
    DrainInto(d, &frames);
  }
  Demux_end(d);
  DrainInto(d, &frames);
  Demux_destroy(d);
  return frames;
}

}  // namespace kq::testing
