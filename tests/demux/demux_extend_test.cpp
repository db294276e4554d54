/*
 * Tests the demultiplexer for stream type 8, first the header check and checksum on their own,
 * then the parser through its push, end, get and release calls. Packets are built by hand or by
 * the writer, pushed whole or in pieces, and the frames that come out are compared with the fields
 * that went in. The text tests follow state that lives in the demultiplexer between packets: the
 * slots a key frame fills and the slot that holds the time. The last tests write whole streams,
 * read them back and repeat one with random piece sizes and damaged bytes.
 */
#include "demux/demux_extend.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "demux/frame_snapshot.h"
#include "demux/packet_time.h"
#include "demux/stream_type.h"
#include "kqmux/packet_stream.h"

// Fixtures name only the packet fields they set; the rest keep the writer's defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace kq {
namespace {

using Bytes = std::vector<uint8_t>;
using mux::PacketRecord;
using mux::VideoPacketFields;

// Lets a unique_ptr end a demultiplexer through the library's own call. Tests declare the pointer
// before the frames they drain, so the frames are given back first and the demultiplexer goes
// last.
struct DemuxCloser {
  void operator()(CDemux* d) const { Demux_destroy(d); }
};
using DemuxPtr = std::unique_ptr<CDemux, DemuxCloser>;

DemuxPtr NewDemux() { return DemuxPtr(Demux_create(8)); }

// A frame taken from the queue, given back when it goes out of scope.
struct Taken {
  // Takes over the duty to release the frame; the demultiplexer must outlive this object.
  Taken(CDemux* demux, _tagFRAME* frame) : d(demux), f(frame) {}
  // A copy would release the same frame a second time.
  Taken(const Taken&) = delete;
  Taken& operator=(const Taken&) = delete;
  CDemux* d;
  _tagFRAME* f;
  ~Taken() {
    if (f) Demux_release(d, f);
  }
  // Takes the length from the record and does not look for a NUL. It checks neither the slot nor
  // the pointer, and a frame without records has a null pOsdRecords, so callers check wOsdCount
  // first.
  std::string Text(int slot) const {
    const OsdRecord& r = f->pOsdRecords[slot];
    return std::string(reinterpret_cast<const char*>(r.byText), r.wTextLen);
  }
};

// Empties the queue in order. The frames stay checked out until the returned vector goes away;
// they are held by pointer because a Taken can be neither copied nor moved.
std::vector<std::unique_ptr<Taken>> Drain(CDemux* d) {
  std::vector<std::unique_ptr<Taken>> out;
  while (_tagFRAME* f = Demux_get(d)) out.push_back(std::make_unique<Taken>(d, f));
  return out;
}

// Counts up from seed and wraps after 255, so a shifted or shortened payload does not compare
// equal.
Bytes Payload(size_t n, uint8_t seed = 0) {
  Bytes p(n);
  for (size_t i = 0; i < n; ++i) p[i] = static_cast<uint8_t>(i + seed);
  return p;
}

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The 16 fixed bytes by hand: sync, H, kind and codec, records, N, checksum, L.
Bytes Fixed(uint16_t h, uint8_t kindCodec, uint8_t n, uint32_t checksum, uint32_t l) {
  // By offset: sync at 0, H at 4, kind in the low three bits of byte 6 with the codec above it,
  // record count at 7, N at 8, checksum at 9 and L at 12, the last two with three bytes each.
  // Tests that damage a packet use these offsets.
  return {0x68,
          0x00,
          0x62,
          0xFF,
          static_cast<uint8_t>(h),
          static_cast<uint8_t>(h >> 8),
          kindCodec,
          0,
          n,
          static_cast<uint8_t>(checksum),
          static_cast<uint8_t>(checksum >> 8),
          static_cast<uint8_t>(checksum >> 16),
          static_cast<uint8_t>(l),
          static_cast<uint8_t>(l >> 8),
          static_cast<uint8_t>(l >> 16),
          0};
}

// The default payload of 64 bytes makes a packet without records 104 bytes long: 16 fixed, 24 of
// video fields, 64 of payload.
Bytes Video(VideoPacketFields f, size_t payload = 64) { return mux::VideoPacket(f, Payload(payload)); }

// --- header check and checksum ---------------------------------------------------------

TEST(PacketChecksum, WorkedExamples) {
  const Bytes payload = Payload(100);  // bytes 0 to 99
  // H 16, L 100, N 10: the first ten bytes sum to 45, the last ten to 945.
  const Bytes ten = Cat({Fixed(16, 0, 10, 0x800000 + 990, 100), payload});
  // Bit 23 is set on top of the sum, so even a sum of 0 is stored as 0x800000 and a stored
  // checksum of 0 is never right.
  EXPECT_EQ(PacketChecksum(ten.data(), ten.data() + 16, 100), 0x800000u + 990);
  EXPECT_EQ(CheckPacketHeader(ten.data(), ten.size()), 1);
  // N 51: 2 x N > L, so only the header bytes 16 to H - 1 count, and there are none.
  const Bytes wide = Cat({Fixed(16, 0, 51, 0x800000, 100), payload});
  EXPECT_EQ(CheckPacketHeader(wide.data(), wide.size()), 1);
  // N 50 still samples both ends: all 100 bytes, 4950.
  const Bytes half = Cat({Fixed(16, 0, 50, 0x800000 + 4950, 100), payload});
  EXPECT_EQ(CheckPacketHeader(half.data(), half.size()), 1);
  // The sum keeps its low 23 bits: a header extension of 40000 bytes of 0xFF.
  Bytes big = Fixed(40016, 0, 0, 0, 4);
  // Fills the extension and the four payload bytes alike; with N 0 the payload bytes stay out of
  // the sum.
  big.resize(40016 + 4, 0xFF);
  const uint32_t sum = 40000u * 0xFF;
  // 40000 * 255 is 10200000. Its low 23 bits are 1811392, and bit 23 adds 8388608.
  EXPECT_EQ(PacketChecksum(big.data(), big.data() + 40016, 4), ((sum & 0x7FFFFF) | 0x800000));
}

// One byte of a good packet changes per case, and the packet is not resealed. The checksum does
// not cover the 16 fixed bytes, so a bad kind or length has to be caught by its own check. The
// packet is 56 bytes long, so H 17 with L 40, or H 16 with L 41, states 57 and runs one byte past
// the data.
TEST(CheckPacketHeader, RefusesEachBadField) {
  const Bytes good = mux::AudioPacket(1, Payload(40));
  struct Case {
    const char* what;
    size_t at;
    uint8_t value;
  };
  const Case cases[] = {
      {"sync", 3, 0xFE},   {"H below 16", 4, 15}, {"H past the data", 4, 17}, {"kind 4", 6, 0x0C},
      {"kind 7", 6, 0x0F}, {"checksum", 9, 0x01}, {"checksum zero", 11, 0},   {"L past the data", 12, 41},
  };
  EXPECT_EQ(CheckPacketHeader(good.data(), good.size()), 1);
  for (const Case& c : cases) {
    Bytes p = good;
    p[c.at] = c.value;
    // A checksum of zero needs all three bytes cleared, not just the one in the table.
    if (c.at == 11) p[9] = p[10] = 0;
    EXPECT_EQ(CheckPacketHeader(p.data(), p.size()), 0) << c.what;
  }
  // L zero, resealed, still fails.
  Bytes zero = Fixed(16, 0, 0, 0, 0);
  // Sealed again so that the checksum is right and only the zero length is left to refuse.
  ASSERT_TRUE(mux::SealPacket(zero.data(), zero.size()));
  EXPECT_EQ(CheckPacketHeader(zero.data(), zero.size()), 0);
  // Fewer bytes than the packet states, or than the fixed part: never read past them.
  EXPECT_EQ(CheckPacketHeader(good.data(), good.size() - 1), 0);
  // One byte short of the fixed part, so not even the length fields may be relied on.
  EXPECT_EQ(CheckPacketHeader(good.data(), 15), 0);
}

// --- the parse loop --------------------------------------------------------------------

TEST(DemuxExtend, FactoryGivesThePacketClass) {
  DemuxPtr d = NewDemux();
  ASSERT_TRUE(d);
  EXPECT_EQ(d->dwClassTag, kTagSTEX);
}

// No further sync or end call is needed here: a packet comes out as soon as all its stated bytes
// are there.
TEST(DemuxExtend, VideoPacketFieldsReachTheFrame) {
  const int64_t t = 1300000000;
  const uint8_t kinds[] = {1, 2, 3};
  for (uint8_t kind : kinds) {
    VideoPacketFields f;
    f.kind = kind;
    f.seqNo = 0xA1B2C3D4;
    f.relTime = 123456;
    f.recTime = t;
    f.ms = 789;
    // The field counts in steps of four pixels: 16383 * 4 = 65532.
    f.width = 65532;  // the widest the 14-bit field holds
    f.height = 1080;
    // Bytes before the first sync are skipped but still count in the stream position checked
    // below.
    const Bytes junk = {1, 2, 3};
    const Bytes packet = Video(f, 500);
    DemuxPtr d = NewDemux();
    const Bytes data = Cat({junk, packet});
    ASSERT_EQ(Demux_push(d.get(), data.data(), static_cast<uint32_t>(data.size())), 1);
    auto frames = Drain(d.get());
    ASSERT_EQ(frames.size(), 1u);
    const _tagFRAME* r = frames[0]->f;
    // Kinds 1, 2 and 3 become 0x2000, 0x2001 and 0x2002.
    EXPECT_EQ(r->wFrameType, 0x2000 + kind - 1);
    EXPECT_EQ(r->byStreamKind, 3);
    EXPECT_EQ(r->bySubKind, 1);
    EXPECT_EQ(r->dwFrameNo, 0xA1B2C3D4u);
    EXPECT_EQ(r->dwTimeStamp, 123456u);
    EXPECT_EQ(r->wWidth, 65532);
    EXPECT_EQ(r->wHeight, 1080);
    const uint16_t st[8] = {2011, 3, 0, 13, 7, 6, 40, 789};
    EXPECT_EQ(0, std::memcmp(r->stTime, st, sizeof(st)));
    EXPECT_EQ(r->qwStreamPos, junk.size());
    EXPECT_EQ(r->dwHeaderLen, 40u);
    EXPECT_EQ(r->dwPayloadLen, 500u);
    ASSERT_NE(r->pBuffer, nullptr);
    EXPECT_EQ(0, std::memcmp(r->pBuffer, packet.data(), packet.size()));
    // The buffer holds the whole packet and the payload pointer leads into it, behind the 16 fixed
    // bytes and the 24 bytes of video fields.
    EXPECT_EQ(r->pPayload, r->pBuffer + 40);
    EXPECT_EQ(r->wOsdType, 3);
    EXPECT_EQ(r->wOsdCount, 0);
    // Without any record so far there is no array at all, though the type above is set.
    EXPECT_EQ(r->pOsdRecords, nullptr);
  }
}

TEST(DemuxExtend, RecordingTimeZeroIsThursdayFirstOfJanuary1970) {
  DemuxPtr d = NewDemux();
  const Bytes p = Video({});
  Demux_push(d.get(), p.data(), static_cast<uint32_t>(p.size()));
  auto frames = Drain(d.get());
  ASSERT_EQ(frames.size(), 1u);
  const uint16_t st[8] = {1970, 1, 4, 1, 0, 0, 0, 0};
  EXPECT_EQ(0, std::memcmp(frames[0]->f->stTime, st, sizeof(st)));
}

// The codec has five bits, so all 32 values are tried. The array leaves entries 4 to 31 at zero,
// and those packets must still come out as frames.
TEST(DemuxExtend, AudioCodecFieldGivesTheFrameType) {
  const uint16_t types[32] = {0x1003, 0x1000, 0x1001, 0x1002};  // the rest map to 0
  for (uint8_t codec = 0; codec < 32; ++codec) {
    DemuxPtr d = NewDemux();
    const Bytes p = mux::AudioPacket(codec, Payload(320));
    Demux_push(d.get(), p.data(), static_cast<uint32_t>(p.size()));
    auto frames = Drain(d.get());
    ASSERT_EQ(frames.size(), 1u) << int(codec);
    const _tagFRAME* r = frames[0]->f;
    EXPECT_EQ(r->wFrameType, types[codec]) << int(codec);
    EXPECT_EQ(r->byStreamKind, 3);
    EXPECT_EQ(r->dwHeaderLen, 16u);
    EXPECT_EQ(r->dwPayloadLen, 320u);
    EXPECT_EQ(r->dwFrameNo, 0u);
    EXPECT_EQ(r->wOsdCount, 0);
    EXPECT_EQ(0, std::memcmp(r->pPayload, p.data() + 16, 320));
  }
}

// The search goes on right behind the bad packet's sync rather than at its stated end, which is
// how a packet inside its payload is found. The inner one starts after 16 header bytes and 4
// filler bytes, at 20.
TEST(DemuxExtend, BadPacketCostsItsSyncAndTheSearchFindsAPacketInsideIt) {
  const Bytes inner = Video({.seqNo = 7});
  // An audio packet whose payload holds a whole video packet, with a wrong checksum.
  Bytes outer = mux::AudioPacket(1, Cat({Bytes(4, 0xEE), inner, Bytes(4, 0xEE)}));
  // Flips one bit of the stored checksum, so the lengths stay plausible and only the sum is wrong.
  outer[9] ^= 1;
  DemuxPtr d = NewDemux();
  Demux_push(d.get(), outer.data(), static_cast<uint32_t>(outer.size()));
  auto frames = Drain(d.get());
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0]->f->dwFrameNo, 7u);
  EXPECT_EQ(frames[0]->f->qwStreamPos, 16u + 4);
}

