// The shapes of H.264 that cameras send, each written by the sample-stream writer and held
// against libavcodec's own decode of the same H.264 (the packets from the first key frame
// on, in stream order, drained at the end): without B-frames; with 1, 2 and 3 B-frames,
// with and without a B-pyramid; a long group; a recording that begins in the middle of a
// group; a change of picture size. Each goes through a file port's every road (play with
// its pace on the test clock, seeks by time, position and frame number, steps both ways,
// reverse play) and through KQ_PLAY_DecodeOneFrame. What a port shows is read where the
// display draws it (the draw callback grabs the picture on screen) and where the display
// callback hands it over; each picture is known by its bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "api/port_table.h"
#include "kqmux/chunk_stream.h"
#include "platform/mm_timer.h"
#include "player/input_source.h"
#include "player/play/play_host.h"
#include "player/player.h"
#include "player/stream_frames.h"
#include "player/video_render.h"

extern "C" {
#include <libavutil/log.h>
}

namespace kq {
namespace {

using testing::DriveUntil;
using testing::LetTimePass;
using testing::TakeMessages;
using testing::TempFile;
using testing::WriteStream;
using testing::WrittenStream;

constexpr uint32_t kPort = 17;
constexpr uint32_t kStreamPort = 18;
constexpr uint32_t kFileEndMsg = 0x0400 + 27;
constexpr int kFps = 25;

struct Shape {
  const char* name;
  int bframes;
  bool pyramid;
  int frames;
  int gop;
  int joinAt;    // the recording begins with this frame of the stream (0: at its start)
  int resizeAt;  // the pictures from this one on are 352 x 288, those before 176 x 144 (0: none)
};

void PrintTo(const Shape& s, std::ostream* os) { *os << s.name; }

const Shape kShapes[] = {
    {.name = "no_bframes", .bframes = 0, .pyramid = false, .frames = 40, .gop = 12, .joinAt = 0, .resizeAt = 0},
    {.name = "b1", .bframes = 1, .pyramid = false, .frames = 40, .gop = 12, .joinAt = 0, .resizeAt = 0},
    {.name = "b2", .bframes = 2, .pyramid = false, .frames = 40, .gop = 12, .joinAt = 0, .resizeAt = 0},
    {.name = "b2_pyramid", .bframes = 2, .pyramid = true, .frames = 40, .gop = 12, .joinAt = 0, .resizeAt = 0},
    {.name = "b3", .bframes = 3, .pyramid = false, .frames = 40, .gop = 12, .joinAt = 0, .resizeAt = 0},
    {.name = "b3_pyramid", .bframes = 3, .pyramid = true, .frames = 40, .gop = 12, .joinAt = 0, .resizeAt = 0},
    // a key frame every 4 s
    {.name = "long_group", .bframes = 2, .pyramid = false, .frames = 110, .gop = 100, .joinAt = 0, .resizeAt = 0},
    // a live stream recorded from the middle of a group
    {.name = "joined_late", .bframes = 2, .pyramid = false, .frames = 44, .gop = 12, .joinAt = 5, .resizeAt = 0},
    // the decoder reopens
    {.name = "size_change", .bframes = 2, .pyramid = false, .frames = 40, .gop = 12, .joinAt = 0, .resizeAt = 24},
};

// A size change: the pictures of two encodes, one after the other, as one stream of chunks
// (sequence numbers and times running on), each part with its own parameter sets.
WrittenStream TwoSizes(const Shape& c) {
  WrittenStream s;
  s.bytes = mux::ChunkStreamHeader(6);
  uint32_t seq = 0;
  const struct {
    int w, h, first, count;
  } parts[] = {{176, 144, 0, c.resizeAt}, {352, 288, c.resizeAt, c.frames - c.resizeAt}};
  for (const auto& part : parts) {
    tools::H264EncoderOptions o;
    o.width = part.w;
    o.height = part.h;
    o.gop = c.gop;
    o.bframes = c.bframes;
    o.bpyramid = c.pyramid;
    for (const tools::EncodedPacket& p : tools::EncodeTestSequence(o, part.count)) {
      mux::VideoChunkFields f;
      f.frameKind = p.key ? 0 : 1;
      f.seqNo = seq++;
      f.relTime = static_cast<uint32_t>((part.first + p.pts) * 1000 / kFps);
      f.widthField = static_cast<uint32_t>(part.w / 16);
      f.heightField = static_cast<uint32_t>(part.h / 16);
      mux::WrittenFrame w{};
      w.frameType = p.key ? KQ_FRAME_KEY : KQ_FRAME_PREDICTED;
      w.seqNo = f.seqNo;
      w.timeStamp = f.relTime;
      w.width = static_cast<uint16_t>(part.w);
      w.height = static_cast<uint16_t>(part.h);
      w.payload = p.data;
      w.streamPos = s.bytes.size();
      const auto chunk = mux::VideoChunk(f, p.data);
      s.bytes.insert(s.bytes.end(), chunk.begin(), chunk.end());
      s.frames.push_back(std::move(w));
    }
  }
  return s;
}

WrittenStream Write(const Shape& c) {
  if (c.resizeAt) return TwoSizes(c);
  mux::ChunkStreamOptions o;
  o.width = 176;
  o.height = 144;
  o.fps = kFps;
  o.frames = c.frames;
  o.gop = c.gop;
  o.bframes = c.bframes;
  o.bpyramid = c.pyramid;
  WrittenStream s = WriteStream(o);
  if (c.joinAt == 0) return s;
  // The stream header, then the chunks from the one it was joined at.
  WrittenStream late;
  late.bytes.assign(s.bytes.begin(), s.bytes.begin() + 64);
  const uint64_t from = s.frames[c.joinAt].streamPos;
  late.bytes.insert(late.bytes.end(), s.bytes.begin() + static_cast<std::ptrdiff_t>(from), s.bytes.end());
  for (size_t i = c.joinAt; i < s.frames.size(); ++i) {
    late.frames.push_back(s.frames[i]);
    late.frames.back().streamPos = s.frames[i].streamPos - from + 64;
  }
  return late;
}

// The stream and what libavcodec makes of it: the pictures in presentation order, each with
// the time stamp and number of its own frame.
struct ShapeStream {
  WrittenStream s;
  std::vector<testing::ReferencePicture> oracle;
  std::vector<uint32_t> frameNo;  // of each oracle picture
  const mux::WrittenFrame* firstKey = nullptr;
  uint32_t latest = 0;  // the latest time stamp of the file

