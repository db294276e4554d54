/*
 * Decides from the leading bytes whether data is a playable stream and which type it is. Refused
 * recorder formats are ruled out first, then the stream-header texts are compared, and last a scan
 * looks for the first chunk or packet word that settles the type. `info` is written only on a
 * match.
 */
#include "demux/stream_type.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "platform/le_bytes.h"

namespace kq {

namespace {

struct HeaderMagic {
  std::string_view text;
  uint32_t streamType;
};
constexpr HeaderMagic kHeaderMagics[] = {
    {"KQTRIPCA", kStreamChunksIpca}, {"KQTRIPCH", kStreamPackets}, {"KQTRDLTW", kStreamChunksDltw}};

constexpr uint32_t kVideoWord = 0x63643030u;   // "00dc"
constexpr uint32_t kPacketWord = 0xFF620068u;  // 68 00 62 FF
constexpr uint32_t kFixedHeaderMark = 25;      // word at +4 of a fixed-header chunk

bool StartsWith(const uint8_t* data, uint32_t length, std::string_view magic) {
  return length >= magic.size() && std::memcmp(data, magic.data(), magic.size()) == 0;
}

}  // namespace

int DetectStreamType(const uint8_t* data, uint32_t length, StreamInfo* info) {
  if (!data || !info) return 0;
  if (!RefusedRecorderMagic(data, length).empty()) return 0;
  for (const HeaderMagic& m : kHeaderMagics) {
    if (!StartsWith(data, length, m.text)) continue;
    auto copy = std::make_unique<uint8_t[]>(kStreamHeaderLen);  // zero-filled
    std::memcpy(copy.get(), data, std::min<uint32_t>(length, kStreamHeaderLen));
    info->dwStreamType = m.streamType;
    info->dwAudioType = KQ_FRAME_AUDIO_ALAW;
    // Set to 64 even when the data is shorter, which the zero-filled copy allows for.
    info->dwHeaderLen = kStreamHeaderLen;
    info->pHeader = std::move(copy);
    return 1;
  }
  if (length < 20) return 0;
  // Steps by single bytes because a stream may be joined at any point. The 20 bytes cover the
  // furthest read, the word at offset 16, and the 64-bit index keeps i + 20 from wrapping.
  for (uint64_t i = 0; i + 20 <= length; ++i) {
    const uint8_t* p = data + i;
    const uint32_t w = ReadLe32(p);
    if (w == kVideoWord) {
      // A fixed-header chunk repeats its payload length at the start of its payload.
      if (ReadLe32(p + 12) == (ReadLe32(p + 16) & 0xFFFC) && ReadLe32(p + 4) == kFixedHeaderMark) continue;
      // 0xD is 11 01 in binary, kind 3 with sub-kind 1, and 0xC is kind 3 with sub-kind 0. Other
      // values settle nothing and the scan moves on.
      const uint8_t kinds = p[4] >> 4;  // kind and sub-kind of a bit-packed header
      if (kinds == 0xD || kinds == 0xC) {
        info->dwStreamType = kinds == 0xD ? kStreamChunksIpca : kStreamChunksDltw;
        info->dwAudioType = KQ_FRAME_AUDIO_ALAW;
        return 1;
      }
    } else if (w == kPacketWord) {
      // A match found by scanning leaves dwHeaderLen and pHeader as the caller had them.
      info->dwStreamType = kStreamPackets;
      info->dwAudioType = KQ_FRAME_AUDIO_ALAW;
      return 1;
    }
  }
  return 0;
}

}  // namespace kq
