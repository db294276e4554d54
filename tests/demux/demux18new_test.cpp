// Segmented chunk streams: the chunk rules as tables over chunks from the writer's builders,
// then a written stream read back.
#include <gtest/gtest.h>

#include "demux/demux18new.h"
#include "demux/demux_frames.h"
#include "kqmux/chunk_stream.h"
#include "kqmux/segmented_stream.h"

namespace kq {
namespace {

using mux::AudioChunk;
using mux::SegmentedChunk;
using mux::VideoChunk;
using mux::VideoChunkFields;
using test::Cat;
using test::DrainAll;
using test::Handle;
using test::Push;

// Checks the reader made by Handle(3), in which a chunk counts only when a 4-byte word and then
// the next magic follow its payload. Most tests build chunks with the writer's builders, add the
// word with SegmentedChunk, close the stream with a bare magic so the last chunk is complete, then
// push the bytes and drain the frames. The others leave out the closing magic and signal the end
// of the data instead. A fresh handle per case keeps group text and leftover input from leaking
// between cases.
const std::vector<uint8_t> kPic(200, 0x33);
const std::vector<uint8_t> kVideoMagic = {'0', '0', 'd', 'c'};
const std::vector<uint8_t> kAudioMagic = {'0', '0', 'd', 'b'};

// The time follows from the sequence number, 40 per picture, so number 1 gives the timestamp 40
// checked further down. A frame kind of 0 makes a key frame and 1 a predicted one.
VideoChunkFields Fields(uint8_t frameKind = 0, uint32_t seqNo = 1) {
  VideoChunkFields f;
  f.frameKind = frameKind;
  f.seqNo = seqNo;
  f.relTime = 40 * seqNo;
  return f;
}

TEST(Demux18New, ChunksAndTheirWords) {
  const auto video = VideoChunk(Fields(), kPic);
  const struct {
    const char* what;
    std::vector<uint8_t> stream;
    int frames;
    // The first chunk starts at 0 and is followed by its 4-byte word, so the second stands at the
    // chunk's size plus 4. Cases without frames leave this at 0 and it is not compared.
    uint64_t secondPos;  // where the second frame's chunk stands
  } cases[] = {
      {"word then an audio magic", Cat({SegmentedChunk(video), SegmentedChunk(AudioChunk(1, 2, 9, kPic)), kVideoMagic}),
       2, video.size() + 4},
      {"next magic right behind: no word", Cat({video, kAudioMagic, std::vector<uint8_t>(40, 0)}), 0, 0},
      {"eight bytes before the magic", Cat({video, std::vector<uint8_t>(8, 0xEE), kVideoMagic}), 0, 0},
  };
  // The two refused streams have the magic 0 and 8 bytes behind the payload, on either side of the
  // required 4. Neither distance may be taken as a chunk boundary.
  for (const auto& c : cases) {
    Handle h(3);
    Push(h.d, c.stream);
    const auto got = DrainAll(h.d);
    ASSERT_EQ(got.size(), static_cast<size_t>(c.frames)) << c.what;
    if (c.frames > 1) {
      EXPECT_EQ(got[1].rec.qwStreamPos, c.secondPos) << c.what;
    }
  }
}

// Size fields count units of 16 pixels: 22 and 18 give 352x288, and 67 gives 1072. The unsegmented
// reader reports that last height as 1080, so sharing its size rule here would break this test.
TEST(Demux18New, EveryKindPairAndTheSizeAsGiven) {
  const struct {
    uint8_t kind, subKind;
    uint32_t widthField, heightField;
    uint16_t width, height;
  } cases[] = {
      // refused by the unsegmented reader, taken here
      {.kind = 2, .subKind = 1, .widthField = 22, .heightField = 18, .width = 352, .height = 288},
      {.kind = 0, .subKind = 0, .widthField = 22, .heightField = 18, .width = 352, .height = 288},
      // 1072 lines stay 1072
      {.kind = 3, .subKind = 1, .widthField = 120, .heightField = 67, .width = 1920, .height = 1072},
      {.kind = 3, .subKind = 0, .widthField = 120, .heightField = 68, .width = 1920, .height = 1088},
  };
  for (const auto& c : cases) {
    VideoChunkFields f = Fields();
    f.kind = c.kind;
    f.subKind = c.subKind;
    f.widthField = c.widthField;
    f.heightField = c.heightField;
    Handle h(3);
    Push(h.d, Cat({SegmentedChunk(VideoChunk(f, kPic)), kVideoMagic}));
    const auto got = DrainAll(h.d);
    ASSERT_EQ(got.size(), 1u) << int(c.kind) << "," << int(c.subKind);
    EXPECT_EQ(got[0].rec.byStreamKind, c.kind);
    EXPECT_EQ(got[0].rec.bySubKind, c.subKind);
    EXPECT_EQ(got[0].rec.wWidth, c.width);
    EXPECT_EQ(got[0].rec.wHeight, c.height);
    EXPECT_EQ(got[0].rec.wFrameType, 0x2000);
    EXPECT_EQ(got[0].rec.dwTimeStamp, 40u);
    EXPECT_EQ(got[0].payload, kPic);
  }
}

// The type comes from kind and codec together: kind 1 with codecs 1, 2 and 3 gives 0x1001, 0x1000
// and 0x1002. Kind 2 with codec 1 has no type and yields 0, yet its frame is still delivered.
TEST(Demux18New, AudioChunks) {
  const struct {
    uint8_t kind, codec;
    size_t bytes;
    uint16_t type;
    uint32_t payloadLen;
    int frames;
  } cases[] = {
      {.kind = 1, .codec = 2, .bytes = 320, .type = 0x1000, .payloadLen = 320, .frames = 1},
      {.kind = 1, .codec = 1, .bytes = 160, .type = 0x1001, .payloadLen = 160, .frames = 1},
      {.kind = 2, .codec = 1, .bytes = 80, .type = 0, .payloadLen = 80, .frames = 1},
      {.kind = 1, .codec = 3, .bytes = 1024, .type = 0x1002, .payloadLen = 1024, .frames = 1},
      // read as 1024 bytes: no word and magic behind those
      {.kind = 1, .codec = 2, .bytes = 1500, .type = 0, .payloadLen = 0, .frames = 0},
  };
  for (const auto& c : cases) {
    Handle h(3);
    Push(h.d, Cat({SegmentedChunk(AudioChunk(c.kind, c.codec, 12345, std::vector<uint8_t>(c.bytes, 7))), kVideoMagic}));
    const auto got = DrainAll(h.d);
    ASSERT_EQ(got.size(), static_cast<size_t>(c.frames)) << c.bytes;
    // Nothing was drained in a refused case, so indexing the first frame would read past an empty
    // vector.
    if (!c.frames) continue;
    EXPECT_EQ(got[0].rec.wFrameType, c.type);
    EXPECT_EQ(got[0].rec.dwPayloadLen, c.payloadLen);
    EXPECT_EQ(got[0].rec.dwTimeStamp, 0u) << "the chunk's time is not used";
    EXPECT_EQ(got[0].rec.dwHeaderLen, 12u);
  }
}

TEST(Demux18New, HeadersThatCannotBeTaken) {
  // A header length cut below the fixed fields, with a magic placed where such a header
  // would find the next chunk.
  const auto natural = VideoChunk(Fields(), kPic);
  // The builder puts the payload last, so taking its size off the chunk leaves the natural header
  // length.
  const uint32_t H = static_cast<uint32_t>(natural.size() - kPic.size());
  auto cut = natural;
  const uint32_t shortH = 20;
  // The header length is 14 bits wide: the low 4 bits of byte 4, all of byte 5 and the top 2 bits
  // of byte 6. For 20 these become 0, 5 and 0; the masks keep the neighbouring fields that share
  // bytes 4 and 6.
  cut[4] = static_cast<uint8_t>((cut[4] & 0xF0) | (shortH >> 10));
  cut[5] = static_cast<uint8_t>(shortH >> 2);
  cut[6] = static_cast<uint8_t>((cut[6] & 0x3F) | ((shortH & 3) << 6));
  auto shortStream = cut;
  // With a 20-byte header the next magic would be due at 20 + 200 + 4 = 224, and that is where one
  // is put. The chunk therefore passes the magic check and can be refused only for its header
  // being too short.
  shortStream.resize(shortH + kPic.size() + 4);
  shortStream.insert(shortStream.end(), kVideoMagic.begin(), kVideoMagic.end());
  ASSERT_LT(shortH, H);

  VideoChunkFields zero = Fields();
  zero.headerLen = 0;
  zero.payloadLen = 0;
  VideoChunkFields huge = Fields();
  // Waiting for this many bytes would stall the stream for good, so the good chunk behind it comes
  // out only if this one is skipped at once.
  huge.payloadLen = 0xFFFFFF;  // could never be held in the input buffer
  VideoChunkFields narrow = Fields();
  // 10 units of 16 are 160 pixels, one step below the smallest accepted width of 176.
  narrow.widthField = 10;
  const struct {
    const char* what;
    std::vector<uint8_t> bad;
  } cases[] = {
      {"header shorter than its fields", shortStream},
      {"header and payload length 0", VideoChunk(zero, {})},
      {"payload past the buffer", SegmentedChunk(VideoChunk(huge, kPic))},
      {"width below 176", SegmentedChunk(VideoChunk(narrow, kPic))},
  };
  for (const auto& c : cases) {
    Handle h(3);
    // The bad chunks carry sequence number 1 and the good one 9, so the number checked below tells
    // which of them came through. The push itself must still report success.
    ASSERT_EQ(Push(h.d, Cat({c.bad, SegmentedChunk(VideoChunk(Fields(1, 9), kPic)), kVideoMagic})), 1) << c.what;
    const auto got = DrainAll(h.d);
    ASSERT_EQ(got.size(), 1u) << c.what;
    EXPECT_EQ(got[0].rec.dwFrameNo, 9u) << c.what;
  }
}

TEST(Demux18New, SplitAtAnyByteYieldsTheSameFrames) {
  const auto s =
      Cat({SegmentedChunk(VideoChunk(Fields(), kPic)), SegmentedChunk(AudioChunk(1, 2, 0, kPic)), kVideoMagic});
  // Every cut gets its own handle and leaves at least one byte on each side. It falls in turn
  // inside a magic, a header, a payload and the word, and none of these may lose a frame or
  // produce an extra one.
  for (size_t cut = 1; cut < s.size(); ++cut) {
    Handle h(3);
    Push(h.d, std::vector<uint8_t>(s.begin(), s.begin() + cut));
    Push(h.d, std::vector<uint8_t>(s.begin() + cut, s.end()));
    ASSERT_EQ(DrainAll(h.d).size(), 2u) << cut;
  }
}

TEST(Demux18New, LastChunkAtTheEndOfTheData) {
  const auto video = VideoChunk(Fields(), kPic);
  // The last chunk is tried with its word and without it. No magic follows in either case, so it
  // stays back until the end of the data is signalled, and both forms must then be released.
  for (const auto& tail : {SegmentedChunk(video), video}) {
    Handle h(3);
    Push(h.d, Cat({SegmentedChunk(video), tail}));
    EXPECT_EQ(Demux_count(h.d), 1);
    Demux_end(h.d);
    EXPECT_EQ(Demux_count(h.d), 2) << tail.size();
  }
}

TEST(Demux18New, TextRecordsGoWithTheGroupOfPictures) {
  VideoChunkFields key = Fields(0, 1);
  key.textFlag = 1;
  for (const char* t : {"one", "two", "three"}) {
    mux::ChunkTextRecord r;
    r.text = t;
    key.records.push_back(r);
  }
  Handle h(3);
  // Only the key frame carries the records. The two predicted frames must report the same three
  // texts, which the reader has to remember from the key frame.
  Push(h.d, Cat({SegmentedChunk(VideoChunk(key, kPic)), SegmentedChunk(VideoChunk(Fields(1, 2), kPic)),
                 SegmentedChunk(VideoChunk(Fields(1, 3), kPic)), kVideoMagic}));
  const auto got = DrainAll(h.d);
  ASSERT_EQ(got.size(), 3u);
  const std::vector<std::string> want = {"one", "two", "three"};
  for (const auto& g : got) {
    EXPECT_EQ(g.rec.wOsdCount, 3);
    EXPECT_EQ(g.texts, want);
  }
  // A reset forgets the group's count.
  Demux_reset(h.d);
  // A predicted frame is sent first after the reset, because a key frame would replace the
  // remembered records itself and hide a count that had survived.
  Push(h.d, Cat({SegmentedChunk(VideoChunk(Fields(1, 4), kPic)), kVideoMagic}));
  const auto after = DrainAll(h.d);
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(after[0].rec.wOsdCount, 0);
}

TEST(Demux18New, WrittenStreamRoundTrip) {
  mux::ChunkStreamOptions o;
  // 30 pictures in groups of 10 make three groups, so the text has to carry over within a group
  // and be taken up again at the next key frame.
  o.frames = 30;
  o.gop = 10;
  o.audio = true;
  o.text = "yard";
  std::vector<uint8_t> s;
  std::vector<mux::WrittenFrame> want;
  std::string err;
  ASSERT_TRUE(mux::WriteSegmentedStream(o, &s, &want, &err)) << err;
  Handle h(3);
  // Pieces of 1234 bytes ignore chunk boundaries, so chunks get split between pushes. The end call
  // is needed for the last chunk, which has no magic behind it.
  test::PushInPieces(h.d, s, 1234);
  Demux_end(h.d);
  test::ExpectWritten(DrainAll(h.d), want);
}

}  // namespace
}  // namespace kq