  uint32_t Time(size_t i) const { return static_cast<uint32_t>(oracle[i].pts); }
  // The time of picture i after the first key frame, as file ports count it.
  uint32_t Offset(size_t i) const { return Time(i) - firstKey->timeStamp; }
  size_t Count() const { return oracle.size(); }
  // The first picture whose time after the first key frame is at or above `ms`.
  size_t FirstReaching(uint32_t ms) const {
    size_t i = 0;
    while (i + 1 < Count() && Offset(i) < ms) ++i;
    return i;
  }
  // The oracle picture of the frame at stream position `frame`.
  size_t PictureOf(size_t frame) const {
    const auto it = std::find(frameNo.begin(), frameNo.end(), s.frames[frame].seqNo);
    return static_cast<size_t>(it - frameNo.begin());
  }
  // Stream positions of the key frames.
  std::vector<size_t> Keys() const {
    std::vector<size_t> keys;
    for (size_t i = 0; i < s.frames.size(); ++i)
      if (s.frames[i].frameType == KQ_FRAME_KEY) keys.push_back(i);
    return keys;
  }
};

ShapeStream Make(const Shape& c) {
  ShapeStream m;
  m.s = Write(c);
  std::vector<tools::EncodedPacket> packets;
  std::map<uint32_t, uint32_t> numberAt;
  for (const auto& f : m.s.frames) {
    if (!m.firstKey && f.frameType == KQ_FRAME_KEY) m.firstKey = &f;
    if (!m.firstKey) continue;  // nothing before the first key frame can be decoded
    packets.push_back({f.payload, f.frameType == KQ_FRAME_KEY, f.timeStamp});
    numberAt[f.timeStamp] = f.seqNo;
    if (static_cast<int32_t>(f.timeStamp - m.latest) > 0) m.latest = f.timeStamp;
  }
  testing::ReferenceDecoder ref;
  m.oracle = ref.DecodeAll(packets);
  for (const auto& p : m.oracle) m.frameNo.push_back(numberAt[static_cast<uint32_t>(p.pts)]);
  return m;
}

// What the ports showed.
struct Seen {
  std::mutex mu;
  std::vector<uint32_t> times;               // the display callback's, in call order
  std::vector<std::vector<uint8_t>> handed;  // its pictures
  std::vector<std::vector<uint8_t>> drawn;   // the pictures on screen, as the display drew them
  std::vector<int64_t> drawnAt;              // clock ticks of the draws
  CPlayer* player = nullptr;
};
Seen* g_seen = nullptr;  // the display callback carries no user word

void KQ_STDCALL OnDisplay(uint32_t, uint8_t* buf, uint32_t size, uint32_t w, uint32_t h, uint32_t ts, uint32_t,
                          uint32_t) {
  const size_t bytes = std::min<size_t>(size, size_t{w} * h * 2);
  std::lock_guard l(g_seen->mu);
  g_seen->times.push_back(ts);
  g_seen->handed.emplace_back(buf, buf + bytes);
}

void KQ_STDCALL OnDraw(uint32_t, HDC, uintptr_t user) {
  auto* seen = reinterpret_cast<Seen*>(user);
  std::vector<uint8_t> px;
  uint32_t w = 0, h = 0;
  if (!seen->player->pVideoRender->GrabPicture(&px, &w, &h)) return;
  px.resize(size_t{w} * h * 2);
  std::lock_guard l(seen->mu);
  seen->drawn.push_back(std::move(px));
  seen->drawnAt.push_back(plat::QueryPerformanceCounter());
}

class StreamShapes : public ::testing::TestWithParam<Shape> {
 protected:
  void SetUp() override {
    av_log_set_level(AV_LOG_ERROR);  // the encoder's report of each stream
    g_seen = &seen_;
    m_ = Make(GetParam());
    ASSERT_NE(m_.firstKey, nullptr);
    ASSERT_GT(m_.Count(), 20u);
    for (size_t i = 0; i < m_.Count(); ++i) reference_[m_.oracle[i].yuy2] = static_cast<int>(i);
    ASSERT_EQ(reference_.size(), m_.Count()) << "the pictures of the stream differ from each other";
    // The stream really stores frames out of time order where it has B-frames.
    bool reordered = false;
    for (size_t i = 1; i < m_.s.frames.size(); ++i)
      reordered |= static_cast<int32_t>(m_.s.frames[i].timeStamp - m_.s.frames[i - 1].timeStamp) < 0;
    ASSERT_EQ(reordered, GetParam().bframes > 0);
    wnd_ = KQ_WINDOW_CreateMemory(176, 144, 1);
  }
  void TearDown() override {
    KQ_PLAY_CloseFile(kPort);
    KQ_PLAY_CloseStream(kStreamPort);
    g_seen = nullptr;
    KQ_WINDOW_Destroy(wnd_);
  }