TEST(DemuxExtend, VideoPacketTooShortForItsFieldsIsRefused) {
  // Valid header and checksum, H 16 and L 23: the video fields would run to offset 40.
  for (uint32_t l : {1u, 23u, 24u}) {
    Bytes p = Cat({Fixed(16, 1, 0, 0, l), Payload(l)});
    ASSERT_TRUE(mux::SealPacket(p.data(), p.size()));
    DemuxPtr d = NewDemux();
    Demux_push(d.get(), p.data(), static_cast<uint32_t>(p.size()));
    // Ends the data so that a missing frame means refused, not still waiting.
    Demux_end(d.get());
    EXPECT_EQ(Drain(d.get()).size(), l < 24 ? 0u : 1u) << l;
  }
}

// The cuts include 0 and the full size, so one of the two pushes may be empty. Frames are drained
// and given back between the pushes, and the two counts must add up to three wherever the cut
// falls.
TEST(DemuxExtend, PacketSplitOverTwoPushesAtAnyByte) {
  const Bytes stream = Cat({Video({.kind = 1, .seqNo = 1, .records = {{0, 1, 2, "text"}, {1, 3, 4, {}, 0}}}),
                            mux::AudioPacket(2, Payload(30)), Video({.kind = 2, .seqNo = 2}, 20)});
  for (size_t cut = 0; cut <= stream.size(); ++cut) {
    DemuxPtr d = NewDemux();
    Demux_push(d.get(), stream.data(), static_cast<uint32_t>(cut));
    const size_t before = Drain(d.get()).size();
    Demux_push(d.get(), stream.data() + cut, static_cast<uint32_t>(stream.size() - cut));
    EXPECT_EQ(before + Drain(d.get()).size(), 3u) << cut;
  }
}

