// Every demultiplexer type fed the same bytes whole and in pieces chosen by the input: no
// crash, no hang, and the same frames either way.
//   byte 0: stream type code (taken modulo 9)
//   bytes 1-2: seed of the piece sizes
//   the rest: the stream
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "demux/frame_snapshot.h"  // tests/demux/

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3 || size > (1u << 24)) return 0;
  const uint32_t type = data[0] % 9;
  uint32_t seed = static_cast<uint32_t>(data[1]) << 8 | data[2];
  const uint8_t* stream = data + 3;
  const size_t len = size - 3;
  // Which codes have a class, asked once: building a demultiplexer costs its input buffer.
  static const std::vector<bool> known = [] {
    std::vector<bool> k(9);
    for (uint32_t t = 0; t < 9; ++t) {
      kq::CDemux* d = kq::Demux_create(t);
      k[t] = d != nullptr;
      kq::Demux_destroy(d);
    }
    return k;
  }();
  if (!known[type]) return 0;
  const auto whole = kq::testing::SplitAndParse(type, stream, len, [] { return 0; });
  const uint32_t maxPiece = (seed & 0x0F) == 0 ? 4096 : 1u + (seed & 0xFF);
  const auto split = kq::testing::SplitAndParse(type, stream, len, [&] {
    seed = seed * 1103515245u + 12345u;
    return 1 + (seed >> 8) % maxPiece;
  });
  // Offset-table blocks are taken whole per push: pieces are other blocks, not the same bytes.
  if (type != 4 && whole != split) abort();
  return 0;
}