  void Open() {
    file_ = std::make_unique<TempFile>(m_.s.bytes);
    ASSERT_NE(KQ_PLAY_OpenFileA(kPort, file_->Path().c_str()), 0);
    seen_.player = PortPlayer(kPort);
    ASSERT_EQ(KQ_PLAY_SetDisplayCallBack(kPort, &OnDisplay), 1);
    ASSERT_EQ(KQ_PLAY_SetFileEndMsg(kPort, wnd_, kFileEndMsg), 1);
    ASSERT_TRUE(DriveUntil(clock_, [&] { return seen_.player->pInputFile->Index().Complete(); }));
  }
  void Play() {
    ASSERT_EQ(KQ_PLAY_Play(kPort, wnd_), 1);
    ASSERT_EQ(KQ_PLAY_RegisterDrawDCFun(kPort, &OnDraw, reinterpret_cast<uintptr_t>(&seen_)), 1);
  }
  // Plays on until the pictures of the whole file have been handed over.
  void PlayThrough() {
    Play();
    ASSERT_TRUE(DriveUntil(clock_, [&] { return Handed() >= m_.Count(); }));
    Settle();
  }
  size_t Handed() {
    std::lock_guard l(seen_.mu);
    return seen_.handed.size();
  }
  void Settle(uint32_t ms = 400) { LetTimePass(clock_, ms); }
  // The oracle pictures drawn since the last call (-1: a picture the oracle does not have).
  std::vector<int> TakeDrawn() {
    std::lock_guard l(seen_.mu);
    std::vector<int> out;
    for (const auto& px : seen_.drawn) {
      auto it = reference_.find(px);
      out.push_back(it == reference_.end() ? -1 : it->second);
    }
    seen_.drawn.clear();
    seen_.drawnAt.clear();
    return out;
  }
  // Steps the clock until picture i is on screen: drawn last, and its own frame's number the
  // one the port reports.
  bool ReachOnScreen(size_t i) {
    return DriveUntil(clock_, [&] {
      std::lock_guard l(seen_.mu);
      auto it = seen_.drawn.empty() ? reference_.end() : reference_.find(seen_.drawn.back());
      return it != reference_.end() && it->second == static_cast<int>(i) &&
             KQ_PLAY_GetCurrentFrameNum(kPort) == m_.frameNo[i];
    });
  }
  int32_t Driven(const std::function<int32_t()>& call) { return testing::DrivenCall(clock_, call); }
  static std::vector<int> Run(int from, int to) {  // from, from +-1, ..., to
    std::vector<int> v;
    for (int i = from;; i += from <= to ? 1 : -1) {
      v.push_back(i);
      if (i == to) break;
    }
    return v;
  }

