// Frames of written streams driven through a player by hand, as its decode thread will:
// parse callbacks see every frame in order, video is decoded one frame late into the
// queue, and the display and decode callbacks receive the reference decode with the
// documented arguments.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "api/port_table.h"
#include "api/process.h"
#include "audio/audio_codec.h"
#include "demux/demux.h"
#include "demux/frame.h"
#include "kqplay.h"
#include "platform/debug_output.h"
#include "platform/sync.h"
#include "platform/wave/wave_out.h"
#include "player/companion.h"
#include "player/decode_step.h"
#include "player/frame_pipeline.h"
#include "player/player.h"
#include "player/player_streams.h"
#include "player/stream_frames.h"

namespace kq {
namespace {

using testing::TempFile;
using testing::WriteStream;
using testing::WrittenStream;

// What the host saw, in call order.
struct Seen {
  // The bytes are copied during the call, so checks made after the run do not depend on how long
  // the player keeps its buffer.
  struct Parse {
    uint32_t key, type, len;
    std::vector<uint8_t> bytes;
    uintptr_t user;
    FrameTime time;
  };
  struct ParseEx {
    uint32_t key, frameNo;
    uint16_t type;
    uintptr_t user;
  };
  struct Display {
    uint32_t key, size, w, h, ts, type, reserved;
    std::vector<uint8_t> picture;
  };
  // Keeps the pointer and not the bytes, so do not read through buf once the picture has left the
  // queue.
  struct Display2 {
    uint32_t key, size, w, h, type;
    const uint8_t* buf;
  };
  struct Dec {
    uint32_t key, size;
    std::vector<uint8_t> data;
    // Tells a null buffer from an empty one, since both leave data empty.
    bool null;
    FrameInfo info;
    uintptr_t user;
    FrameTime time;
  };
  std::vector<Parse> parse;
  std::vector<ParseEx> parseEx;
  std::vector<Display> display;
  std::vector<Display2> display2;
  std::vector<Dec> dec;
  std::vector<uint32_t> srcBuf;
  const uint8_t* lastDisplayBuf = nullptr;
};
Seen* g_seen = nullptr;  // the display callbacks carry no user word

// Pointer-sized user words with the high half set: a truncated word would not find its record.
Seen* FromUser(uintptr_t user) { return reinterpret_cast<Seen*>(user ^ 0xA5A5000000000000ull); }
// XOR with the same constant twice gives the pointer back, so this and FromUser must use the same
// value.
uintptr_t ToUser(Seen* s) { return reinterpret_cast<uintptr_t>(s) ^ 0xA5A5000000000000ull; }

void KQ_STDCALL OnParse(uint32_t key, uint8_t* buf, uint32_t type, uintptr_t user, uint32_t len, FrameTime t) {
  // A frame without bytes may come with a null buffer, and a vector must not be built from that.
  FromUser(user)->parse.push_back(
      {key, type, len, buf ? std::vector<uint8_t>(buf, buf + len) : std::vector<uint8_t>{}, user, t});
}
void KQ_STDCALL OnParseEx(uint32_t key, _tagFRAME* f, uintptr_t user) {
  FromUser(user)->parseEx.push_back({key, f->dwFrameNo, f->wFrameType, user});
}
void KQ_STDCALL OnDisplay(uint32_t key, uint8_t* buf, uint32_t size, uint32_t w, uint32_t h, uint32_t ts, uint32_t type,
                          uint32_t reserved) {
  // Copies size bytes unconditionally, so buf has to hold that many.
  g_seen->display.push_back({key, size, w, h, ts, type, reserved, std::vector<uint8_t>(buf, buf + size)});
  g_seen->lastDisplayBuf = buf;
}
void KQ_STDCALL OnDisplay2(uint32_t key, uint32_t size, uint8_t* buf, uint32_t w, uint32_t h, uint32_t type) {
  g_seen->display2.push_back({key, size, w, h, type, buf});
}
void KQ_STDCALL OnDec(uint32_t key, uint8_t* buf, uint32_t size, FrameInfo* info, uintptr_t user, FrameTime* t) {
  FromUser(user)->dec.push_back({key, size, buf ? std::vector<uint8_t>(buf, buf + size) : std::vector<uint8_t>{},
                                 buf == nullptr, *info, user, *t});
}
void KQ_STDCALL OnSourceBuffer(uint32_t, uint32_t remain, uintptr_t user, uintptr_t user2) {
  Seen* s = FromUser(user);
  // The second word is registered as the first plus one, so swapped or shortened words would show
  // here.
  EXPECT_EQ(user2, user + 1);
  s->srcBuf.push_back(remain);
}

// Drives a player by direct calls: Load fills the demultiplexer, DecodeAll moves its frames into
// the picture queue, and DeliverQueue empties that queue into the callbacks, which write to seen_.
// Call them in that order.
class FramePipeline : public ::testing::Test {
 protected:
  void SetUp() override {
    LoadCompanionFunctions(nullptr);
    g_seen = &seen_;
  }
  void TearDown() override {
    // The demultiplexer is dropped under csDemux, the lock the tests also take to install it.
    // g_seen is cleared because seen_ goes with the fixture.
    std::lock_guard l(player_.csDemux);
    player_.pDemux.reset();
    g_seen = nullptr;
  }

