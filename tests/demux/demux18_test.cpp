// Chunk streams with bit-packed headers, built field by field with the writer's chunk
// builder (its bit packing is its own, so it checks the parser's).
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "demux/demux.h"
#include "demux/demux18.h"
#include "kqmux/chunk_stream.h"

namespace kq {
namespace {

using mux::AudioChunk;
using mux::ChunkTextRecord;
using mux::VideoChunk;
using mux::VideoChunkFields;

const std::vector<uint8_t> kPayload(100, 0x42);

class Demux18Test : public ::testing::Test {
 protected:
  void SetUp() override { d_ = Demux_create(6); }
  void TearDown() override {
    Drop();
    EXPECT_EQ(Demux_destroy(d_), 1);
  }
  void Push(const std::vector<uint8_t>& bytes) {
    ASSERT_EQ(Demux_push(d_, bytes.data(), static_cast<uint32_t>(bytes.size())), 1);
  }
  // Pushes chunks with a closing magic behind them, so each is complete.
  void PushClosed(std::vector<uint8_t> bytes) {
    const uint8_t magic[8] = {'0', '0', 'd', 'b', 0, 0, 0, 0};
    bytes.insert(bytes.end(), magic, magic + 8);
    Push(bytes);
  }
  std::vector<_tagFRAME*> Take() {
    std::vector<_tagFRAME*> out;
    while (_tagFRAME* f = Demux_get(d_)) out.push_back(f);
    taken_.insert(taken_.end(), out.begin(), out.end());
    return out;
  }
  void Drop() {
    for (auto* f : taken_) EXPECT_EQ(Demux_release(d_, f), 1);
    taken_.clear();
  }
  CDemux* d_ = nullptr;
  std::vector<_tagFRAME*> taken_;
};

std::vector<uint8_t> Cat(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST_F(Demux18Test, VideoFieldsReachTheFrame) {
  VideoChunkFields f;
  f.frameKind = 1;
  f.extFlag = 2;
  f.ext1 = 0xDEADBEEF;
  f.ext2 = 0x01020304;
  f.date = {2031, 12, 6, 31, 23, 59, 58, 999};
  f.relTime = 123456;
  f.seqNo = 0xFFFFFFF0;
  f.widthField = 44;
  f.heightField = 36;
  const auto chunk = VideoChunk(f, kPayload);
  PushClosed(chunk);
  auto frames = Take();
  ASSERT_EQ(frames.size(), 1u);
  const _tagFRAME& r = *frames[0];
  EXPECT_EQ(r.wFrameType, 0x2001);
  EXPECT_EQ(r.byStreamKind, 3);
  EXPECT_EQ(r.bySubKind, 1);
  EXPECT_EQ(r.dwExtFlag, 2u);
  EXPECT_EQ(r.dwExtData1, 0xDEADBEEF);
  EXPECT_EQ(r.dwExtData2, 0x01020304u);
  const uint16_t st[8] = {2031, 12, 6, 31, 23, 59, 58, 999};
  EXPECT_EQ(std::memcmp(r.stTime, st, sizeof st), 0);
  EXPECT_EQ(r.dwTimeStamp, 123456u);
  EXPECT_EQ(r.dwFrameNo, 0xFFFFFFF0);
  EXPECT_EQ(r.wWidth, 704);
  EXPECT_EQ(r.wHeight, 576);
  EXPECT_EQ(r.dwHeaderLen, chunk.size() - kPayload.size());
  ASSERT_EQ(r.dwPayloadLen, kPayload.size());
  ASSERT_NE(r.pBuffer, nullptr);
  EXPECT_EQ(std::memcmp(r.pBuffer, chunk.data(), chunk.size()), 0);
  EXPECT_EQ(r.pPayload, r.pBuffer + r.dwHeaderLen);
  EXPECT_EQ(r.qwStreamPos, 0u);
}

struct AcceptCase {
  const char* name;
  VideoChunkFields fields;
  int frames;
  uint16_t width, height;
};

TEST_F(Demux18Test, HeaderChecks) {
  auto with = [](auto change) {
    VideoChunkFields f;
    change(f);
    return f;
  };
  const AcceptCase cases[] = {
      {"width field 10", with([](auto& f) { f.widthField = 10; }), 0, 0, 0},
      {"width field 11", with([](auto& f) { f.widthField = 11; }), 1, 176, 288},
      {"height field 80", with([](auto& f) { f.heightField = 80; }), 1, 352, 1280},
      {"height field 81", with([](auto& f) { f.heightField = 81; }), 0, 0, 0},
      {"1920x1072 reported as 1080", with([](auto& f) { f.widthField = 120, f.heightField = 67; }), 1, 1920, 1080},
      {"1920x1088 unchanged", with([](auto& f) { f.widthField = 120, f.heightField = 68; }), 1, 1920, 1088},
      {"kind pair 2/1", with([](auto& f) { f.kind = 2, f.subKind = 1; }), 0, 0, 0},
      {"kind pair 2/2", with([](auto& f) { f.kind = 2, f.subKind = 2; }), 1, 352, 288},
      {"kind pair 1/2", with([](auto& f) { f.kind = 1, f.subKind = 2; }), 1, 352, 288},
      {"kind pair 3/0", with([](auto& f) { f.kind = 3, f.subKind = 0; }), 1, 352, 288},
      {"nine records", with([](auto& f) { f.textFlag = 1, f.records.resize(9); }), 0, 0, 0},
      {"eight records", with([](auto& f) { f.textFlag = 1, f.records.resize(8); }), 1, 352, 288},
      {"character width 0", with([](auto& f) {
         f.textFlag = 1;
         f.records.resize(1);
         f.records[0].charWidthField = 0;
       }),
       0, 0, 0},
      {"text of 2817 bytes, more than its slot", with([](auto& f) {
         f.textFlag = 1;
         f.records.resize(1);
         f.records[0].text.assign(2817, 'x');
       }),
       1, 352, 288},
  };
  for (const auto& c : cases) {
    d_->Reset();
    const auto chunk = VideoChunk(c.fields, kPayload);
    PushClosed(chunk);
    auto frames = Take();
    ASSERT_EQ(static_cast<int>(frames.size()), c.frames) << c.name;
    if (c.frames) {
      EXPECT_EQ(frames[0]->wWidth, c.width) << c.name;
      EXPECT_EQ(frames[0]->wHeight, c.height) << c.name;
    }
    Drop();
  }
}

TEST_F(Demux18Test, ChunkTakingNoBytesIsInvalid) {
  // H and L both 0: the chunk's own magic would stand "behind" it.
  auto empty = VideoChunk({}, {});
  empty[4] &= 0xF0, empty[5] = 0, empty[6] &= 0x3F;
  const auto good = VideoChunk({}, kPayload);
  PushClosed(Cat({empty, good}));
  auto frames = Take();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0]->qwStreamPos, empty.size());
}

TEST_F(Demux18Test, KeyFrameTextIsLatchedForItsGroup) {
  VideoChunkFields key;
  key.textFlag = 1;
  key.records.resize(3);
  for (int k = 0; k < 3; ++k) {
    key.records[k].text = "line " + std::to_string(k);
    key.records[k].extentXField = 2;  // 16 pixels / 8 per character: 2 codes
    key.records[k].codes = {static_cast<uint16_t>(0x100 + k), 0x200};
    key.records[k].posXField = static_cast<uint16_t>(10 + k);
  }
  VideoChunkFields p;
  p.frameKind = 1;
  VideoChunkFields key2;  // a key frame without text ends the latch
  PushClosed(Cat({VideoChunk(key, kPayload), VideoChunk(p, kPayload), VideoChunk(p, kPayload),
                  VideoChunk(key2, kPayload), VideoChunk(p, kPayload)}));
  auto frames = Take();
  ASSERT_EQ(frames.size(), 5u);
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(frames[i]->wOsdCount, 3) << i;
    ASSERT_NE(frames[i]->pOsdRecords, nullptr);
    for (int k = 0; k < 3; ++k) {
      const OsdRecord& r = frames[i]->pOsdRecords[k];
      EXPECT_EQ(r.wPosX, (10 + k) * 4);
      EXPECT_EQ(r.wExtentX, 16);
      EXPECT_EQ(r.wCharWidth, 8);
      EXPECT_EQ(r.wCodes[0], 0x100 + k);
      EXPECT_EQ(r.wCodes[1], 0x200);
      ASSERT_EQ(r.wTextLen, 6);
      EXPECT_EQ(std::memcmp(r.byText, key.records[k].text.data(), 6), 0);
    }
  }
  EXPECT_EQ(frames[0]->wOsdType, 1);
  EXPECT_EQ(frames[1]->wOsdType, 0) << "the flag is the chunk's own";
  EXPECT_EQ(frames[3]->wOsdCount, 0);
  EXPECT_EQ(frames[3]->pOsdRecords, nullptr);
  EXPECT_EQ(frames[4]->wOsdCount, 0);
}

