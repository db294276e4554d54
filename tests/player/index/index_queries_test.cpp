#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "player/index/index_recording.h"
#include "player/index/indexed_file.h"
#include "player/index_queries.h"

namespace kq {
namespace {

using test::ChunkKind;
using test::IndexChunk;

class MeasuredFile : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { file_ = new test::IndexedFile(test::MeasuredRecording()); }
  static void TearDownTestSuite() {
    delete file_;
    file_ = nullptr;
  }
  static const CInputFile* Source() { return file_->Source(); }
  static test::IndexedFile* file_;
};
test::IndexedFile* MeasuredFile::file_ = nullptr;

TEST_F(MeasuredFile, DurationAndFrameCount) {
  EXPECT_EQ(IndexTotalFrames(Source()), 300u);
  EXPECT_EQ(IndexFileTime(Source()), 60u);
  EXPECT_EQ(IndexFileDuration(Source()), 60999u);
}

TEST_F(MeasuredFile, KeyFrameAtOrBeforeAndAfterTheTarget) {
  struct Case {
    uint32_t value, mode;
    int32_t at;    // expected entry, -1 none
    int32_t next;  // entry after it, -1 none
  } const cases[] = {
      {2500, kKeyFrameByTime, 1, 2},
      {4000, kKeyFrameByTime, 2, -1},
      {0, kKeyFrameByTime, 0, 1},
      {1999, kKeyFrameByTime, 0, 1},
      {61000, kKeyFrameByTime, 2, -1},
      {0xFFFFFFFFu, kKeyFrameByTime, -1, -1},
      {49, kKeyFrameByNumber, 0, 1},
      {50, kKeyFrameByNumber, 1, 2},
      {299, kKeyFrameByNumber, 2, -1},
      {300, kKeyFrameByNumber, 2, -1},
      {10, 3, -1, -1},
      {10, 0, -1, -1},
  };
  // The target wraps at 2^32 like the counters: the largest value lands before the first.
  const uint32_t times[] = {5000, 7000, 9000};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "value " << c.value << " mode " << c.mode);
    EXPECT_EQ(FindKeyFrameEntry(Source(), c.value, c.mode), c.at);
    KeyFrameIndexEntry e{};
    EXPECT_EQ(GetKeyFramePos(Source(), c.value, c.mode, &e), c.at >= 0 ? 1 : 0);
    if (c.at >= 0) {
      EXPECT_EQ(e.dwTimeStamp, times[c.at]);
    }
    KeyFrameIndexEntry n{};
    EXPECT_EQ(GetNextKeyFramePos(Source(), c.value, c.mode, &n), c.next >= 0 ? 1 : 0);
    if (c.next >= 0) {
      EXPECT_EQ(n.dwTimeStamp, times[c.next]);
    }
  }
  EXPECT_EQ(GetKeyFramePos(Source(), 0, kKeyFrameByTime, nullptr), 0);
}

TEST_F(MeasuredFile, IndexInfoSizeProtocol) {
  uint32_t size = 0;
  ASSERT_EQ(GetIndexInfo(Source(), nullptr, &size), 1);
  EXPECT_EQ(size, 48u);
  std::vector<KeyFrameIndexEntry> table(4);
  size = 64;  // larger than needed: copied, and the caller's value stays
  ASSERT_EQ(GetIndexInfo(Source(), reinterpret_cast<uint8_t*>(table.data()), &size), 1);
  EXPECT_EQ(size, 64u);
  EXPECT_EQ(table[1].dwFrameNo, 150u);
  EXPECT_EQ(table[2].dwTimeStamp, 9000u);
  EXPECT_EQ(table[3].qwFilePos, 0u);
  size = 47;
  EXPECT_EQ(GetIndexInfo(Source(), reinterpret_cast<uint8_t*>(table.data()), &size), 0);
  size = 48;
  EXPECT_EQ(GetIndexInfo(Source(), nullptr, &size), 0);
  EXPECT_EQ(GetIndexInfo(Source(), reinterpret_cast<uint8_t*>(table.data()), nullptr), 0);
}

TEST_F(MeasuredFile, PositionOfThePictureOnScreen) {
  struct Case {
    uint32_t timeStamp;
    float pos;
    uint32_t playTime;
  } const cases[] = {
      {0, 0.0f, 0}, {4000, 0.0f, 0}, {5000, 0.0f, 0}, {5000 + 60999 / 2 + 1, 0.5f, 30500}, {65999, 1.0f, 60999}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.timeStamp);
    EXPECT_NEAR(IndexPlayPos(Source(), c.timeStamp), c.pos, 1e-4);
    EXPECT_EQ(IndexPlayTime(Source(), c.timeStamp), c.playTime);
  }
  // Host-callback times of a file count from its first key frame; a stream's do not.
  const CInputX* source = Source();
  EXPECT_EQ(source->FirstKeyFrameTime(), 5000u);
  EXPECT_EQ(CInputStream().FirstKeyFrameTime(), 0u);
  // Counted from the first key frame; a number below it is taken as it is.
  EXPECT_EQ(IndexPlayedFrames(Source(), 150), 51u);
  EXPECT_EQ(IndexPlayedFrames(Source(), 100), 1u);
  EXPECT_EQ(IndexPlayedFrames(Source(), 0), 0u);
  EXPECT_EQ(IndexPlayedFrames(Source(), 42), 42u);
}