TEST(DemuxExtend, StatedLengthBeyondTheBufferSkipsTheSync) {
  // H 16 and L 0x200000 cannot fit the 1 MB buffer: no wait, the next packet is found.
  Bytes huge = Fixed(16, 1, 0, 0x812345, 0x200000);
  const Bytes data = Cat({huge, Video({.seqNo = 9})});
  DemuxPtr d = NewDemux();
  Demux_push(d.get(), data.data(), static_cast<uint32_t>(data.size()));
  auto frames = Drain(d.get());
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0]->f->dwFrameNo, 9u);
}

// H 16 and L 984 state 1000 bytes, but only 16 + 104 = 120 are there. While more may come the
// parser cannot tell a false sync from a slow packet; the end call settles it, and the search
// moves on from that sync.
TEST(DemuxExtend, IncompletePacketWaitsUntilTheEndOfTheData) {
  // A sync that states 1000 bytes, then a valid packet well inside them.
  const Bytes data = Cat({Fixed(16, 1, 0, 0x812345, 984), Video({.seqNo = 5})});
  DemuxPtr d = NewDemux();
  Demux_push(d.get(), data.data(), static_cast<uint32_t>(data.size()));
  EXPECT_EQ(Demux_count(d.get()), 0) << "a live stream waits for the stated bytes";
  Demux_end(d.get());
  auto frames = Drain(d.get());
  ASSERT_EQ(frames.size(), 1u) << "at the end of a file the packet behind is found";
  EXPECT_EQ(frames[0]->f->dwFrameNo, 5u);
}

