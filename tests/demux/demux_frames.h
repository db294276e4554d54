// Copies of the frames a demultiplexer hands out, so tests compare values after the frames
// have been given back.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "demux/demux.h"
#include "kqmux/write_helpers.h"

namespace kq::test {

struct GotFrame {
  _tagFRAME rec{};
  std::vector<uint8_t> header, payload;
  std::vector<std::string> texts;  // byText of each record by wTextLen
  bool hasOsd = false;
};

inline GotFrame Copy(const _tagFRAME* f) {
  GotFrame g;
  g.rec = *f;
  if (f->pBuffer) g.header.assign(f->pBuffer, f->pBuffer + f->dwHeaderLen);
  if (f->pPayload) g.payload.assign(f->pPayload, f->pPayload + f->dwPayloadLen);
  g.hasOsd = f->pOsdRecords != nullptr;
  if (f->pOsdRecords)
    for (uint32_t k = 0; k < f->wOsdCount; ++k) {
      const OsdRecord& r = f->pOsdRecords[k];
      g.texts.emplace_back(reinterpret_cast<const char*>(r.byText), r.wTextLen);
    }
  return g;
}

// Takes every queued frame through the handle functions and gives each back.
inline std::vector<GotFrame> DrainAll(CDemux* d) {
  std::vector<GotFrame> out;
  while (_tagFRAME* f = Demux_get(d)) {
    out.push_back(Copy(f));
    Demux_release(d, f);
  }
  return out;
}

inline int Push(CDemux* d, const std::vector<uint8_t>& bytes) {
  return Demux_push(d, bytes.data(), static_cast<uint32_t>(bytes.size()));
}

inline std::vector<uint8_t> Cat(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Pushes a stream in pieces of `piece` bytes.
inline void PushInPieces(CDemux* d, const std::vector<uint8_t>& s, size_t piece) {
  for (size_t at = 0; at < s.size(); at += piece)
    Demux_push(d, s.data() + at, static_cast<uint32_t>(std::min(piece, s.size() - at)));
}

// The fields every format's writer predicts.
inline void ExpectWritten(const std::vector<GotFrame>& got, const std::vector<mux::WrittenFrame>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].rec.wFrameType, want[i].frameType) << i;
    EXPECT_EQ(got[i].rec.dwFrameNo, want[i].seqNo) << i;
    EXPECT_EQ(got[i].rec.byStreamKind, want[i].kind) << i;
    EXPECT_EQ(got[i].rec.bySubKind, want[i].subKind) << i;
    EXPECT_EQ(got[i].rec.wOsdCount, want[i].osdCount) << i;
    EXPECT_EQ(got[i].rec.dwTimeStamp, want[i].timeStamp) << i;
    EXPECT_EQ(got[i].rec.qwStreamPos, want[i].streamPos) << i;
    EXPECT_EQ(got[i].rec.dwHeaderLen, want[i].headerLen) << i;
    EXPECT_EQ(got[i].rec.wWidth, want[i].width) << i;
    EXPECT_EQ(got[i].rec.wHeight, want[i].height) << i;
    EXPECT_EQ(got[i].payload, want[i].payload) << i;
  }
}

// Owns a demultiplexer made by the factory.
struct Handle {
  explicit Handle(uint32_t type) : d(Demux_create(type)) {}
  ~Handle() { Demux_destroy(d); }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  CDemux* d;
};

}  // namespace kq::test