TEST_F(Demux18Test, TextStopsAtTheHeaderLength) {
  VideoChunkFields f;
  f.textFlag = 1;
  f.records.resize(1);
  f.records[0].text.assign(40, 't');
  const auto full = VideoChunk(f, {});
  const uint32_t natural = static_cast<uint32_t>(full.size());
  // Cut H inside the text: 3 bytes of payload length and 10 text bytes lie beyond it.
  // The payload length is then read at H, from the first payload bytes.
  f.headerLen = static_cast<int32_t>(natural - 13);
  std::vector<uint8_t> payload(100, 0x42);
  payload[0] = 0, payload[1] = 0, payload[2] = 100;
  PushClosed(VideoChunk(f, payload));
  auto frames = Take();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0]->pOsdRecords[0].wTextLen, 30) << "only the bytes stored are counted";
}

// A text longer than the 2816 bytes of its slot keeps the slot's worth; the rest of it is
// stepped over, so the records after it and the payload are read where they stand, and
// the chunk (a key frame here, with its group) is kept. The formats with bit-packed
// headers share the rule.
TEST(Demux18Text, TextLongerThanItsSlotKeepsTheChunk) {
  VideoChunkFields f;
  f.textFlag = 1;
  f.records.resize(2);
  std::string longText(3000, 'a');
  for (size_t i = 2816; i < longText.size(); ++i) longText[i] = 'z';  // never stored
  f.records[0].text = longText;
  f.records[1].text = "after";
  const std::vector<uint8_t> payload(100, 0x42);
  const auto chunk = VideoChunk(f, payload);
  // The chunk, a 4-byte word (a gap for types 6 and 7, the trailing word of type 3) and the
  // next magic.
  const auto stream = Cat({chunk, {0xEE, 0xEE, 0xEE, 0xEE}, {'0', '0', 'd', 'b', 0, 0, 0, 0}});
  for (uint32_t type : {6u, 7u, 3u}) {
    SCOPED_TRACE(type);
    CDemux* d = Demux_create(type);
    ASSERT_EQ(Demux_push(d, stream.data(), static_cast<uint32_t>(stream.size())), 1);
    _tagFRAME* frame = Demux_get(d);
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->wFrameType, 0x2000);
    EXPECT_EQ(frame->dwPayloadLen, payload.size());
    EXPECT_EQ(std::vector<uint8_t>(frame->pPayload, frame->pPayload + frame->dwPayloadLen), payload);
    ASSERT_EQ(frame->wOsdCount, 2);
    const OsdRecord& r0 = frame->pOsdRecords[0];
    EXPECT_EQ(r0.wTextLen, 2816);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(r0.byText), r0.wTextLen), std::string(2816, 'a'));
    const OsdRecord& r1 = frame->pOsdRecords[1];
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(r1.byText), r1.wTextLen), "after");
    EXPECT_EQ(Demux_release(d, frame), 1);
    EXPECT_EQ(Demux_destroy(d), 1);
  }
}