TEST(DemuxExtend, ManyPacketsThroughTheFullBuffer) {
  // 3 MB in one push into the 1 MB buffer.
  Bytes data;
  uint32_t n = 0;
  // Each packet has 60040 bytes, so the loop stops at 53 packets, just above 3 MB.
  while (data.size() < 3 * 0x100000) {
    const Bytes p = Video({.kind = 2, .seqNo = n++}, 60000);
    data.insert(data.end(), p.begin(), p.end());
  }
  DemuxPtr d = NewDemux();
  uint32_t got = 0;
  for (size_t at = 0; at < data.size();) {
    // Pieces ignore packet borders: the first holds 11 whole packets, 660440 bytes, and 39560
    // bytes of the twelfth, which must be kept until the next push.
    const uint32_t piece = static_cast<uint32_t>(std::min<size_t>(data.size() - at, 700000));
    ASSERT_EQ(Demux_push(d.get(), data.data() + at, piece), 1);
    at += piece;
    // The running number shows lost, repeated and reordered packets alike.
    for (auto& f : Drain(d.get())) EXPECT_EQ(f->f->dwFrameNo, got++);
  }
  EXPECT_EQ(got, n);
}

// --- text and time records -------------------------------------------------------------

constexpr int64_t kT = 1300000000;  // 2011-03-13 07:06:40