  // Opens the player as a stream port on the stream and gives its demultiplexer all its bytes.
  void Load(const WrittenStream& s) {
    // Opening has to come first, as it supplies the dwStreamType that Demux_create is given. The
    // bytes are then pushed in full from the start, header included.
    ASSERT_EQ(OpenPlayerStream(&player_, s.bytes.data(), static_cast<uint32_t>(s.bytes.size())), 1);
    demux_ = Demux_create(player_.dwStreamType);
    ASSERT_NE(demux_, nullptr);
    {
      std::lock_guard l(player_.csDemux);
      // Ownership passes to the player here. demux_ stays a borrowed pointer and dangles as soon
      // as pDemux is reset.
      player_.pDemux.reset(demux_);
    }
    ASSERT_EQ(Demux_push(demux_, s.bytes.data(), static_cast<uint32_t>(s.bytes.size())), 1);
    // Marks the end of the data, after which the last frame can be fetched and decoded too.
    Demux_end(demux_);
    // Sound blocks are delivered at normal speed alone, so tests that expect them rely on this.
    player_.bNormalSpeed = 1;
  }

  // Registers all the callbacks of this file except the source-buffer one, which its own test sets
  // up. Both display callbacks find their record through g_seen, the others through the user word.
  void SetAllCallbacks(uint32_t decFormat) {
    player_.UpdateCallbacks([&](PlayerCallbacks& cb) {
      cb.pfnParse = OnParse;
      cb.dwParseUser = ToUser(&seen_);
      cb.pfnParseEx = OnParseEx;
      cb.dwParseExUser = ToUser(&seen_);
      cb.pfnDisplay = OnDisplay;
      cb.pfnDisplay2 = OnDisplay2;
      cb.pfnDec = OnDec;
      cb.dwDecCbFormat = decFormat;
      cb.dwDecUser = ToUser(&seen_);
    });
    player_.bDecCbEnabled = 1;
  }

  // Every frame fetched and video decoded one frame late, as the decode thread does, the
  // last one at the end of the data; returns the video frames fetched.
  int DecodeAll() { return DecodeQueuedFrames(&player_); }

  // Every queued picture handed to the host, front first, as presentation does.
  std::vector<uint32_t> DeliverQueue() {
    std::vector<uint32_t> delays;
    // The lock is held over the whole loop because PeekFrontPicture returns a pointer into the
    // queue. The delay is read and the picture delivered before DropFrontPicture takes it away.
    std::lock_guard l(player_.csPictures);
    while (DecodedPicture* p = PeekFrontPicture(&player_)) {
      delays.push_back(p->dwDelay);
      DeliverPicture(&player_, p);
      DropFrontPicture(&player_);
    }
    return delays;
  }

  // Decodes the stream's video payloads with an independent decoder. Bit 0x2000 of the frame type
  // marks video; the remaining frames are audio and are left out, so the result has one picture
  // per video frame when all decode.
  static std::vector<testing::ReferencePicture> Reference(const WrittenStream& s) {
    std::vector<tools::EncodedPacket> packets;
    for (const auto& f : s.frames)
      if (f.frameType & 0x2000) packets.push_back({f.payload, f.frameType == KQ_FRAME_KEY, 0});
    testing::ReferenceDecoder ref;
    return ref.DecodeAll(packets);
  }

