/*
 * Checks how file and memory sources open, recognise a stream and deliver its bytes. RawStream and
 * WithHeader make the bytes, TempFile puts them on disk, and the tests compare what a CInputFile
 * or CInputStream returns with the same bytes. A source is opened first and then read or
 * repositioned; the read position moves on by what was delivered. The calls report differently:
 * opening gives 1 or 0, InputFileSetPos gives 0 or -1, and InputFileRead gives a byte count, where
 * 0 stands for the end as well as for a failure.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "player/input_source.h"

namespace kq {
namespace {

// A file of the test's own under /tmp, removed at the end.
class TempFile {
 public:
  explicit TempFile(const std::vector<uint8_t>& bytes) {
    char name[] = "/tmp/kq_source_XXXXXX";
    const int fd = mkstemp(name);
    EXPECT_GE(fd, 0);
    path_ = name;
    if (!bytes.empty()) {
      EXPECT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    close(fd);
  }
  ~TempFile() { unlink(path_.c_str()); }
  const std::string& Path() const { return path_; }
  // Widens byte by byte, which is right only for ASCII paths such as the template above;
  // NonAsciiWidePath therefore builds its wide path itself.
  std::wstring Wide() const { return std::wstring(path_.begin(), path_.end()); }

 private:
  std::string path_;
};

// Recognised without a stream header: a bit-packed chunk start, then a pattern.
std::vector<uint8_t> RawStream(size_t size) {
  // Needs a size of at least 5, since bytes 0 to 4 are overwritten below.
  std::vector<uint8_t> v(size);
  // i * 7 alone repeats every 256 bytes, so pieces read from different multiples of 256 would look
  // the same. The i / 251 term shifts each repetition, and a read from the wrong position then
  // fails the comparison.
  for (size_t i = 0; i < size; ++i) v[i] = static_cast<uint8_t>(i * 7 + i / 251);
  std::memcpy(v.data(), "00dc", 4);
  v[4] = 0xD0;
  return v;
}

// The magic is 8 characters, copied without its NUL, so size must be at least 8.
std::vector<uint8_t> WithHeader(const char* magic, size_t size) {
  std::vector<uint8_t> v(size, 0x33);
  std::memcpy(v.data(), magic, 8);
  return v;
}

TEST(InputFileOpen, FailuresLeaveNothingBehind) {
  TempFile empty({});
  TempFile unrecognised(std::vector<uint8_t>(5000, 0x20));
  TempFile refused(WithHeader("KQTR8300", 5000));
  const std::string dir = "/tmp/kq_source_dir_" + std::to_string(getpid());
  ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
  const std::string fifo = "/tmp/kq_source_fifo_" + std::to_string(getpid());
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);  // nobody writes: opening must not wait
  const std::string cases[] = {empty.Path(),   unrecognised.Path(),
                               refused.Path(), dir,
                               fifo,           "/tmp/kq_source_missing_" + std::to_string(getpid())};
  for (const auto& path : cases) {
    // A new source for each path, so nothing kept from one failure can hide or cause another.
    CInputFile f;
    EXPECT_EQ(f.InputFileOpenPrefixed(path.c_str(), nullptr), 0) << path;
    EXPECT_EQ(f.pStreamInfo, nullptr) << path;
    EXPECT_EQ(f.GetHeaderLength(), 0u) << path;
    // Far smaller than kInputReadSize: enough here because a source that failed to open must write
    // nothing.
    uint8_t buf[16];
    EXPECT_EQ(f.InputFileRead(buf), 0u) << path;
  }
  CInputFile f;
  EXPECT_EQ(f.InputFileOpen(nullptr), 0);
  rmdir(dir.c_str());
  unlink(fifo.c_str());
}

TEST(InputFileOpen, RecognisesAndKeepsTheHeader) {
  TempFile raw(RawStream(300));
  TempFile dltw(WithHeader("KQTRDLTW", 4000));
  CInputFile a;
  ASSERT_EQ(a.InputFileOpen(raw.Wide().c_str()), 1);
  EXPECT_EQ(a.pStreamInfo->dwStreamType, 6u);
  EXPECT_EQ(a.GetHeaderLength(), 0u);
  CInputFile b;
  ASSERT_EQ(b.InputFileOpen(dltw.Wide().c_str()), 1);
  EXPECT_EQ(b.pStreamInfo->dwStreamType, 7u);
  ASSERT_EQ(b.GetHeaderLength(), 64u);
  std::vector<uint8_t> head(64);
  ASSERT_EQ(b.GetHeader(head.data()), 1);
  EXPECT_EQ(std::memcmp(head.data(), "KQTRDLTW", 8), 0);
}

TEST(InputFileOpen, NonAsciiWidePath) {
  // The bytes C3 A9 are U+00E9 in UTF-8, so the wide path below must be converted to UTF-8 to
  // reach this file. A hex escape takes in every hex digit that follows; the t and the underscore
  // end it here.
  const std::string path = "/tmp/kq_source_\xC3\xA9t\xC3\xA9_" + std::to_string(getpid());
  FILE* out = std::fopen(path.c_str(), "wb");
  ASSERT_NE(out, nullptr);
  const auto bytes = RawStream(100);
  std::fwrite(bytes.data(), 1, bytes.size(), out);
  std::fclose(out);
  const std::wstring wide = L"/tmp/kq_source_\u00e9t\u00e9_" + std::to_wstring(getpid());
  CInputFile f;
  EXPECT_EQ(f.InputFileOpen(wide.c_str()), 1);
  unlink(path.c_str());
}

TEST(InputFileRead, SmallFileThenEnd) {
  const auto bytes = RawStream(300);
  TempFile t(bytes);
  CInputFile f;
  ASSERT_EQ(f.InputFileOpen(t.Wide().c_str()), 1);
  std::vector<uint8_t> buf(kInputReadSize);
  ASSERT_EQ(f.InputFileRead(buf.data()), 300u);
  EXPECT_EQ(std::memcmp(buf.data(), bytes.data(), 300), 0);
  EXPECT_EQ(f.InputFileRead(buf.data()), 0u);
  EXPECT_EQ(f.InputFileAtEnd(), 1);
}

TEST(InputFileRead, PiecesPositionsAndEnd) {
  const auto bytes = RawStream(1572864);  // 1.5 MB
  TempFile t(bytes);
  CInputFile f;
  ASSERT_EQ(f.InputFileOpen(t.Wide().c_str()), 1);
  std::vector<uint8_t> buf(kInputReadSize);
  // The 1572864 bytes are exactly three pieces of 524288, so the fourth read finds the end and not
  // a short piece.
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(f.InputFileRead(buf.data()), kInputReadSize) << i;
    EXPECT_EQ(std::memcmp(buf.data(), bytes.data() + i * kInputReadSize, kInputReadSize), 0) << i;
  }
  EXPECT_EQ(f.InputFileRead(buf.data()), 0u);

  // Also shows that a source which has reached its end can be moved back and read again.
  ASSERT_EQ(f.InputFileSetPos(100000), 0);  // not on a view boundary
  ASSERT_EQ(f.InputFileRead(buf.data()), kInputReadSize);
  EXPECT_EQ(std::memcmp(buf.data(), bytes.data() + 100000, kInputReadSize), 0);
  EXPECT_EQ(f.ReadPos(), 100000u + kInputReadSize);

  // One byte past the end is refused, while the end itself, set below, is a valid position that
  // reads 0 bytes.
  EXPECT_EQ(f.InputFileSetPos(bytes.size() + 1), -1);
  EXPECT_EQ(f.ReadPos(), 100000u + kInputReadSize) << "a refused position changes nothing";
  ASSERT_EQ(f.InputFileSetPos(bytes.size()), 0);
  EXPECT_EQ(f.InputFileRead(buf.data()), 0u);
}

TEST(InputFileRead, FileThatShrinksOrVanishes) {
  const auto bytes = RawStream(1572864);
  TempFile t(bytes);
  CInputFile f;
  ASSERT_EQ(f.InputFileOpen(t.Wide().c_str()), 1);
  std::vector<uint8_t> buf(kInputReadSize);
  ASSERT_EQ(f.InputFileRead(buf.data()), kInputReadSize);
  // 75712 bytes are still left behind the first piece, but a piece that was whole when the file
  // was opened must not arrive shortened.
  ASSERT_EQ(truncate(t.Path().c_str(), 600000), 0);
  // The second piece now ends past the file: nothing is delivered and the position stays.
  EXPECT_EQ(f.InputFileRead(buf.data()), 0u);
  EXPECT_EQ(f.ReadPos(), kInputReadSize);
  // Chosen to miss by little: 80000 + 524288 = 604288, which is 4288 bytes past the new end.
  ASSERT_EQ(f.InputFileSetPos(80000), 0);
  EXPECT_EQ(f.InputFileRead(buf.data()), 0u);
  EXPECT_EQ(f.ReadPos(), 80000u);
  ASSERT_EQ(truncate(t.Path().c_str(), 0), 0);
  unlink(t.Path().c_str());
  ASSERT_EQ(f.InputFileSetPos(0), 0);
  EXPECT_EQ(f.InputFileRead(buf.data()), 0u);
}

// The prefix is host memory: a record followed by its text.
struct PrefixBlock {
  // The tests cast this block to HeaderPrefix, so the length must stay first with the text
  // directly behind it.
  uint32_t dwLen;
  char text[16];
};

struct PrefixCase {
  const char* name;
  uint32_t len;
  const char* text;
  std::vector<uint8_t> data;
  // Bytes by which the pointer must advance and the length must drop; 0 where the prefix does not
  // apply.
  uint32_t skipped;
};

TEST(HeaderPrefix, Rule) {
  auto data = [](std::string s, size_t total) {
    std::vector<uint8_t> v(s.begin(), s.end());
    v.resize(total, 'z');
    return v;
  };
  auto abcNul = data("ABC", 20);
  // Bytes 4 to 7 stay 'z' although the block holds zeros there: the comparison ends at the text's
  // NUL, yet all 8 bytes are skipped. With "ABCD" the 'D' meets that NUL and nothing is skipped. A
  // length of 0 compares the text alone, so there the 'D' does not matter and 3 bytes go.
  abcNul[3] = 0;
  const PrefixCase cases[] = {
      {"text then NUL, length 8", 8, "ABC", abcNul, 8},
      {"text continues, length 8", 8, "ABC", data("ABCD", 20), 0},
      {"text only", 0, "ABC", data("ABCD", 20), 3},
      {"length exceeds text", 5, "AB", data("ABxyz", 20), 0},
      {"prefix not shorter than data", 0, "ABC", data("ABC", 3), 0},
      {"different text", 0, "ABC", data("ABD", 20), 0},
  };
  for (const auto& c : cases) {
    PrefixBlock block{c.len, {}};
    // The block starts zeroed and its last byte is never written, so the text stays terminated.
    std::strncpy(block.text, c.text, sizeof block.text - 1);
    const auto* prefix = reinterpret_cast<const HeaderPrefix*>(&block);
    const uint8_t* p = c.data.data();
    uint32_t len = static_cast<uint32_t>(c.data.size());
    ApplyHeaderPrefix(prefix, &p, &len);
    EXPECT_EQ(p - c.data.data(), c.skipped) << c.name;
    EXPECT_EQ(len, c.data.size() - c.skipped) << c.name;
  }
}

TEST(HeaderPrefix, FileAndStreamRecogniseBehindIt) {
  std::vector<uint8_t> bytes = {'H', 'D', 'R', '1'};
  const auto body = WithHeader("KQTRIPCH", 200);
  bytes.insert(bytes.end(), body.begin(), body.end());
  PrefixBlock block{4, "HDR1"};
  const auto* prefix = reinterpret_cast<const HeaderPrefix*>(&block);
  CInputStream s;
  ASSERT_EQ(s.InputStreamOpenPrefixed(bytes.data(), static_cast<uint32_t>(bytes.size()), prefix), 1);
  EXPECT_EQ(s.pStreamInfo->dwStreamType, 8u);
  EXPECT_EQ(std::memcmp(s.pHeader, "KQTRIPCH", 8), 0);
  TempFile t(bytes);
  CInputFile f;
  ASSERT_EQ(f.InputFileOpenPrefixed(t.Path().c_str(), prefix), 1);
  std::vector<uint8_t> buf(kInputReadSize);
  // All 204 bytes come back, prefix included: it is skipped for recognition, not for reading.
  ASSERT_EQ(f.InputFileRead(buf.data()), bytes.size());
  EXPECT_EQ(buf[0], 'H') << "reading starts at the file's start";
  // The same file without the prefix is refused, so the opens above succeeded because of it.
  CInputFile plain;
  EXPECT_EQ(plain.InputFileOpenPrefixed(t.Path().c_str(), nullptr), 0);
}

TEST(InputStream, OpenAndFileHead) {
  CInputStream bad;
  const auto junk = std::vector<uint8_t>(100, 1);
  EXPECT_EQ(bad.InputStreamOpen(junk.data(), 100), 0);
  EXPECT_EQ(bad.pStreamInfo, nullptr);
  EXPECT_EQ(bad.InputStreamOpen(nullptr, 100), 0);

  CInputStream hdr;
  const auto h = WithHeader("KQTRIPCA", 40);  // fewer than 64 bytes given
  ASSERT_EQ(hdr.InputStreamOpen(h.data(), 40), 1);
  uint32_t size = 0;
  ASSERT_EQ(GetFileHead(&hdr, nullptr, &size), 1);
  EXPECT_EQ(size, 64u);
  // Filled with 0xFF so that the zeros expected in bytes 40 to 63 must have been written by the
  // call.
  std::vector<uint8_t> buf(64, 0xFF);
  size = 63;
  EXPECT_EQ(GetFileHead(&hdr, buf.data(), &size), 0);
  size = 100;
  ASSERT_EQ(GetFileHead(&hdr, buf.data(), &size), 1);
  // A larger buffer is accepted and its size is left at 100, not lowered to 64.
  EXPECT_EQ(size, 100u);
  EXPECT_EQ(std::memcmp(buf.data(), h.data(), 40), 0);
  for (int i = 40; i < 64; ++i) EXPECT_EQ(buf[i], 0) << "bytes never given read as 0";
  // The size is still 100 here: asking for the length takes a null buffer together with a size of
  // 0.
  EXPECT_EQ(GetFileHead(&hdr, nullptr, &size), 0);
  EXPECT_EQ(GetFileHead(nullptr, buf.data(), &size), 0);

  CInputStream raw;
  const auto r = RawStream(64);
  ASSERT_EQ(raw.InputStreamOpen(r.data(), 64), 1);
  size = 0;
  // A stream without a header is no failure: the call succeeds and reports a length of 0.
  ASSERT_EQ(GetFileHead(&raw, buf.data(), &size), 1);
  EXPECT_EQ(size, 0u);
}

}  // namespace
}  // namespace kq