// Expected texts come from the formatter itself, so comparisons with it show that the right time,
// milliseconds and format reached the slot. The literal strings in the tests pin down the layout.
// A length of 0 gives an empty string.
std::string TimeText(int64_t t, uint32_t ms, uint8_t format) {
  char text[kPacketTimeTextSize];
  const uint32_t n = FormatPacketTime(t, ms, format, text, sizeof(text));
  return std::string(text, n);
}

TEST(DemuxExtend, PredictedFramesCarryTheTextLinesAndTheirOwnTime) {
  const Bytes data = Cat({
      Video({.kind = 1, .recTime = kT, .records = {{0, 10, 20, "Gate 1"}, {1, 30, 40, {}, 0}}}),
      Video({.kind = 2, .recTime = kT + 1}),
      Video({.kind = 3, .recTime = kT + 2}),
      Video({.kind = 1, .recTime = kT + 3}),  // key frame without records: the time stays
      Video({.kind = 2, .recTime = kT + 4}),
  });
  DemuxPtr d = NewDemux();
  Demux_push(d.get(), data.data(), static_cast<uint32_t>(data.size()));
  auto frames = Drain(d.get());
  ASSERT_EQ(frames.size(), 5u);
  // The fourth entry repeats kT + 2: a key frame without records leaves the slots as the last
  // predicted frame left them. The predicted frame after it writes its own time again.
  const int64_t shown[5] = {kT, kT + 1, kT + 2, kT + 2, kT + 4};
  for (int i = 0; i < 5; ++i) {
    const Taken& f = *frames[i];
    ASSERT_EQ(f.f->wOsdCount, 2) << i;
    ASSERT_NE(f.f->pOsdRecords, nullptr);
    EXPECT_EQ(f.Text(0), "Gate 1") << i;
    EXPECT_EQ(f.f->pOsdRecords[0].wPosX, 10);
    EXPECT_EQ(f.f->pOsdRecords[0].wPosY, 20);
    EXPECT_EQ(f.Text(1), TimeText(shown[i], 0, 0)) << i;
    EXPECT_EQ(f.f->pOsdRecords[1].wPosX, 30);
    EXPECT_EQ(f.f->pOsdRecords[1].wPosY, 40);
  }
  EXPECT_EQ(frames[1]->Text(1), "2011-03-13 07:06:41");
}

// Formats 0 to 7 give a text. For 8 and 9 the slot is still there but its length must be 0. The
// predicted frame carries no format of its own, so it has to use the one remembered from the key
// frame.
TEST(DemuxExtend, TimeLineInEveryFormat) {
  for (uint8_t format = 0; format < 10; ++format) {
    const Bytes data = Cat({Video({.kind = 1, .recTime = kT, .ms = 250, .records = {{1, 0, 0, {}, format}}}),
                            Video({.kind = 2, .recTime = kT + 61, .ms = 500})});
    DemuxPtr d = NewDemux();
    Demux_push(d.get(), data.data(), static_cast<uint32_t>(data.size()));
    auto frames = Drain(d.get());
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0]->Text(0), TimeText(kT, 250, format)) << int(format);
    EXPECT_EQ(frames[1]->Text(0), TimeText(kT + 61, 500, format)) << int(format);
    EXPECT_EQ(frames[1]->f->pOsdRecords[0].wTextLen, format < 8 ? frames[1]->Text(0).size() : 0u);
  }
}

