// Copies of the frames a demultiplexer hands out, so tests compare values after the frames
// have been given back.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "demux/demux.h"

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

// Owns a demultiplexer made by the factory.
struct Handle {
  explicit Handle(uint32_t type) : d(Demux_create(type)) {}
  ~Handle() { Demux_destroy(d); }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  CDemux* d;
};

}  // namespace kq::test
