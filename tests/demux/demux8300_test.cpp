// Offset-table blocks: the table walk and the read walk over hand-built blocks (each in a
// heap vector of its exact size, so a read past it is caught), then written blocks read back.
#include <gtest/gtest.h>

#include "demux/demux8300.h"
#include "demux/demux_frames.h"
#include "kqmux/offset_table_block.h"
#include "platform/le_bytes.h"

namespace kq {
namespace {

using mux::BlockEntry;
using mux::BlockEntryKind;
using test::Handle;
using test::Push;

std::vector<uint8_t> Video(uint16_t lengthWord, size_t bytes, uint8_t fill) {
  std::vector<uint8_t> v(bytes, fill);
  v[0] = static_cast<uint8_t>(lengthWord);
  v[1] = static_cast<uint8_t>(lengthWord >> 8);
  return v;
}

// A block with the given raw table words (not ended unless the caller adds 0) and body.
std::vector<uint8_t> RawBlock(const std::vector<uint32_t>& table, const std::vector<uint8_t>& body) {
  std::vector<uint8_t> b;
  for (uint32_t w : table) mux::PutLE32(&b, w);
  b.insert(b.end(), body.begin(), body.end());
  return b;
}

std::vector<_tagFRAME*> ReadAll(CDemux* d) {
  std::vector<_tagFRAME*> out;
  while (_tagFRAME* f = Demux_get(d)) out.push_back(f);
  return out;
}

TEST(Demux8300, TableOfThreeEntries) {
  // Key frame (top bits 11), audio (top byte 0x40), predicted frame (top bits 01).
  const auto body = test::Cat({Video(64, 64, 1), std::vector<uint8_t>(120, 2), Video(0x23, 32, 3)});
  const auto block = RawBlock({0xC0000010, 0x40000050, 0x500000C8, 0}, body);
  Handle h(4);
  ASSERT_EQ(Push(h.d, block), 1);
  ASSERT_EQ(Demux_count(h.d), 3);
  const auto got = ReadAll(h.d);
  ASSERT_EQ(got.size(), 3u);
  const struct {
    uint16_t type;
    uint32_t no, time, len;
    uint16_t w, h;
    uint64_t pos;
    uint8_t fill;
  } want[] = {
      {.type = 0x2000, .no = 0, .time = 0, .len = 64, .w = 352, .h = 288, .pos = 0, .fill = 1},
      {.type = 0x1001, .no = 0, .time = 0, .len = 120, .w = 0, .h = 0, .pos = 0, .fill = 2},
      // a length word of 0x23 gives 32 bytes
      {.type = 0x2001, .no = 1, .time = 40, .len = 32, .w = 352, .h = 288, .pos = 2, .fill = 3},
  };
  for (int i = 0; i < 3; ++i) {
    const _tagFRAME* f = got[i];
    EXPECT_EQ(f->wFrameType, want[i].type) << i;
    EXPECT_EQ(f->dwFrameNo, want[i].no) << i;
    EXPECT_EQ(f->dwTimeStamp, want[i].time) << i;
    EXPECT_EQ(f->dwPayloadLen, want[i].len) << i;
    EXPECT_EQ(f->wWidth, want[i].w) << i;
    EXPECT_EQ(f->wHeight, want[i].h) << i;
    EXPECT_EQ(f->qwStreamPos, want[i].pos) << i;
    EXPECT_EQ(f->dwHeaderLen, 0u);
    EXPECT_EQ(f->pBuffer, nullptr);
    ASSERT_NE(f->pPayload, nullptr);
    EXPECT_EQ(f->pPayload[f->dwPayloadLen - 1], want[i].fill) << i;
    EXPECT_EQ(Demux_release(h.d, const_cast<_tagFRAME*>(f)), 1);
  }
  EXPECT_EQ(Demux_count(h.d), 3) << "frames stay with the demultiplexer";
}

TEST(Demux8300, ReadWalkAndRepositioning) {
  Handle h(4);
  const auto block = mux::OffsetTableBlock({{BlockEntryKind::kKey, Video(32, 32, 0)},
                                            {BlockEntryKind::kPredicted, Video(32, 32, 1)},
                                            {BlockEntryKind::kPredicted, Video(32, 32, 2)}});
  EXPECT_EQ(Demux_get(h.d), nullptr) << "nothing before a block";
  Push(h.d, block);
  const auto first = ReadAll(h.d);
  ASSERT_EQ(first.size(), 3u);
  EXPECT_EQ(Demux_get(h.d), nullptr);
  ASSERT_EQ(h.d->SetReadIndex(1), 1);
  EXPECT_EQ(Demux_get(h.d), first[1]);
  EXPECT_EQ(h.d->SetReadIndex(4), 0) << "one above the frame count";
  EXPECT_EQ(h.d->SetReadIndex(-1), 0);
  ASSERT_EQ(h.d->SetReadIndex(3), 1);
  EXPECT_EQ(Demux_get(h.d), nullptr);

  // A second block continues the numbering, and the walk goes on into it.
  Push(h.d, block);
  const auto second = ReadAll(h.d);
  ASSERT_EQ(second.size(), 3u);
  EXPECT_EQ(second[0]->dwFrameNo, 3u);
  EXPECT_EQ(second[0]->qwStreamPos, 0u);

  // After a reset and a new block, reading starts at that block's first frame; the
  // numbering does not start again.
  EXPECT_EQ(Demux_reset(h.d), 1);
  EXPECT_EQ(Demux_count(h.d), 0);
  Push(h.d, block);
  _tagFRAME* f = Demux_get(h.d);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->dwFrameNo, 6u);
  EXPECT_EQ(f->pPayload[4], 0);
}

TEST(Demux8300, HostileTablesStayInsideTheBlock) {
  const auto frame = Video(32, 32, 9);
  const struct {
    const char* what;
    std::vector<uint8_t> block;
    int frames;
  } cases[] = {
      {"table without its 0", RawBlock({0xC0000008, 0xC0000008}, frame), 1},
      {"only a partial entry", {0x10, 0x00}, 0},
      {"empty block", {}, 0},
      {"offset past the block", RawBlock({0xC0FFFFFF, 0x40FFFFFF, 0}, frame), 0},
      {"length word on the last byte", RawBlock({0xC000000B, 0}, std::vector<uint8_t>(4, 0x40)), 0},
      {"video running past the block", RawBlock({0xC0000008, 0}, Video(64, 40, 1)), 0},
      {"audio running past the block", RawBlock({0x40000008, 0}, std::vector<uint8_t>(119, 1)), 0},
      {"length below 32", RawBlock({0xC0000008, 0}, Video(0x1F, 40, 1)), 0},
      {"length above 32768", RawBlock({0xC0000008, 0}, Video(0x8004, 0x8010, 1)), 0},
      {"length 32768", RawBlock({0xC0000008, 0}, Video(0x8003, 0x8000, 1)), 1},
      {"bad entry then a good one",
       RawBlock({0xC0000010, 0xC0000010 + 40, 0, 0}, test::Cat({Video(0x1F, 40, 1), frame})), 1},
  };
  for (const auto& c : cases) {
    Handle h(4);
    // An exact-size copy: reading one byte past it is an error of its own.
    std::unique_ptr<uint8_t[]> exact(new uint8_t[c.block.size() + (c.block.empty() ? 1 : 0)]);
    std::copy(c.block.begin(), c.block.end(), exact.get());
    ASSERT_EQ(Demux_push(h.d, exact.get(), static_cast<uint32_t>(c.block.size())), 1) << c.what;
    EXPECT_EQ(Demux_count(h.d), c.frames) << c.what;
  }
}

TEST(Demux8300, RepeatedEntriesYieldNoMoreBytesThanTheBlock) {
  // Thousands of entries pointing at one 32 KB frame would copy it thousands of times.
  std::vector<uint32_t> table(4000, 0xC0000000 + 4001 * 4);
  table.push_back(0);
  const auto block = RawBlock(table, Video(0x8000, 0x8000, 1));
  Handle h(4);
  Push(h.d, block);
  EXPECT_EQ(Demux_count(h.d), 1);

  std::vector<uint32_t> audio(4000, 0x40000000 + 4001 * 4);
  audio.push_back(0);
  Handle a(4);
  const auto ablock = RawBlock(audio, std::vector<uint8_t>(120, 1));
  Push(a.d, ablock);
  EXPECT_EQ(static_cast<size_t>(Demux_count(a.d)), ablock.size() / 120);
}

TEST(Demux8300, WrittenBlocksRoundTrip) {
  mux::OffsetTableOptions o;
  o.seq.frames = 80;  // with their sound more than 150 frames
  o.seq.gop = 10;
  o.framesPerBlock = 8;
  o.audio = true;
  std::vector<std::vector<uint8_t>> blocks;
  std::vector<mux::WrittenFrame> want;
  std::string err;
  ASSERT_TRUE(mux::WriteOffsetTableBlocks(o, &blocks, &want, &err)) << err;
  ASSERT_GT(want.size(), 150u);
  Handle h(4);
  for (const auto& b : blocks) ASSERT_EQ(Push(h.d, b), 1);
  ASSERT_EQ(static_cast<size_t>(Demux_count(h.d)), want.size()) << "no 150-frame limit either";
  const auto got = ReadAll(h.d);
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i]->wFrameType, want[i].frameType) << i;
    EXPECT_EQ(got[i]->dwFrameNo, want[i].seqNo) << i;
    EXPECT_EQ(got[i]->dwTimeStamp, want[i].timeStamp) << i;
    EXPECT_EQ(got[i]->qwStreamPos, want[i].streamPos) << i;
    ASSERT_EQ(got[i]->dwPayloadLen, want[i].payload.size()) << i;
    EXPECT_TRUE(std::equal(want[i].payload.begin(), want[i].payload.end(), got[i]->pPayload)) << i;
  }
}

}  // namespace
}  // namespace kq