  plat::TestClock clock_;
  ShapeStream m_;
  Seen seen_;
  std::map<std::vector<uint8_t>, int> reference_;
  std::unique_ptr<TempFile> file_;
  HWND wnd_ = nullptr;
};

// Every picture once, in presentation order, byte for byte, with its own frame's time (file
// ports count from the first key frame), each drawn when the one before has had the time to
// it; the file's duration is that of its latest picture, and the file-end message comes once.
// A Stop half-way drops what the decoder held back: none of it shows in the next run.
TEST_P(StreamShapes, PlaysEveryPictureInTimeOrderAtItsOwnPace) {
  Open();
  const uint32_t keyNo = m_.firstKey->seqNo;
  EXPECT_EQ(KQ_PLAY_GetFileTimeMilliSec(kPort), m_.latest - m_.firstKey->timeStamp);
  EXPECT_EQ(KQ_PLAY_GetFileTotalFrames(kPort), m_.s.frames.back().seqNo - keyNo + 1) << "counted in stream order";
  Play();
  ASSERT_TRUE(DriveUntil(clock_, [&] { return Handed() >= 5; }));
  ASSERT_EQ(KQ_PLAY_Stop(kPort), 1);
  TakeDrawn();
  {
    std::lock_guard l(seen_.mu);
    seen_.handed.clear();
    seen_.times.clear();
  }
  Play();
  std::vector<KQ_WINDOW_MSG> ends;
  // Each step of the clock waits for the threads to settle, so the draws fall due exactly.
  ASSERT_TRUE(DriveUntil(
      clock_,
      [&] {
        auto m = TakeMessages(wnd_, kFileEndMsg);
        ends.insert(ends.end(), m.begin(), m.end());
        std::lock_guard l(seen_.mu);
        return seen_.drawn.size() >= m_.Count() && !ends.empty();
      },
      20000))
      << Handed() << " of " << m_.Count() << " pictures";
  LetTimePass(clock_, 400);
  EXPECT_EQ(ends.size() + TakeMessages(wnd_, kFileEndMsg).size(), 1u);

  std::lock_guard l(seen_.mu);
  ASSERT_EQ(seen_.handed.size(), m_.Count());
  for (size_t i = 0; i < m_.Count(); ++i) {
    EXPECT_EQ(seen_.times[i], m_.Offset(i)) << "picture " << i;
    EXPECT_TRUE(seen_.handed[i] == m_.oracle[i].yuy2) << "picture " << i;
    if (i > 0) {
      EXPECT_GT(seen_.times[i], seen_.times[i - 1]) << "picture " << i;
    }
  }
  ASSERT_EQ(seen_.drawn.size(), m_.Count());
  const int64_t perMs = plat::QueryPerformanceFrequency() / 1000;
  for (size_t i = 0; i < m_.Count(); ++i) {
    EXPECT_TRUE(seen_.drawn[i] == m_.oracle[i].yuy2) << "drawn " << i;
    if (i == 0) continue;
    EXPECT_EQ((seen_.drawnAt[i] - seen_.drawnAt[i - 1]) / perMs, m_.Time(i) - m_.Time(i - 1)) << "drawn " << i;
  }
}

// A seek by time shows the first picture at or after the time, with its own frame's
// number; steps go on from there one picture each, in time order, forwards and backwards
// across a group's start. A seek by position is one by time. A seek by frame number counts
// frames in stream order and leaves the picture on screen: what follows is the picture after
// that frame in time.
TEST_P(StreamShapes, SeeksAndStepsLandOnThePictureTheTimeOrFrameNames) {
  Open();
  Play();
  ASSERT_TRUE(DriveUntil(clock_, [&] { return Handed() >= 3; }));
  ASSERT_EQ(KQ_PLAY_Pause(kPort), 1);
  Settle();
  const std::vector<size_t> keys = m_.Keys();
  ASSERT_GE(keys.size(), 2u);
  // Three pictures into the second group.
  const size_t k = m_.PictureOf(keys[1]) + 3;
  ASSERT_EQ(Driven([&] { return KQ_PLAY_SetPlayTime(kPort, m_.Offset(k)); }), 1);
  ASSERT_TRUE(ReachOnScreen(k));
  Settle();
  TakeDrawn();
  for (size_t i = 1; i <= 3; ++i) {
    ASSERT_EQ(Driven([&] { return KQ_PLAY_OneByOne(kPort); }), 1);
    ASSERT_TRUE(ReachOnScreen(k + i)) << "forward step " << i;
  }
  // Backwards over the start of the second group.
  for (size_t i = 1; i <= 7; ++i) {
    ASSERT_EQ(KQ_PLAY_OneByOneBack(kPort), 1);
    ASSERT_TRUE(ReachOnScreen(k + 3 - i)) << "backward step " << i;
    Settle(100);
  }
  std::vector<int> steps = Run(static_cast<int>(k + 1), static_cast<int>(k + 3));
  const std::vector<int> back = Run(static_cast<int>(k + 2), static_cast<int>(k - 4));
  steps.insert(steps.end(), back.begin(), back.end());
  EXPECT_EQ(TakeDrawn(), steps) << "one picture a step";
  // Forwards again from the picture on screen.
  ASSERT_EQ(Driven([&] { return KQ_PLAY_OneByOne(kPort); }), 1);
  ASSERT_TRUE(ReachOnScreen(k - 3));

  // The file's whole duration: its latest picture, which with B-frames is not its last frame.
  ASSERT_EQ(Driven([&] { return KQ_PLAY_SetPlayTime(kPort, KQ_PLAY_GetFileTimeMilliSec(kPort)); }), 1);
  ASSERT_TRUE(ReachOnScreen(m_.Count() - 1));

  const uint32_t half = static_cast<uint32_t>(std::trunc(0.5 * KQ_PLAY_GetFileTimeMilliSec(kPort)));
  ASSERT_EQ(Driven([&] { return KQ_PLAY_SetPlayPos(kPort, 0.5f); }), 1);
  const size_t j = m_.FirstReaching(half);
  ASSERT_TRUE(ReachOnScreen(j));
  Settle();

  // The frame after the second group's key frame: with B-frames a reference frame whose
  // picture comes after those of the frames behind it in the stream.
  const size_t target = keys[1] + 1;
  ASSERT_EQ(Driven([&] { return KQ_PLAY_SetCurrentFrameNum(kPort, m_.s.frames[target].seqNo - m_.firstKey->seqNo); }),
            1);
  Settle();
  EXPECT_EQ(KQ_PLAY_GetCurrentFrameNum(kPort), m_.frameNo[j]) << "the picture on screen stays";
  TakeDrawn();
  ASSERT_EQ(Driven([&] { return KQ_PLAY_OneByOne(kPort); }), 1);
  const size_t next = m_.PictureOf(target) + 1;
  ASSERT_TRUE(ReachOnScreen(next));
  Settle();
  EXPECT_EQ(TakeDrawn(), std::vector<int>{static_cast<int>(next)});
}

// Reverse play from the last picture: every picture once, newest first, each group in time
// order, ending on the first; forward play from there shows the rest again in order.
TEST_P(StreamShapes, ReversePlayShowsEveryPictureOnceNewestFirst) {
  Open();
  PlayThrough();
  const int last = static_cast<int>(m_.Count()) - 1;
  ASSERT_TRUE(ReachOnScreen(static_cast<size_t>(last)));
  TakeDrawn();
  ASSERT_EQ(KQ_PLAY_PlayBack(kPort), 1);
  ASSERT_TRUE(ReachOnScreen(0));
  Settle();
  EXPECT_EQ(TakeDrawn(), Run(last - 1, 0));
  EXPECT_EQ(Handed(), m_.Count()) << "reverse play calls no picture callback";
  ASSERT_EQ(Driven([&] { return KQ_PLAY_Play(kPort, nullptr); }), 1);
  ASSERT_TRUE(ReachOnScreen(static_cast<size_t>(last)));
  EXPECT_EQ(TakeDrawn(), Run(1, last));
}

// A live stream (a stream port fed by the host) shows its pictures in time order, each with
// its own frame's time, as soon as the frames after it have come: only the last few wait
// for the stream to go on (the last chunk for the next one's start, the last frame for a
// successor, and what the decoder holds back for reordering). Nothing before the first key
// frame shows.
TEST_P(StreamShapes, LiveStreamShowsItsPicturesInTimeOrder) {
  ASSERT_NE(KQ_PLAY_OpenStream(kStreamPort, m_.s.bytes.data(), 64, 0), 0);
  seen_.player = PortPlayer(kStreamPort);
  ASSERT_EQ(KQ_PLAY_SetDisplayCallBack(kStreamPort, &OnDisplay), 1);
  ASSERT_EQ(KQ_PLAY_SetStreamOpenMode(kStreamPort, 2), 1);  // the stream's own pace
  ASSERT_EQ(KQ_PLAY_Play(kStreamPort, wnd_), 1);
  const uint8_t* at = m_.s.bytes.data() + 64;
  const uint8_t* end = m_.s.bytes.data() + m_.s.bytes.size();
  while (at < end) {
    const uint32_t n = static_cast<uint32_t>(std::min<std::ptrdiff_t>(end - at, 4096));
    if (KQ_PLAY_InputData(kStreamPort, at, n, 0))
      at += n;
    else
      LetTimePass(clock_, 20);
  }
  const size_t waiting = 2 + static_cast<size_t>(GetParam().bframes > 0 ? 2 : 0);
  ASSERT_TRUE(DriveUntil(clock_, [&] { return Handed() + waiting >= m_.Count(); }));
  Settle(1000);
  std::lock_guard l(seen_.mu);
  ASSERT_LE(seen_.handed.size(), m_.Count());
  for (size_t i = 0; i < seen_.handed.size(); ++i) {
    EXPECT_EQ(seen_.times[i], m_.Time(i)) << "picture " << i;
    EXPECT_TRUE(seen_.handed[i] == m_.oracle[i].yuy2) << "picture " << i;
  }
}

// A host decoding the stream itself gets every picture once, in presentation order, with its
// own frame's time and size, whatever pieces the bytes come in; once it stops, those the
// decoder still held back, and the last frame the demultiplexer waited on, come out too.
TEST_P(StreamShapes, DecodeOneFrameHandsOverEveryPictureInTimeOrder) {
  ASSERT_NE(KQ_PLAY_OpenStream(kStreamPort, m_.s.bytes.data(), 64, 0), 0);
  std::vector<uint8_t> buffer(352 * 288 * 2);
  struct Out {
    uint32_t ts, w, h;
    std::vector<uint8_t> bytes;
  };
  std::vector<Out> outs;
  auto call = [&](const uint8_t* data, uint32_t length) {
    FrameOutput out{};
    out.dwSize = static_cast<uint32_t>(buffer.size());
    out.pBuffer = buffer.data();
    uint32_t left = 0;
    const int r = KQ_PLAY_DecodeOneFrame(kStreamPort, data, length, KQ_DATATYPE_YUY2, &out, &left);
    if (out.wDataType == KQ_DATATYPE_YUY2)
      outs.push_back({out.dwTimeStamp, out.dwWidth, out.dwHeight,
                      std::vector<uint8_t>(buffer.begin(), buffer.begin() + out.dwSize)});
    return r;
  };
  auto feed = [&](const uint8_t* data, uint32_t length) {
    int calls = 0;
    for (int r = call(data, length); r == 1; r = call(nullptr, 0)) ASSERT_LT(++calls, 10000);
  };
  std::mt19937 rng(GetParam().frames + GetParam().bframes);
  for (size_t at = 64; at < m_.s.bytes.size();) {
    const size_t n = std::min<size_t>(m_.s.bytes.size() - at, 1 + rng() % 6000);
    feed(m_.s.bytes.data() + at, static_cast<uint32_t>(n));
    at += n;
  }
  EXPECT_LT(outs.size(), m_.Count()) << "the stream's last frames wait for the host to stop";
  ASSERT_EQ(KQ_PLAY_Stop(kStreamPort), 1);
  feed(nullptr, 0);
  ASSERT_EQ(outs.size(), m_.Count());
  for (size_t i = 0; i < m_.Count(); ++i) {
    EXPECT_EQ(outs[i].ts, m_.Time(i)) << "picture " << i;
    EXPECT_EQ(outs[i].w, uint32_t(m_.oracle[i].width)) << "picture " << i;
    EXPECT_EQ(outs[i].h, uint32_t(m_.oracle[i].height)) << "picture " << i;
    EXPECT_TRUE(outs[i].bytes == m_.oracle[i].yuy2) << "picture " << i;
  }
  // A stream pushed after that starts afresh.
  outs.clear();
  feed(m_.s.bytes.data() + 64, static_cast<uint32_t>(m_.s.bytes.size() - 64));
  EXPECT_GT(outs.size(), 0u);
  EXPECT_EQ(outs.front().ts, m_.Time(0));
}

INSTANTIATE_TEST_SUITE_P(Table, StreamShapes, ::testing::ValuesIn(kShapes),
                         [](const ::testing::TestParamInfo<Shape>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace kq
