/*
 * Checks how DetectStreamType classifies a byte buffer. A table of buffers, built to match or
 * narrowly miss a rule, runs through one loop that compares the return code and the fields of a
 * fresh StreamInfo; a second test looks at the copied header bytes. Rows that return 0 still
 * expect type 6, so the return code is what tells a detected type 6 from no detection.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "demux/stream_type.h"

namespace kq {
namespace {

std::vector<uint8_t> Bytes(std::string_view s, size_t total = 0) {
  std::vector<uint8_t> v(s.begin(), s.end());
  if (v.size() < total) v.resize(total, 0);
  return v;
}

// A "00dc" word at `at` followed by a bit-packed header whose byte 4 is `kinds`.
std::vector<uint8_t> ChunkAt(size_t at, uint8_t kinds, size_t total) {
  // at + 5 must not exceed total, because the word and the kinds byte are written at fixed places
  // behind at.
  std::vector<uint8_t> v(total, 0x11);
  std::memcpy(v.data() + at, "00dc", 4);
  v[at + 4] = kinds;
  return v;
}

struct Case {
  const char* name;
  std::vector<uint8_t> data;
  int result;
  uint32_t type;
  uint32_t headerLen;
};

TEST(DetectStreamType, Table) {
  // The row names give the top two bit pairs of the kinds byte: 0xD3 starts with 11 01, hence 3/1,
  // and 0xA0 with 10 10, hence 2/2. Twenty bytes from the word on are enough; at offset 21 of 40
  // there are 19 left, and the chunk is refused.
  std::vector<Case> cases = {
      {"refused 8-byte magic", Bytes("KQTR5KP ", 200), 0, 6, 0},
      {"refused 9-byte magic", Bytes("KQTR5200P", 200), 0, 6, 0},
      {"refused OKWB", Bytes("OKWB", 200), 0, 6, 0},
      {"refused KQTRDLW with space", Bytes("KQTRDLW ", 200), 0, 6, 0},
      {"IPCA header", Bytes("KQTRIPCA", 64), 1, 6, 64},
      {"IPCH header", Bytes("KQTRIPCH", 64), 1, 8, 64},
      {"DLTW header", Bytes("KQTRDLTW", 64), 1, 7, 64},
      {"short IPCA header", Bytes("KQTRIPCA", 40), 1, 6, 64},
      {"19 bytes", ChunkAt(0, 0xD3, 19), 0, 6, 0},
      {"chunk kind 3/1", ChunkAt(0, 0xD3, 20), 1, 6, 0},
      {"chunk kind 3/0", ChunkAt(7, 0xC0, 40), 1, 7, 0},
      {"chunk kind 2/2", ChunkAt(0, 0xA0, 40), 0, 6, 0},
      {"chunk tail past the data", ChunkAt(21, 0xD0, 40), 0, 6, 0},
      {"nothing", Bytes("", 4096), 0, 6, 0},
  };
  // Differs from the 9-byte refusal only in its ninth byte, then holds a chunk.
  auto near = ChunkAt(30, 0xD0, 80);
  std::memcpy(near.data(), "KQTR5200X", 9);
  cases.push_back({"near refused magic", near, 1, 6, 0});
  auto packet = Bytes("", 200);
  const uint8_t word[4] = {0x68, 0x00, 0x62, 0xFF};
  std::memcpy(packet.data() + 101, word, 4);
  cases.push_back({"packet word at odd offset", packet, 1, 8, 0});
  // A fixed-header chunk is passed over; the bit-packed one behind it decides.
  std::vector<uint8_t> fixed(100, 0);
  std::memcpy(fixed.data(), "00dc", 4);
  fixed[4] = 25;
  fixed[12] = 0x34, fixed[13] = 0x12, fixed[16] = 0x36, fixed[17] = 0x12;
  std::memcpy(fixed.data() + 40, "00dc", 4);
  // 0xC1 starts with 11 00, kind 3/0, so the expected type 7 comes from this second chunk.
  fixed[44] = 0xC1;
  cases.push_back({"fixed-header chunk passed over", fixed, 1, 7, 0});
  // A first decision wins: a chunk before a packet word.
  auto both = ChunkAt(0, 0xD0, 200);
  // On its own this word gives type 8, as in the packet row, so type 6 shows that the chunk
  // decided.
  std::memcpy(both.data() + 50, word, 4);
  cases.push_back({"chunk before packet", both, 1, 6, 0});

  for (const auto& c : cases) {
    StreamInfo info;
    EXPECT_EQ(DetectStreamType(c.data.data(), static_cast<uint32_t>(c.data.size()), &info), c.result) << c.name;
    EXPECT_EQ(info.dwStreamType, c.type) << c.name;
    EXPECT_EQ(info.dwHeaderLen, c.headerLen) << c.name;
    EXPECT_EQ(info.dwAudioType, 0x1000u) << c.name;
    EXPECT_EQ(info.pHeader != nullptr, c.headerLen != 0) << c.name;
  }
}

TEST(DetectStreamType, HeaderCopyKeepsOnlyTheBytesGiven) {
  auto data = Bytes("KQTRIPCA", 40);
  // The non-zero fill tells copied bytes from padding: 40 bytes are given, and the other 24 of the
  // 64 must be zero.
  std::memset(data.data() + 8, 0x5A, 32);
  StreamInfo info;
  ASSERT_EQ(DetectStreamType(data.data(), 40, &info), 1);
  EXPECT_EQ(std::memcmp(info.pHeader.get(), data.data(), 40), 0);
  for (int i = 40; i < 64; ++i) EXPECT_EQ(info.pHeader[i], 0) << i;
}

}  // namespace
}  // namespace kq