TEST_F(Demux18Test, GapsBetweenChunks) {
  const auto a = VideoChunk({}, kPayload);
  const std::vector<uint8_t> gap = {1, 2, 3, 4};
  PushClosed(Cat({a, gap, a, a}));
  auto frames = Take();
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_EQ(frames[1]->qwStreamPos, a.size() + 4);
  EXPECT_EQ(frames[2]->qwStreamPos, 2 * a.size() + 4);
  Drop();
  // A 5-byte gap is no gap: the chunk is skipped and the next one found by searching.
  d_->Reset();
  PushClosed(Cat({a, {9, 9, 9, 9, 9}, a}));
  EXPECT_EQ(Take().size(), 1u);
}

TEST_F(Demux18Test, IncompleteChunkWaitsForItsSuccessor) {
  const auto a = VideoChunk({}, kPayload);
  const auto both = Cat({a, a});
  // Header, payload and the 8 bytes behind: one byte short of them is not enough.
  Push(std::vector<uint8_t>(both.begin(), both.begin() + a.size() + 7));
  EXPECT_EQ(Demux_count(d_), 0);
  Push(std::vector<uint8_t>(both.begin() + a.size() + 7, both.end()));
  EXPECT_EQ(Demux_count(d_), 1);
  EXPECT_EQ(Demux_end(d_), 1);
  EXPECT_EQ(Demux_count(d_), 2) << "the last chunk ends exactly at the end of the data";
  EXPECT_EQ(Demux_end(d_), 1);
  EXPECT_EQ(Demux_count(d_), 2);
}

