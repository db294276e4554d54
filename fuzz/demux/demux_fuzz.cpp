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
  const auto whole = kq::testing::SplitAndParse(type, stream, len, [] { return 0; });
  // Pieces of 1 to 256 bytes (now and then up to 4096) above a floor that keeps them to
  // about 64 an input: every push parses the waiting chunk's header again, and a long input
  // in 1-byte pieces would cost as much as a thousand short ones. Short inputs still go
  // byte by byte, and the cuts still fall anywhere.
  const uint32_t maxPiece = (seed & 0x0F) == 0 ? 4096 : 1u + (seed & 0xFF);
  const size_t floorPiece = len / 64;
  const auto split = kq::testing::SplitAndParse(type, stream, len, [&] {
    seed = seed * 1103515245u + 12345u;
    return floorPiece + 1 + (seed >> 8) % maxPiece;
  });
  // Offset-table blocks are taken whole per push: pieces are other blocks, not the same bytes.
  if (type != 4 && whole != split) abort();
  return 0;
}