// The parser remembers which slot holds the time. If new records did not clear that, the last
// frame would overwrite "B" in slot 1 with 07:06:41.
TEST(DemuxExtend, RecordsWithoutATimeLineEndTheOldOne) {
  // The second key frame's records replace the first one's: its predicted frame must show
  // "B" in slot 1, not the time of the first key frame's time line.
  const Bytes data = Cat({
      Video({.kind = 1, .recTime = kT, .records = {{0, 0, 0, "A"}, {1, 0, 0, {}, 2}}}),
      Video({.kind = 1, .recTime = kT, .records = {{0, 0, 0, "A"}, {0, 0, 0, "B"}}}),
      Video({.kind = 2, .recTime = kT + 1}),
  });
  DemuxPtr d = NewDemux();
  Demux_push(d.get(), data.data(), static_cast<uint32_t>(data.size()));
  auto frames = Drain(d.get());
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_EQ(frames[0]->Text(1), "07:06:40");
  ASSERT_EQ(frames[2]->f->wOsdCount, 2);
  EXPECT_EQ(frames[2]->Text(1), "B");
}

// The reset drops the key frame still waiting in the queue but keeps the slots and the time slot.
// The stream position is not set back either, so the next packet starts at key.size().
TEST(DemuxExtend, SlotsOutliveAReset) {
  DemuxPtr d = NewDemux();
  const Bytes key = Video({.kind = 1, .recTime = kT, .records = {{0, 0, 0, "cam"}, {1, 0, 0, {}, 2}}});
  Demux_push(d.get(), key.data(), static_cast<uint32_t>(key.size()));
  Demux_reset(d.get());
  const Bytes next = Video({.kind = 2, .recTime = kT + 5});
  Demux_push(d.get(), next.data(), static_cast<uint32_t>(next.size()));
  auto frames = Drain(d.get());
  ASSERT_EQ(frames.size(), 1u);
  ASSERT_EQ(frames[0]->f->wOsdCount, 2);
  EXPECT_EQ(frames[0]->Text(0), "cam");
  EXPECT_EQ(frames[0]->Text(1), "07:06:45");
  EXPECT_EQ(frames[0]->f->qwStreamPos, key.size());
}

// Records are bounded by the header: the walk stops at a record shorter than its fixed part
// or one that leaves the header, and slots stop at sixteen.
TEST(DemuxExtend, RecordWalkStaysInsideTheHeader) {
  struct Case {
    const char* what;
    std::vector<PacketRecord> records;
    void (*damage)(Bytes&);  // applied before resealing; null for none
    std::vector<std::string> texts;
  };
  // Built in place by a lambda called at once, so the list can be const.
  const auto many = [] {
    std::vector<PacketRecord> r;
    for (int i = 0; i < 20; ++i) r.push_back({0, 0, 0, std::to_string(i)});
    return r;
  }();
  std::vector<std::string> sixteen;
  for (int i = 0; i < 16; ++i) sixteen.push_back(std::to_string(i));
  const Case cases[] = {
      {"other types pass over",
       {{0, 0, 0, "a"}, {5, 0, 0, "xyz"}, {31, 0, 0, ""}, {0, 0, 0, "b"}},
       nullptr,
       {"a", "b"}},
      {"twenty text records fill sixteen slots", many, nullptr, sixteen},
      {"second record shorter than 16",
       {{0, 0, 0, "a"}, {0, 0, 0, "bb"}},
       [](Bytes& p) { p[40 + 17] = 15; },  // record 2 at 40 + 17
       {"a"}},
      {"second record reaches past the header",
       {{0, 0, 0, "a"}, {0, 0, 0, "bb"}},
       [](Bytes& p) { p[40 + 17] = 19; },
       {"a"}},
      {"record count beyond the records present", {{0, 0, 0, "a"}}, [](Bytes& p) { p[7] = 200; }, {"a"}},
      {"first record offset past the header", {{0, 0, 0, "a"}}, [](Bytes& p) { p[16] = 0xFF; }, {}},
      {"first record overlapping the video fields",
       {{0, 0, 0, "a"}},
       [](Bytes& p) { p[16] = 0; },  // walk starts at 16: the width field is no record
       {}},
  };
  // The first record starts at 40 and takes 16 fixed bytes plus its text, so with "a" the second
  // starts at 57, where the low byte of its length lies. "bb" needs 18: stating 15 is below the
  // fixed part, and 19 goes one byte past the header.
  for (const Case& c : cases) {
    Bytes p = Video({.kind = 1, .records = c.records}, 64);
    if (c.damage) {
      c.damage(p);
      // Header bytes from 16 on are part of the checksum. Without a new seal the damaged packet
      // would be refused as a whole and the record walk would never run.
      ASSERT_TRUE(mux::SealPacket(p.data(), p.size()));
    }
    DemuxPtr d = NewDemux();
    Demux_push(d.get(), p.data(), static_cast<uint32_t>(p.size()));
    auto frames = Drain(d.get());
    // A bad record costs only itself and the records behind it; the picture still arrives.
    ASSERT_EQ(frames.size(), 1u) << c.what;
    ASSERT_EQ(frames[0]->f->wOsdCount, c.texts.size()) << c.what;
    for (size_t i = 0; i < c.texts.size(); ++i) EXPECT_EQ(frames[0]->Text(static_cast<int>(i)), c.texts[i]) << c.what;
  }
}