// A recorder that writes gaps writes one behind the last chunk too: at the end of the data
// a chunk followed by exactly its 4-byte gap is released; other tails keep it waiting.
TEST_F(Demux18Test, EndOfDataReleasesALastChunkFollowedByItsGap) {
  const auto a = VideoChunk({}, kPayload);
  const auto sound = AudioChunk(1, 2, 40, std::vector<uint8_t>(320, 0x55));
  const struct {
    size_t tail;
    int frames;  // after the end-of-data step
  } cases[] = {{0, 2}, {4, 2}, {3, 1}, {5, 1}};
  for (const auto& last : {a, sound}) {
    for (const auto& c : cases) {
      d_->Reset();
      Push(Cat({a, last, std::vector<uint8_t>(c.tail, 0xEE)}));
      ASSERT_EQ(Demux_count(d_), 1) << c.tail;
      Demux_end(d_);
      auto frames = Take();
      ASSERT_EQ(frames.size(), static_cast<size_t>(c.frames)) << "tail " << c.tail << ", last " << last.size();
      Drop();
    }
  }
}

TEST_F(Demux18Test, EndOfDataKeepsAnUnfinishedChunk) {
  const auto a = VideoChunk({}, kPayload);
  const auto both = Cat({a, a});
  for (size_t cut : {a.size() + 10, a.size() + 40, both.size() - 1}) {
    d_->Reset();
    Push(std::vector<uint8_t>(both.begin(), both.begin() + cut));
    Demux_end(d_);
    EXPECT_EQ(Demux_count(d_), 1) << cut;
    Push(std::vector<uint8_t>(both.begin() + cut, both.end()));  // the recording grew
    Demux_end(d_);
    EXPECT_EQ(Demux_count(d_), 2) << cut;
    Take();
    Drop();
  }
}

