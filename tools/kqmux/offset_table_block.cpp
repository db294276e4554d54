/*
 * Encodes a picture sequence and packs it, with silent audio if asked, into blocks that open with
 * a table of frame offsets. WriteOffsetTableBlocks gathers entries, and OffsetTableBlock lays them
 * out once a block is full. Alongside, it records what a reader should report for each frame.
 */
#include "kqmux/offset_table_block.h"

namespace kq::mux {

std::vector<uint8_t> BlockVideoFrame(std::span<const uint8_t> picture) {
  // Adding 3 and clearing the low two bits rounds up to a multiple of 4: a 100-byte picture with
  // its 2-byte length word gives 104. Pictures of 27 to 32766 bytes fit the limits below.
  const size_t F = (2 + picture.size() + 3) & ~size_t{3};
  if (F < 32 || F > 32768) return {};
  std::vector<uint8_t> out;
  PutLE16(&out, static_cast<uint16_t>(F));
  out.insert(out.end(), picture.begin(), picture.end());
  out.resize(F, 0);
  return out;
}

std::vector<uint8_t> OffsetTableBlock(const std::vector<BlockEntry>& entries) {
  std::vector<uint8_t> out;
  // The first frame starts behind the table and its closing zero word: three entries give 4 * 4 =
  // 16.
  uint32_t offset = static_cast<uint32_t>(4 * (entries.size() + 1));
  for (const BlockEntry& e : entries) {
    const uint32_t top = e.kind == BlockEntryKind::kAudio ? 0x40000000u
                         : e.kind == BlockEntryKind::kKey ? 0xC0000000u
                                                          : 0x80000000u;
    PutLE32(&out, top | offset);
    offset += static_cast<uint32_t>(e.frame.size());
  }
  PutLE32(&out, 0);
  for (const BlockEntry& e : entries) Append(&out, e.frame);
  return out;
}

bool WriteOffsetTableBlocks(const OffsetTableOptions& o, std::vector<std::vector<uint8_t>>* blocks,
                            std::vector<WrittenFrame>* frames, std::string* error) {
  const auto pictures = EncodeSequence(o.seq, error);
  if (pictures.empty()) return false;
  std::vector<BlockEntry> entries;
  auto flush = [&] {
    if (entries.empty()) return;
    blocks->push_back(OffsetTableBlock(entries));
    entries.clear();
  };
  uint32_t videoCount = 0;
  int inBlock = 0;
  for (const auto& pic : pictures) {
    auto frame = BlockVideoFrame(pic.data);
    // A picture left out is not counted, so sequence numbers and times stay without gaps.
    if (frame.empty()) continue;
    WrittenFrame v{};
    v.frameType = pic.key ? 0x2000 : 0x2001;
    v.seqNo = videoCount;
    v.timeStamp = videoCount * 40;
    v.width = 352;
    v.height = 288;
    v.payload = frame;
    // The position is the index in the current block's table, taken before the entry is added.
    // With audio, pictures stand at 0, 2, 4 and so on.
    v.streamPos = entries.size();
    frames->push_back(std::move(v));
    entries.push_back({pic.key ? BlockEntryKind::kKey : BlockEntryKind::kPredicted, std::move(frame)});
    ++videoCount;
    if (o.audio) {
      WrittenFrame a{};
      a.frameType = 0x1001;
      a.payload = AlawSilence(120);
      frames->push_back(a);
      entries.push_back({BlockEntryKind::kAudio, a.payload});
    }
    // Counts pictures, not table entries, so audio does not make a block fill sooner.
    if (++inBlock == o.framesPerBlock) {
      flush();
      inBlock = 0;
    }
  }
  // Writes the last, partly filled block; does nothing if the loop has just closed one.
  flush();
  return true;
}

}  // namespace kq::mux