TEST(DemuxExtend, LongestTextRecordIsKeptWhole) {
  // 16 fixed bytes and 2031 of text make 2047, or 2^11 - 1.
  const std::string text(2031, 'x');  // record length 2047, the 11-bit field's most
  const Bytes p = Video({.kind = 1, .records = {{0, 0, 0, text}}});
  DemuxPtr d = NewDemux();
  Demux_push(d.get(), p.data(), static_cast<uint32_t>(p.size()));
  auto frames = Drain(d.get());
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0]->Text(0), text);
}

// --- round trips through the writer ----------------------------------------------------

struct RoundTrip {
  bool header;
  bool audio;
  int timeFormat;
  const char* text;
};

// GoogleTest finds this by its name and argument type and uses it to describe a failing parameter
// set in words instead of raw bytes.
void PrintTo(const RoundTrip& c, std::ostream* os) {
  *os << (c.header ? "header" : "no header") << (c.audio ? ", audio" : "") << ", time format " << c.timeFormat
      << ", text \"" << c.text << '"';
}

mux::PacketStreamOptions Options(const RoundTrip& c) {
  mux::PacketStreamOptions o;
  o.streamHeader = c.header;
  o.width = 176;
  o.height = 144;
  o.frames = 24;
  o.gop = 10;
  o.fps = 10;
  o.audio = c.audio;
  o.timeFormat = c.timeFormat;
  o.text = c.text;
  o.gapEvery = 3;
  return o;
}

// Copies the record out first, because a position in a byte buffer need not be aligned for the
// struct. The slot must be below the frame's record count.
std::string SlotText(const kq::testing::FrameSnapshot& s, size_t slot) {
  OsdRecord r;
  std::memcpy(&r, s.osd.data() + slot * sizeof(OsdRecord), sizeof r);
  return std::string(reinterpret_cast<const char*>(r.byText), r.wTextLen);
}

class PacketRoundTrip : public ::testing::TestWithParam<RoundTrip> {};