TEST_F(Demux18Test, HeaderCutShortWaitsThenParses) {
  VideoChunkFields f;
  f.extFlag = 1;  // 35 bytes of fixed fields, more than the 32 the loop waits for
  const auto a = VideoChunk(f, kPayload);
  const auto bytes = Cat({a, a});
  for (size_t cut : {32, 33, 34, 35}) {
    d_->Reset();
    Push(std::vector<uint8_t>(bytes.begin(), bytes.begin() + cut));
    EXPECT_EQ(Demux_count(d_), 0);
    Push(std::vector<uint8_t>(bytes.begin() + cut, bytes.end()));
    EXPECT_EQ(Demux_count(d_), 1) << cut;
    Take();
    Drop();
  }
}

TEST_F(Demux18Test, ChunkTooLargeForTheBufferIsSkipped) {
  VideoChunkFields big;
  big.payloadLen = 0x100000;  // claims a megabyte: could never be held
  const auto a = VideoChunk({}, kPayload);
  PushClosed(Cat({VideoChunk(big, kPayload), a}));
  auto frames = Take();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0]->dwPayloadLen, kPayload.size());
}

struct AudioCase {
  uint8_t kind, codec;
  uint16_t type;
};

TEST_F(Demux18Test, AudioChunks) {
  const AudioCase cases[] = {{1, 1, 0x1001}, {1, 2, 0x1000}, {1, 3, 0x1002}, {3, 1, 0x1000}, {2, 2, 0}, {1, 4, 0}};
  const std::vector<uint8_t> pcm(320, 0xD5);
  for (const auto& c : cases) {
    d_->Reset();
    const auto chunk = AudioChunk(c.kind, c.codec, 0x01020304, pcm);
    PushClosed(chunk);
    auto frames = Take();
    ASSERT_EQ(frames.size(), 1u);
    const _tagFRAME& r = *frames[0];
    EXPECT_EQ(r.wFrameType, c.type);
    EXPECT_EQ(r.byStreamKind, c.kind);
    EXPECT_EQ(r.bySubKind, c.codec);
    EXPECT_EQ(r.dwTimeStamp, 0x01020304u);
    EXPECT_EQ(r.dwHeaderLen, 12u);
    EXPECT_EQ(r.dwPayloadLen, 320u);
    EXPECT_EQ(r.dwFrameNo, 0u);
    EXPECT_EQ(r.wWidth, 0);
    EXPECT_EQ(std::memcmp(r.pBuffer, chunk.data(), chunk.size()), 0);
    Drop();
  }
}

TEST_F(Demux18Test, AudioLongerThan1024IsCut) {
  const std::vector<uint8_t> pcm(1500, 1);
  auto chunk = AudioChunk(1, 2, 0, pcm);
  PushClosed(chunk);
  EXPECT_EQ(Take().size(), 0u) << "no magic behind the first 1024 bytes";
  d_->Reset();
  // With a magic right behind 1024 bytes the chunk is taken as 1024 bytes.
  std::memcpy(chunk.data() + 12 + 1024, "00db", 4);
  PushClosed(std::vector<uint8_t>(chunk.begin(), chunk.begin() + 12 + 1024));
  auto frames = Take();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0]->dwPayloadLen, 1024u);
}

TEST(Demux18Handles, FactoryCodesAndTag) {
  for (uint32_t code : {2u, 6u, 7u}) {
    CDemux* d = Demux_create(code);
    ASSERT_NE(d, nullptr) << code;
    EXPECT_EQ(d->dwClassTag, kTagST18);
    EXPECT_EQ(Demux_count(d), 0);
    EXPECT_EQ(Demux_destroy(d), 1);
    EXPECT_EQ(Demux_destroy(d), 0) << "a destroyed handle is no longer live";
  }
}

TEST(Demux18Handles, ReleaseOfForeignOrFakeRecords) {
  CDemux* d = Demux_create(6);
  _tagFRAME fake[2]{};
  std::memcpy(reinterpret_cast<uint8_t*>(&fake[0]) + 112, "MFQK", 4);
  EXPECT_EQ(Demux_release(d, &fake[0]), 0) << "a tag alone does not make a frame";
  Demux_destroy(d);
}

}  // namespace
}  // namespace kq
