// Hostile voice frames through every decoder and transcoder: the first byte picks the
// mode, the rest is a run of frames, each copied into a heap block of exactly its size
// (plus the 4 bytes a codes-only IMA frame may grow by) so that any read or write past
// it is caught.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "kqvoice.h"

namespace {

constexpr uint16_t kDecoderModes[] = {1, 2, 65, 66, 3, 35, 67, 4, 5, 6, 7, 36, 37, 38, 39, 68};
constexpr uint16_t kTranscoderModes[] = {97, 98, 99, 100};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const unsigned pick = data[0];
  ++data;
  --size;
  const bool transcode = pick & 0x80;
  alignas(8) static uint8_t state[RU_DEVIZ_TRANSCODE_STATE_SIZE];
  if (transcode)
    RU_DEVIZ_TransCodeReset(state, kTranscoderModes[pick % 4]);
  else
    RU_DEVIZ_DecReset(state, kDecoderModes[pick % 16]);

  while (size >= 4) {
    const size_t avail = (size - 4) / 2;
    const size_t words = data[2] <= avail ? data[2] : avail;
    const size_t bytes = 4 + 2 * words;
    std::vector<uint8_t> frame(data, data + bytes);
    frame[2] = static_cast<uint8_t>(words);
    frame.resize(bytes + (transcode ? 4 : 0));
    auto* words_ptr = reinterpret_cast<uint16_t*>(frame.data());
    if (transcode) {
      RU_DEVIZ_TransCodeFrame(state, words_ptr);
    } else {
      std::vector<int16_t> pcm(RU_DEVIZ_MAX_DECODE_SAMPLES);
      uint16_t n = 0;
      if (RU_DEVIZ_DecodeFrame(state, words_ptr, pcm.data(), &n) == 0 && n > RU_DEVIZ_MAX_DECODE_SAMPLES)
        __builtin_trap();
    }
    data += bytes;
    size -= bytes;
  }
  return 0;
}