  // Declared before player_ and so destroyed after it: a callback during the player's destruction
  // would still find its record.
  Seen seen_;
  CPlayer player_;
  CDemux* demux_ = nullptr;
};

// The source order has the day of week third, at index 2, while FrameTime has it last, so st[2]
// moves to the end and the day moves up.
FrameTime TimeOf(const uint16_t st[8]) { return FrameTime{st[0], st[1], st[3], st[4], st[5], st[6], st[7], st[2]}; }
// Compares the raw bytes, which covers all fields at once but relies on FrameTime having no
// padding.
bool Same(const FrameTime& a, const FrameTime& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

TEST_F(FramePipeline, ParseCallbacksSeeEveryFrameInStreamOrder) {
  mux::ChunkStreamOptions o;
  o.frames = 12;
  o.audio = true;
  // A day of week other than 0 lets a misplaced word show up in the time comparison.
  o.start.dayOfWeek = 6;
  const WrittenStream s = WriteStream(o);
  Load(s);
  SetAllCallbacks(KQ_DATATYPE_YUY2);
  player_.dwKey = 0x1234;
  DecodeAll();

  // Both counts are asserted first because the loop indexes the two lists by the written frame's
  // number.
  ASSERT_EQ(seen_.parse.size(), s.frames.size());
  ASSERT_EQ(seen_.parseEx.size(), s.frames.size());
  uint64_t bytes = 0;
  for (size_t i = 0; i < s.frames.size(); ++i) {
    const auto& w = s.frames[i];
    const auto& p = seen_.parse[i];
    EXPECT_EQ(p.key, 0x1234u);
    EXPECT_EQ(p.type, w.frameType) << i;
    EXPECT_EQ(p.len, w.headerLen + w.payload.size()) << i;
    ASSERT_GE(p.bytes.size(), w.payload.size());
    // Compared from the end backwards: the payload must be the tail of the bytes, while the
    // content of the header before it is not checked.
    EXPECT_TRUE(std::equal(w.payload.begin(), w.payload.end(), p.bytes.end() - w.payload.size()))
        << "header then payload, frame " << i;
    EXPECT_EQ(p.user, ToUser(&seen_));
    // The time is compared for video frames alone.
    if (w.frameType & 0x2000) {
      EXPECT_TRUE(Same(p.time, TimeOf(w.stTime))) << "day of week moves last, frame " << i;
    }
    EXPECT_EQ(seen_.parseEx[i].type, w.frameType);
    EXPECT_EQ(seen_.parseEx[i].frameNo, w.seqNo);
    EXPECT_EQ(seen_.parseEx[i].key, 0x1234u);
    bytes += p.len;
  }
  EXPECT_EQ(player_.stBitRate.qwTotalBytes, bytes) << "every frame counted in the statistics";
}

TEST_F(FramePipeline, PicturesReachTheHostAsTheReferenceDecodesThem) {
  mux::ChunkStreamOptions o;
  o.frames = 15;
  o.gop = 6;
  o.audio = true;
  const WrittenStream s = WriteStream(o);
  const auto ref = Reference(s);
  Load(s);
  SetAllCallbacks(KQ_DATATYPE_YUY2);
  player_.dwKey = 5;
  // The extra delay stays as set: the load monitor samples on the stopped clock, never
  // during the test, and its last sample counts as used.
  plat::TestClock clock;
  RestartCpuMonitorForTest();
  g_dwCpuOverload = kCpuSampleUsed;
  player_.dwExtraDelay = 3;
  // The whole stream is queued at once: in open mode 1 that backlog would be shown at once.
  player_.dwStreamOpenMode = 2;
  player_.bDecodeAudio = 0;  // the decode callback gets pictures only
  // The result counts video frames, so the audio frames in the stream do not add to the 15.
  ASSERT_EQ(DecodeAll(), o.frames);
  EXPECT_EQ(GetPictureCount(&player_), uint32_t(o.frames));
  EXPECT_EQ(player_.dwDecodedFrames, uint32_t(o.frames)) << "counted on stream ports";
  ASSERT_NE(player_.stBitRate.dwFrameRate, 0u);
  const std::vector<uint32_t> delays = DeliverQueue();

  // Pointers into s.frames, which stays unchanged for the rest of the test. Audio is skipped so
  // that index i means the same picture in video, ref and the callback lists.
  std::vector<const mux::WrittenFrame*> video;
  for (const auto& f : s.frames)
    if (f.frameType & 0x2000) video.push_back(&f);
  ASSERT_EQ(ref.size(), video.size());
  ASSERT_EQ(seen_.display.size(), video.size());
  ASSERT_EQ(seen_.display2.size(), video.size());
  ASSERT_EQ(seen_.dec.size(), video.size());
  const uint32_t w = 352, h = 288;
  for (size_t i = 0; i < video.size(); ++i) {
    const auto& d = seen_.display[i];
    EXPECT_EQ(d.key, 5u);
    EXPECT_EQ(d.w, w);
    EXPECT_EQ(d.h, h);
    // Packed pictures take two bytes per pixel: 352 * 288 * 2 = 202752.
    EXPECT_EQ(d.size, w * h * 2);
    EXPECT_EQ(d.ts, video[i]->timeStamp) << "stream ports report the frame's own time";
    EXPECT_EQ(d.type, 258u);
    EXPECT_EQ(d.reserved, 0u);
    EXPECT_TRUE(d.picture == ref[i].yuy2) << "picture " << i;
    const auto& d2 = seen_.display2[i];
    EXPECT_EQ(d2.size, w * h * 2);
    EXPECT_EQ(d2.w, w);
    EXPECT_EQ(d2.h, h);
    EXPECT_EQ(d2.type, 258u);
    const auto& c = seen_.dec[i];
    EXPECT_EQ(c.key, 5u);
    EXPECT_TRUE(c.data == ref[i].yuy2) << "decode callback picture " << i;
    EXPECT_EQ(c.info.dwWidth, w);
    EXPECT_EQ(c.info.dwHeight, h);
    EXPECT_EQ(c.info.dwTimeStamp, video[i]->timeStamp);
    EXPECT_EQ(c.info.dwDataType, 258u);
    EXPECT_EQ(c.info.dwFrameRate, player_.stBitRate.dwFrameRate) << "the statistics' frame rate";
    EXPECT_EQ(c.user, ToUser(&seen_));
    EXPECT_TRUE(Same(c.time, TimeOf(video[i]->stTime)));
    // Decoding one frame late is what makes the next time stamp available. Stamps of 80 and 120
    // would give 120 - 80 + 3 = 43. The last picture has no successor and gets plain 0, without
    // the extra 3.
    const uint32_t expectDelay = i + 1 < video.size() ? video[i + 1]->timeStamp - video[i]->timeStamp + 3 : 0;
    EXPECT_EQ(delays[i], expectDelay) << "time to the next frame plus the extra delay; the last one 0";
  }
}

// The YV12 decode callback hands the converted picture with the size of the bytes it
// holds, for plain, field and doubled-buffer sizes.
TEST_F(FramePipeline, Yv12DecodeCallbackSizes) {
  // A 704 x 288 field comes out as 704 x 576. At 352 x 576 the picture needs 405504 bytes but its
  // buffer has 811008, and the display callback reports the buffer's size, not the picture's. The
  // YV12 size follows the picture: 352 * 576 * 3 / 2 = 304128.
  struct Case {
    int codedW, codedH;   // what the encoder makes and the stream announces
    uint32_t outW, outH;  // the picture handed over
    uint32_t bufSize;     // the queue's buffer, as the display callback reports it
    uint32_t yv12Size;
  } cases[] = {
      {.codedW = 1280, .codedH = 720, .outW = 1280, .outH = 720, .bufSize = 1280 * 720 * 2, .yv12Size = 1382400},
      {.codedW = 704, .codedH = 288, .outW = 704, .outH = 576, .bufSize = 704 * 576 * 2, .yv12Size = 704 * 576 * 3 / 2},
      {.codedW = 352, .codedH = 576, .outW = 352, .outH = 576, .bufSize = 352 * 576 * 4, .yv12Size = 352 * 576 * 3 / 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.codedW) + "x" + std::to_string(c.codedH));
    // Each case has its own record and player, so sizes and buffers of one case do not carry over
    // to the next. The record is declared first and therefore outlives the player that reports to
    // it.
    Seen seen;
    g_seen = &seen;
    CPlayer player;
    mux::ChunkStreamOptions o;
    o.width = c.codedW;
    o.height = c.codedH;
    o.frames = 2;
    const WrittenStream s = WriteStream(o);
    // The first 64 bytes are enough to open the port; the whole stream goes to the demultiplexer
    // afterwards.
    ASSERT_EQ(OpenPlayerStream(&player, s.bytes.data(), 64), 1);
    {
      std::lock_guard l(player.csDemux);
      player.pDemux.reset(Demux_create(player.dwStreamType));
      Demux_push(player.pDemux.get(), s.bytes.data(), static_cast<uint32_t>(s.bytes.size()));
      Demux_end(player.pDemux.get());
    }
    player.UpdateCallbacks([&](PlayerCallbacks& cb) {
      cb.pfnDisplay = OnDisplay;
      cb.pfnDec = OnDec;
      cb.dwDecCbFormat = KQ_DATATYPE_YV12;
      cb.dwDecUser = ToUser(&seen);
    });
    DecodeQueuedFrames(&player);
    {
      std::lock_guard l(player.csPictures);
      // Two frames give two pictures even though decoding runs one frame late, because the end of
      // the data flushes the last one.
      ASSERT_EQ(player.lstPictures.size(), 2u);
      DecodedPicture* p = PeekFrontPicture(&player);
      EXPECT_EQ(p->dwBufSize, c.bufSize);
      // Delivering leaves the picture in the queue, so p->pBuffer can still be read below as the
      // source of the expected conversion.
      DeliverPicture(&player, p);
      ASSERT_EQ(seen.display.size(), 1u);
      EXPECT_EQ(seen.display[0].size, c.bufSize);
      EXPECT_EQ(seen.display[0].w, c.outW);
      EXPECT_EQ(seen.display[0].h, c.outH);
      ASSERT_EQ(seen.dec.size(), 1u);
      EXPECT_EQ(seen.dec[0].size, c.yv12Size);
      EXPECT_EQ(seen.dec[0].info.dwDataType, 1537u);
      EXPECT_GE(player.dwYv12BufSize, uint64_t{c.outW} * c.outH * 3 / 2);
      std::vector<uint8_t> want(size_t{c.outW} * c.outH * 3 / 2);
      // The luma plane takes one byte per pixel and the two chroma planes a quarter each. For 704
      // x 576 luma ends at 405504, the second chroma plane starts at 405504 * 5 / 4 = 506880 and
      // the picture ends at 608256.
      const size_t luma = size_t{c.outW} * c.outH;
      CompanionYuyvToYv12(want.data(), want.data() + luma, want.data() + luma * 5 / 4, p->pBuffer, c.outW, c.outH,
                          c.outW);
      EXPECT_TRUE(seen.dec[0].data == want);
    }
  }
  // The local record goes at the end of each round, so the global is pointed back at the
  // fixture's.
  g_seen = &seen_;
}

// A 352 x 288 picture needs 202752 packed bytes and the buffer is given 1000. The decode callback
// is still called once, with a null buffer and size 0, so a host has to be ready for that.
TEST_F(FramePipeline, PictureLargerThanItsBufferIsNotConverted) {
  SetAllCallbacks(KQ_DATATYPE_YV12);
  DecodedPicture* p = NewDecodedPicture();
  p->dwBufSize = 1000;
  ASSERT_EQ(AcquirePictureBuffer(p), 1);
  p->dwWidth = 352;
  p->dwHeight = 288;
  plat::DebugCapture debug;
  DeliverPicture(&player_, p);
  ASSERT_EQ(seen_.dec.size(), 1u);
  EXPECT_TRUE(seen_.dec[0].null);
  EXPECT_EQ(seen_.dec[0].size, 0u);
  EXPECT_EQ(debug.Text(), L"pOutBuff error! Can't convert yuyv to yv12...........\n");
  // This picture was made by hand and did not enter the player's queue, so the test has to release
  // it.
  ReleaseDecodedPicture(p);
}

// The source-buffer callback: silent until its threshold is set, then 5 minus the frames
// queued while fewer than 5 are; never on file ports.
TEST_F(FramePipeline, SourceBufferCallbackFollowsTheQueue) {
  mux::ChunkStreamOptions o;
  o.frames = 8;
  const WrittenStream s = WriteStream(o);
  Load(s);
  // FetchNextFrame is called directly here, so the test holds csDemux for the whole run itself.
  std::lock_guard l(player_.csDemux);
  player_.UpdateCallbacks([&](PlayerCallbacks& cb) {
    cb.pfnSourceBuffer = OnSourceBuffer;
    cb.dwSrcBufUser = ToUser(&seen_);
    cb.dwSrcBufUser2 = ToUser(&seen_) + 1;
  });
  _tagFRAME* frame = nullptr;
  // Takes one of the eight frames, so the counted loop below starts with seven queued.
  ASSERT_EQ(FetchNextFrame(demux_, &player_, &frame), 1);
  Demux_release(demux_, frame);
  EXPECT_TRUE(seen_.srcBuf.empty()) << "no threshold yet";

  player_.UpdateCallbacks([](PlayerCallbacks& cb) { cb.dwSrcBufThreshold = 5; });
  std::vector<uint32_t> expected;
  // The count before each fetch runs 7, 6, 5, 4, 3, 2, 1, 0, 0. The first three are not below 5
  // and give no call; the rest give 1, 2, 3, 4, 5, 5. An empty queue still calls back on each
  // attempt.
  for (int i = 0; i < 9; ++i) {
    const int n = Demux_count(demux_);
    if (n < 5) expected.push_back(5 - n);
    // With nothing queued the fetch fails and there is no frame to release.
    if (FetchNextFrame(demux_, &player_, &frame)) Demux_release(demux_, frame);
  }
  EXPECT_EQ(seen_.srcBuf, expected);
  EXPECT_EQ(expected, (std::vector<uint32_t>{1, 2, 3, 4, 5, 5}));

  seen_.srcBuf.clear();
  // Mode 0 alone silences the callback: the queue is empty and the threshold still set, which gave
  // a 5 just before.
  player_.dwStreamOpenMode = 0;  // as a file port
  FetchNextFrame(demux_, &player_, &frame);
  EXPECT_TRUE(seen_.srcBuf.empty()) << "file ports never call it";
}

// A frame that keeps no bytes reaches the parse callback with none.
TEST_F(FramePipeline, FrameWithoutBytesIsParsedWithLengthZero) {
  // The stream is put together by hand, one audio chunk with an empty payload and then one with
  // 160 bytes, so the second shows that parsing goes on after the empty one.
  std::vector<uint8_t> bytes = mux::ChunkStreamHeader(6);
  const std::vector<uint8_t> none, some(160, 0xD5);
  for (const auto& chunk : {mux::AudioChunk(1, 2, 40, none), mux::AudioChunk(1, 2, 80, some)})
    bytes.insert(bytes.end(), chunk.begin(), chunk.end());
  WrittenStream s;
  s.bytes = bytes;
  Load(s);
  SetAllCallbacks(KQ_DATATYPE_YUY2);
  DecodeAll();
  ASSERT_EQ(seen_.parse.size(), 2u);
  // Length 0 means that not even a header is counted, while for other frames the length is header
  // plus payload.
  EXPECT_EQ(seen_.parse[0].len, 0u);
  EXPECT_TRUE(seen_.parse[0].bytes.empty());
  EXPECT_EQ(seen_.parse[1].len, seen_.parse[1].bytes.size());
  EXPECT_GE(seen_.parse[1].len, 160u);
}

// Sound blocks reach the decode callback at once, only at normal speed, with audio
// decoding on, outside parse-only mode and not in reverse play (which decodes its groups
// forwards).
TEST_F(FramePipeline, SoundBlocksReachTheDecodeCallback) {
  mux::ChunkStreamOptions o;
  o.frames = 6;
  o.audio = true;
  const WrittenStream s = WriteStream(o);
  Load(s);
  ASSERT_NE(AudioCodec_check(player_.pAudioCodec.get()), nullptr);
  SetAllCallbacks(KQ_DATATYPE_YUY2);
  {
    std::lock_guard l(player_.csPictures);
    // Sound blocks are stamped with the time of the current picture. None has been shown in this
    // test, so one with a recognisable time is put in place under the picture lock.
    DecodedPicture cur{};
    cur.dwTimeStamp = 4321;
    player_.SetCurPicture(cur);
  }
  std::lock_guard l(player_.csDemux);
  _tagFRAME* frame = nullptr;
  std::vector<const mux::WrittenFrame*> audio;
  for (const auto& f : s.frames)
    if (!(f.frameType & 0x2000)) audio.push_back(&f);
  ASSERT_FALSE(audio.empty());
  // The first row meets all four conditions and each later row breaks exactly one, so a block that
  // gets through points at the condition that failed.
  struct Mode {
    uint32_t normalSpeed, decodeAudio, parseOnly, reversePlaying;
    bool delivered;
  } modes[] = {{1, 1, 0, 0, true}, {0, 1, 0, 0, false}, {1, 0, 0, 0, false}, {1, 1, 1, 0, false}, {1, 1, 0, 1, false}};
  // Runs on across the modes. Each mode uses up one audio frame, so the stream needs at least as
  // many audio frames as there are modes.
  size_t next = 0;
  for (const Mode& m : modes) {
    player_.bNormalSpeed = m.normalSpeed;
    player_.bDecodeAudio = m.decodeAudio;
    player_.bParseOnly = m.parseOnly;
    player_.bReversePlaying = m.reversePlaying;
    const size_t before = seen_.dec.size();
    // Up to and including the next audio frame.
    while (Demux_count(demux_) > 0 && seen_.parse.size() < s.frames.size()) {
      // The parse callback records each frame in stream order, so the number recorded so far is
      // the index of the frame about to be fetched.
      const size_t parsed = seen_.parse.size();
      if (FetchNextFrame(demux_, &player_, &frame)) Demux_release(demux_, frame);
      if (!(s.frames[parsed].frameType & 0x2000)) break;
    }
    ASSERT_LT(next, audio.size());
    const auto& a = *audio[next++];
    // Fetching alone decodes no video, so the video frames passed on the way add nothing and the
    // difference is the sound block or nothing.
    ASSERT_EQ(seen_.dec.size(), before + (m.delivered ? 1 : 0));
    if (!m.delivered) continue;
    const auto& c = seen_.dec.back();
    // Each A-law byte expands to one two-byte sample, so 160 bytes would give 320.
    EXPECT_EQ(c.size, a.payload.size() * 2) << "16-bit samples of A-law bytes";
    EXPECT_EQ(c.info.dwWidth, 0u);
    EXPECT_EQ(c.info.dwHeight, 0u);
    EXPECT_EQ(c.info.dwTimeStamp, 4321u) << "the time of the picture on screen";
    EXPECT_EQ(c.info.dwDataType, 1538u);
    EXPECT_EQ(c.info.dwFrameRate, 0u);
    EXPECT_TRUE(Same(c.time, FrameTime{})) << "no date";
  }
}

// Global because the callback's user word is already taken by the port number.
std::vector<int32_t> g_closeResults;
void KQ_STDCALL CloseFromInside(uint32_t, uint8_t*, uint32_t, uintptr_t port, uint32_t, FrameTime) {
  g_closeResults.push_back(KQ_PLAY_CloseStream(static_cast<uint32_t>(port)));
  g_closeResults.push_back(KQ_PLAY_CloseFile(static_cast<uint32_t>(port)));
}

// The parse callback tries both close functions for each of the three frames, which makes six
// refusals. A close that went through would destroy the player while DecodeQueuedFrames is still
// working on it.
TEST(HostCallbacks, ClosingThePortFromItsOwnCallbackIsRefused) {
  mux::ChunkStreamOptions o;
  o.frames = 3;
  const WrittenStream s = WriteStream(o);
  const uint32_t port = 77;
  ASSERT_EQ(KQ_PLAY_OpenStream(port, s.bytes.data(), 64, 0), 1);
  ASSERT_EQ(KQ_PLAY_SetParseCallBack(port, CloseFromInside, port, 0), 1);
  CPlayer* player = PortPlayer(port);
  {
    // The demultiplexer is installed by hand and the frames are decoded on the test's thread, so
    // the callback runs inside the DecodeQueuedFrames call below.
    std::lock_guard l(player->csDemux);
    player->pDemux.reset(Demux_create(player->dwStreamType));
    Demux_push(player->pDemux.get(), s.bytes.data(), static_cast<uint32_t>(s.bytes.size()));
    Demux_end(player->pDemux.get());
  }
  DecodeQueuedFrames(player);
  EXPECT_EQ(g_closeResults, (std::vector<int32_t>{0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(PortPlayer(port), player) << "the port stays open";
  // All three frames were still decoded, so the refused closes did not disturb the run.
  EXPECT_EQ(GetPictureCount(player), 3u);
  EXPECT_EQ(KQ_PLAY_CloseStream(port), 1) << "outside the callback the close goes through";
}

// An audio frame of another codec replaces the port's codec, which is decoded by the new
// one and plays on when sound is on at normal speed.
TEST_F(FramePipeline, AudioFrameOfAnotherCodecReplacesTheCodec) {
  // Both rounds use the same player_, so the second also shows that opening again brings the first
  // codec back after it was replaced.
  for (const uint32_t soundOn : {0u, 1u}) {
    SCOPED_TRACE(soundOn ? "sound on" : "sound off");
    plat::WaveTestSink sink;
    std::vector<uint8_t> bytes = mux::ChunkStreamHeader(6);
    const std::vector<uint8_t> payload(159, 0x55);          // G.722 takes groups of 3 bytes
    const auto chunk = mux::AudioChunk(1, 1, 40, payload);  // G.722
    bytes.insert(bytes.end(), chunk.begin(), chunk.end());
    WrittenStream s;
    s.bytes = bytes;
    seen_.dec.clear();
    {
      std::lock_guard l(player_.csDemux);
      // The previous round's demultiplexer goes before Load opens the stream again and installs a
      // new one.
      player_.pDemux.reset();
    }
    Load(s);
    ASSERT_NE(AudioCodec_check(player_.pAudioCodec.get()), nullptr);
    // The header alone sets up codec 0x1000; the change to 0x1001 checked below can come from
    // nothing but the audio frame.
    ASSERT_EQ(player_.dwAudioType, 0x1000u);
    player_.bSoundOn = soundOn;
    SetAllCallbacks(KQ_DATATYPE_YUY2);
    DecodeAll();
    EXPECT_EQ(player_.dwAudioType, 0x1001u);
    // Held to the end of the round, so it covers the reads through codec as well as the reset that
    // destroys it.
    std::lock_guard l(player_.csAudio);
    CAudioCodec* codec = AudioCodec_check(player_.pAudioCodec.get());
    ASSERT_NE(codec, nullptr);
    EXPECT_EQ(codec->dwCodecId.load(), 0x1001u);
    EXPECT_EQ(codec->Playing(), soundOn != 0);
    ASSERT_EQ(seen_.dec.size(), 1u) << "decoded by the new codec";
    EXPECT_EQ(seen_.dec[0].info.dwDataType, 1538u);
    // 159 bytes are 53 groups of 3, each giving 16 bytes of samples: 53 * 16 = 848. A length that
    // is no multiple of 3 would not divide evenly here.
    EXPECT_EQ(seen_.dec[0].size, 159u * 16 / 3);
    // The codec goes before the sink it may play on.
    player_.pAudioCodec.reset();
  }
}

// Normally width * height * 2, but heights of 240 and 288 at widths 704 and 720 get twice that,
// room for the doubled field: 704 x 288 takes as much as 704 x 576. 352 x 576 and 352 x 480 are
// doubled as well. The largest size gives 8589672450 bytes, which does not fit in 32 bits, so the
// product has to be formed in 64.
TEST(PictureBufferSizeRule, FieldAndDoubledSizes) {
  struct Case {
    uint32_t w, h;
    uint64_t bytes;
  } cases[] = {
      {352, 288, 202752},
      {704, 576, 811008},
      {704, 288, 811008},
      {704, 240, 675840},
      {720, 288, 829440},
      {720, 240, 691200},
      {352, 576, 811008},
      {352, 480, 675840},
      {1280, 720, 1843200},
      {0, 0, 0},
      {65535, 65535, uint64_t{65535} * 65535 * 2},
  };
  for (const Case& c : cases) EXPECT_EQ(PictureBufferSize(c.w, c.h), c.bytes) << c.w << "x" << c.h;
}

// The 3 at index 2 is the day of week and ends up behind the milliseconds, with 15 as the day. A
// null source is refused with 0.
TEST(FrameTimeRecord, DayOfWeekMovesLast) {
  const uint16_t st[8] = {2024, 5, 3, 15, 12, 30, 59, 999};
  FrameTime t{};
  EXPECT_EQ(MakeFrameTime(st, &t), 1);
  EXPECT_TRUE(Same(t, FrameTime{2024, 5, 15, 12, 30, 59, 999, 3}));
  EXPECT_EQ(MakeFrameTime(nullptr, &t), 0);
}

}  // namespace
}  // namespace kq