TEST(IndexQueries, TableOf1500KeyFrames) {
  std::vector<IndexChunk> c;
  for (uint32_t i = 0; i < 1500; ++i) c.push_back({ChunkKind::kKey, i, i * 40, 16});
  test::IndexedFile f(test::WriteIndexRecording(c).bytes);
  uint32_t size = 0;
  ASSERT_EQ(GetIndexInfo(f.Source(), nullptr, &size), 1);
  EXPECT_EQ(size, 24000u);
  EXPECT_EQ(IndexTotalFrames(f.Source()), 1500u);
}

// Without a key frame there is nothing to measure from: no duration, no frames, no entry.
TEST(IndexQueries, FileWithoutKeyFrames) {
  std::vector<IndexChunk> c;
  for (uint32_t i = 0; i < 40; ++i) c.push_back({ChunkKind::kPredicted, 500 + i, 80000 + i * 40});
  test::IndexedFile f(test::WriteIndexRecording(c).bytes);
  ASSERT_TRUE(f.Input().Index().Complete());
  EXPECT_EQ(IndexTotalFrames(f.Source()), 0u);
  EXPECT_EQ(IndexFileDuration(f.Source()), 0u);
  EXPECT_EQ(IndexFileTime(f.Source()), 0u);
  EXPECT_EQ(IndexPlayPos(f.Source(), 80400), 0.0f);
  KeyFrameIndexEntry e{};
  EXPECT_EQ(GetKeyFramePos(f.Source(), 0, kKeyFrameByTime, &e), 0);
  EXPECT_EQ(GetNextKeyFramePos(f.Source(), 0, kKeyFrameByNumber, &e), 0);
  uint32_t size = 0;
  EXPECT_EQ(GetIndexInfo(f.Source(), nullptr, &size), 1);
  EXPECT_EQ(size, 0u);
  size = 16;
  EXPECT_EQ(GetIndexInfo(f.Source(), nullptr, &size), 1);
}

// Until the index is complete the durations answer 0, and the position is the read
// position in the file.
TEST(IndexQueries, IncompleteIndexAnswersFromTheReadPosition) {
  const auto bytes = test::WriteIndexRecording(test::Groups(100, 5000, 300, 25, 200)).bytes;
  test::IndexedFile f(bytes, /*build=*/false);
  EXPECT_EQ(IndexTotalFrames(f.Source()), 0u);
  EXPECT_EQ(IndexFileDuration(f.Source()), 0u);
  EXPECT_EQ(FindKeyFrameEntry(f.Source(), 0, kKeyFrameByTime), -1);
  uint32_t size = 0;
  EXPECT_EQ(GetIndexInfo(f.Source(), nullptr, &size), 0);
  ASSERT_EQ(f.Input().InputFileSetPos(bytes.size() / 4), 0);
  EXPECT_NEAR(IndexPlayPos(f.Source(), 6000), 0.25f, 1e-3);
  EXPECT_EQ(IndexPlayPos(f.Source(), 0), 0.0f);
  EXPECT_EQ(IndexPlayTime(f.Source(), 6000), 6000u);  // no first key frame met
  EXPECT_EQ(IndexPlayedFrames(f.Source(), 120), 121u);
}

TEST(IndexQueries, NoFileSource) {
  EXPECT_EQ(FindKeyFrameEntry(nullptr, 0, kKeyFrameByTime), -1);
  KeyFrameIndexEntry e{};
  EXPECT_EQ(GetKeyFramePos(nullptr, 0, kKeyFrameByTime, &e), 0);
  uint32_t size = 0;
  EXPECT_EQ(GetIndexInfo(nullptr, nullptr, &size), 0);
  EXPECT_EQ(IndexFileTime(nullptr), 0u);
  EXPECT_EQ(IndexTotalFrames(nullptr), 0u);
  EXPECT_EQ(IndexPlayedFrames(nullptr, 5), 0u);
  EXPECT_EQ(IndexPlayPos(nullptr, 5), 0.0f);
  EXPECT_EQ(IndexPlayTime(nullptr, 5), 0u);
}

}  // namespace
}  // namespace kq