// The writer reports what it put into the stream, and that list is compared frame by frame with
// what the parser returns. The type is first detected from the data itself, with 64 bytes of
// stream header or none.
TEST_P(PacketRoundTrip, EveryPacketComesBackAsWritten) {
  const RoundTrip& c = GetParam();
  Bytes data;
  std::vector<mux::WrittenFrame> written;
  std::string error;
  ASSERT_TRUE(mux::WritePacketStream(Options(c), &data, &written, &error)) << error;

  StreamInfo info;
  ASSERT_EQ(DetectStreamType(data.data(), static_cast<uint32_t>(data.size()), &info), 1);
  EXPECT_EQ(info.dwStreamType, 8u);
  EXPECT_EQ(info.dwHeaderLen, c.header ? 64u : 0u);

  const auto frames = kq::testing::SplitAndParse(8, data.data(), data.size(), [] { return 1000; });
  ASSERT_EQ(frames.size(), written.size());
  for (size_t i = 0; i < frames.size(); ++i) {
    _tagFRAME r;
    // The copied record still holds pointer fields from the time of parsing; the checks below read
    // the snapshot's own bytes and osd data instead.
    std::memcpy(&r, frames[i].record.data(), sizeof r);
    const mux::WrittenFrame& w = written[i];
    SCOPED_TRACE(i);
    EXPECT_EQ(r.wFrameType, w.frameType);
    EXPECT_EQ(r.byStreamKind, w.kind);
    EXPECT_EQ(r.bySubKind, w.subKind);
    EXPECT_EQ(r.qwStreamPos, w.streamPos);
    EXPECT_EQ(r.dwHeaderLen, w.headerLen);
    ASSERT_EQ(r.dwPayloadLen, w.payload.size());
    ASSERT_EQ(frames[i].bytes.size(), w.headerLen + w.payload.size());
    EXPECT_TRUE(std::equal(w.payload.begin(), w.payload.end(), frames[i].bytes.begin() + w.headerLen));
    EXPECT_EQ(r.dwFrameNo, w.seqNo);
    EXPECT_EQ(r.dwTimeStamp, w.timeStamp);
    EXPECT_EQ(r.wWidth, w.width);
    EXPECT_EQ(r.wHeight, w.height);
    // Audio frames end here, as the remaining checks concern the date and the texts.
    if (r.wFrameType < 0x2000) continue;
    EXPECT_EQ(0, std::memcmp(r.stTime, w.stTime, sizeof(w.stTime)));
    ASSERT_EQ(r.wOsdCount, w.osdCount);
    if (*c.text) {
      EXPECT_EQ(SlotText(frames[i], 0), c.text);
    }
    if (c.timeFormat >= 0) {
      // Every picture shows its own time, key frame or not.
      struct tm t {};
      // Turns the date back into seconds: tm counts years from 1900 and months from 0. Entry 2,
      // the weekday, is left out because timegm ignores it.
      t.tm_year = w.stTime[0] - 1900;
      t.tm_mon = w.stTime[1] - 1;
      t.tm_mday = w.stTime[3];
      t.tm_hour = w.stTime[4];
      t.tm_min = w.stTime[5];
      t.tm_sec = w.stTime[6];
      // The time line is in the last slot, behind the text line if there is one, so it is slot 0
      // or 1.
      EXPECT_EQ(SlotText(frames[i], w.osdCount - 1),
                TimeText(timegm(&t), w.stTime[7], static_cast<uint8_t>(c.timeFormat)));
    }
  }
}

// Covers the time formats 0 to 7 once each and the stream without a time line twice, with all four
// pairings of stream header and audio. Texts with bytes above 0x7F must come back byte for byte.
INSTANTIATE_TEST_SUITE_P(Streams, PacketRoundTrip,
                         ::testing::Values(RoundTrip{true, true, 0, "Entrance"}, RoundTrip{false, true, 1, "Entrance"},
                                           RoundTrip{true, false, 2, ""}, RoundTrip{false, false, 3, "x"},
                                           RoundTrip{true, true, 4, "\xC3\xC5"}, RoundTrip{true, false, 5, "lobby"},
                                           RoundTrip{false, false, 6, ""}, RoundTrip{true, true, 7, "\xB4\xF3\xC3\xC5"},
                                           RoundTrip{true, true, -1, "no time"}, RoundTrip{false, true, -1, ""}));

// Whatever the pieces, the frames are the same as from one push, damaged packets included.
TEST(PacketSplitProperty, RandomSplitsGiveIdenticalFrames) {
  Bytes data;
  std::string error;
  ASSERT_TRUE(mux::WritePacketStream(Options({true, true, 1, "split"}), &data, nullptr, &error)) << error;
  // The two changed bytes make the parser search and resume in mid-stream, where a dependence on
  // the piece borders would show most easily.
  data[700] ^= 0xFF;
  data[data.size() / 2] ^= 0x01;
  const auto whole = kq::testing::SplitAndParse(8, data.data(), data.size(), [] { return 0; });
  // Makes sure that enough frames survive the damage for the comparison to mean something.
  ASSERT_GT(whole.size(), 30u);
  // The fixed seed repeats the same splits on each run, so a failing round can be run again.
  std::mt19937 rng(2011);
  for (int round = 0; round < 30; ++round) {
    // Ten rounds each with pieces of up to 7, 300 and 70000 bytes: smaller than a packet's fixed
    // part, then of middling size, then large.
    std::uniform_int_distribution<size_t> piece(1, round < 10 ? 7 : round < 20 ? 300 : 70000);
    const auto split = kq::testing::SplitAndParse(8, data.data(), data.size(), [&] { return piece(rng); });
    ASSERT_EQ(split.size(), whole.size()) << round;
    // Compares whole snapshots, so a difference in any part they keep fails, not only in the frame
    // count.
    for (size_t i = 0; i < whole.size(); ++i) ASSERT_TRUE(split[i] == whole[i]) << round << " frame " << i;
  }
}

}  // namespace
}  // namespace kq
