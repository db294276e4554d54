// Packet streams through the packet demultiplexer. The mutator reseals every packet it finds
// after mutating, so mutated headers and records pass the checksum and reach the record walk
// and the frame builder instead of ending at the header check.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "demux/demux.h"
#include "kqmux/packet_stream.h"

extern "C" size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t maxSize);

namespace {

bool IsSync(const uint8_t* p) { return p[0] == 0x68 && p[1] == 0x00 && p[2] == 0x62 && p[3] == 0xFF; }

// Reads every byte a frame claims, so a length that outgrows its buffer shows.
void Touch(const _tagFRAME* f) {
  volatile uint8_t sink = 0;
  if (f->pBuffer)
    for (uint64_t i = 0; i < uint64_t{f->dwHeaderLen} + f->dwPayloadLen; ++i) sink = sink ^ f->pBuffer[i];
  if (f->wOsdCount && !f->pOsdRecords) return;
  for (uint32_t k = 0; k < f->wOsdCount; ++k) {
    const OsdRecord& r = f->pOsdRecords[k];
    if (r.wTextLen > sizeof(r.byText)) std::abort();
    for (uint32_t j = 0; j < r.wTextLen; ++j) sink = sink ^ r.byText[j];
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kq::CDemux* d = kq::Demux_create(8);
  if (!d) return 0;
  // The first byte picks where the stream is cut into two pushes.
  const size_t cut = size ? data[0] * size / 256 : 0;
  kq::Demux_push(d, data, static_cast<uint32_t>(cut));
  kq::Demux_push(d, data + cut, static_cast<uint32_t>(size - cut));
  kq::Demux_end(d);
  while (_tagFRAME* f = kq::Demux_get(d)) {
    Touch(f);
    kq::Demux_release(d, f);
  }
  kq::Demux_destroy(d);
  return 0;
}

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t maxSize, unsigned int seed) {
  size = LLVMFuzzerMutate(data, size, maxSize);
  // Now and then a packet keeps a wrong checksum, so the resynchronisation stays covered.
  if (seed % 8 == 0) return size;
  // Innermost packets first: an outer packet's checksum covers the resealed bytes.
  for (size_t i = size >= 16 ? size - 16 + 1 : 0; i-- > 0;)
    if (IsSync(data + i)) kq::mux::SealPacket(data + i, size - i);
  return size;
}
