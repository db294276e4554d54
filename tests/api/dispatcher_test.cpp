// KQ_DecProc as a host that never sees port numbers uses it: a recording and a live stream
// taken through every code of the table in the order a viewer would call them, each row
// with the result the code's rule gives and the value it wrote before it was judged.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "api/dispatcher_host.h"
#include "kqwindow.h"
#include "player/play/play_host.h"

namespace kq {
namespace {

using testing::Block;
using testing::DecPort;
using testing::DecStep;
using testing::DrivenCall;
using testing::DriveUntil;
using testing::LetTimePass;
using testing::RunSteps;
using testing::SlotOf;
using testing::TempFile;
using testing::Value;
using testing::WrittenStream;

constexpr uint32_t kFileEndMsg = 0x0400 + 24;

// What the host's callbacks received: the key, and the user word where there is one.
struct Seen {
  // Zero means "not called yet", which the waits in the tests rely on, so a port's key must not be
  // 0: the tests use 7 and 9. The fields are atomic because callbacks such as the index one arrive
  // on another thread while the test polls them.
  std::atomic<uint32_t> display2Key{0}, decKey{0}, parseKey{0}, parseExKey{0}, drawKey{0}, indexKey{0}, sourceKey{0};
  // The tests register a different word for each callback (0x55, 0x77, 0x99, 0xAA, 0x44, 0x31), so
  // a word delivered to the wrong callback shows up as a wrong value. The second display callback
  // has no field here because its signature carries no user word.
  std::atomic<uintptr_t> decUser{0}, parseUser{0}, parseExUser{0}, drawUser{0}, indexUser{0}, sourceUser{0};
};
// Points at the fixture's seen_ from SetUp to TearDown. The callbacks use it without a null check,
// so the port has to be closed before it is cleared.
Seen* g_seen = nullptr;  // the callbacks without a user word need it

void KQ_STDCALL Display2(uint32_t key, uint32_t, uint8_t*, uint32_t, uint32_t, uint32_t) { g_seen->display2Key = key; }
void KQ_STDCALL Dec(uint32_t key, uint8_t*, uint32_t, FrameInfo*, uintptr_t user, FrameTime*) {
  // The user word is stored before the key. A test waits for the key to become non-zero and then
  // reads the word, so with the stores the other way round it could still read 0. The other
  // callbacks with a user word keep the same order.
  g_seen->decUser = user;
  g_seen->decKey = key;
}
void KQ_STDCALL Parse(uint32_t key, uint8_t*, uint32_t, uintptr_t user, uint32_t, FrameTime) {
  g_seen->parseUser = user;
  g_seen->parseKey = key;
}
void KQ_STDCALL ParseEx(uint32_t key, _tagFRAME*, uintptr_t user) {
  g_seen->parseExUser = user;
  g_seen->parseExKey = key;
}
void KQ_STDCALL Draw(uint32_t key, HDC, uintptr_t user) {
  g_seen->drawUser = user;
  g_seen->drawKey = key;
}
void KQ_STDCALL IndexDone(uint32_t key, uintptr_t user) {
  g_seen->indexUser = user;
  g_seen->indexKey = key;
}
// Takes two user words and records the first; the live test registers 0x31 and 0x32 and checks for
// 0x31.
void KQ_STDCALL SourceLow(uint32_t key, uint32_t, uintptr_t user, uintptr_t) {
  g_seen->sourceUser = user;
  g_seen->sourceKey = key;
}

// The result points into s.frames, so s must outlive it and its frame list must not change. Frames
// without the 0x2000 bit are skipped, so an index counts video frames even when audio lies between
// them: [5] is the sixth video frame.
std::vector<const mux::WrittenFrame*> VideoFrames(const WrittenStream& s) {
  std::vector<const mux::WrittenFrame*> v;
  for (const auto& f : s.frames)
    if (f.frameType & 0x2000) v.push_back(&f);
  return v;
}

// The process id keeps test processes that run at the same time off each other's files, and the
// tag separates the files of one process.
std::string TempPath(const char* tag) { return "/tmp/kq_dispatch_" + std::to_string(getpid()) + tag; }

class Dispatcher : public ::testing::Test {
 protected:
  void SetUp() override {
    g_seen = &seen_;
    testing::g_shown = &shown_;
    // The size equals that of the recorded pictures, and the second window is half as wide and
    // half as high, which fits the region of 88 by 72 shown in it later.
    wnd_ = KQ_WINDOW_CreateMemory(176, 144, 1);
    wnd2_ = KQ_WINDOW_CreateMemory(88, 72, 1);
    ASSERT_NE(wnd_, nullptr);
  }
  void TearDown() override {
    // The port goes first: it was given these windows and callbacks, and a callback that came
    // after g_seen was cleared would write through a null pointer.
    port_.Close();
    g_seen = nullptr;
    testing::g_shown = nullptr;
    KQ_WINDOW_Destroy(wnd2_);
    KQ_WINDOW_Destroy(wnd_);
  }
  std::pair<uint16_t, int32_t> Get16(uint32_t code) {
    // The start value stands out when the code writes nothing. That tells a written 0 from no
    // write at all: volume 0 must come back as {0, 1}, a value delivered together with a failing
    // result.
    uint16_t v = 0xBEEF;
    const int32_t r = port_.Do(code, &v);
    return {v, r};
  }
  template <class T>
  std::pair<T, int32_t> GetReal(uint32_t code) {
    // No position or bit rate is negative, so -7 left in place means that nothing was written. The
    // dynamic bit rate row needs this: it expects exactly 0.0 along with result 1.
    T v = T{-7};
    const int32_t r = port_.Do(code, &v);
    return {v, r};
  }
  // A row that reads a 32-bit getter: the value it must write and its result.
  DecStep Getter(const char* what, uint32_t code, uint32_t value, int32_t result) {
    // The row reads the getter twice, once for the result and once in the check for value and
    // result together, so it suits values that hold still between two calls. The lambdas copy the
    // arguments because they run after this function has returned. An expected value of 0xDEADBEEF
    // means that the code must leave the output alone.
    return {what, [=, this] { return port_.Get(code).second; }, result,
            [=, this] { EXPECT_EQ(port_.Get(code), std::make_pair(value, result)); }};
  }
  // A getter whose value depends on how far play got: the value and the rule must agree.
  DecStep GetterByRule(const char* what, uint32_t code, bool signedRule) {
    // The action is a placeholder that succeeds; the judging happens in the check. Value and
    // result come from one call there, because during play a second call could already see another
    // frame.
    return {what, [] { return 0; }, 0,
            [=, this] {
              const auto [v, r] = port_.Get(code);
              EXPECT_NE(v, 0xDEADBEEFu) << "written";
              // The two rules differ above 0x7FFFFFFF: 0xFFFFFFFF is -1 under the signed rule and
              // must give 1, while the unsigned rule wants 0. A value of 0 must give 1 under both,
              // and 100 must give 0.
              EXPECT_EQ(r, (signedRule ? static_cast<int32_t>(v) > 0 : v != 0) ? 0 : 1) << v;
            }};
  }
  // A backward code: its result, once the picture on screen has gone back.
  int32_t StepBack(uint32_t code) {
    // Read before the code is sent, since afterwards the picture may already have changed. The
    // number is unsigned, so from 0 it could never get smaller and the wait would fail; the rows
    // that step back therefore come after a seek to frame 12.
    const uint32_t before = port_.Get(0x1301c).first;
    const int32_t r = port_.Do(code);
    // An EXPECT rather than an ASSERT, which could not be used in a function that returns a value;
    // the code's own result still reaches the row.
    EXPECT_TRUE(DriveUntil(clock_, [&] { return port_.Get(0x1301c).first < before; })) << "still at " << before;
    return r;
  }
  void Settle(uint32_t ms = 300) { LetTimePass(clock_, ms); }

  // Members are destroyed in reverse order, so port_, declared last, goes before the clock and the
  // records that its callbacks write to.
  plat::TestClock clock_;
  Seen seen_;
  testing::Shown shown_;
  HWND wnd_ = nullptr;
  HWND wnd2_ = nullptr;
  DecPort port_;
};

TEST_F(Dispatcher, ARecordingThroughEveryCodeOfAFilePort) {
  // The played frames count from the first frame number: 0 before any, with it above 0.
  const WrittenStream s = testing::SmallRecording(30, 5, {.audio = true, .firstSeqNo = 100});
  const auto video = VideoFrames(s);
  TempFile file(s.bytes);
  const std::wstring path = file.WidePath();
  // Must differ from 0, the "not called yet" value in Seen.
  port_.key = 7;
  KeyFrameIndexEntry entry{};
  uint32_t size = 0;
  uint8_t head[64];
  uint32_t headSize = sizeof head;
  Block colours{0, 0, 0, 0, 0};
  // The sevens show whether a failing call touched the block: the first picture size row must
  // still find 7, and the later one must find 176 and 144.
  Block pictureSize{7, 7};
  // The position read back may differ by 0.05, which is 58 ms of the 1160 and so more than one 40
  // ms frame: a seek may land on a frame beside the exact middle.
  float pos = 0.5f;
  const std::string snap = TempPath("_snap.bmp"), bmp = TempPath("_export.bmp");
  // Widening character by character is enough because the path is plain ASCII. The snapshot code
  // takes a wide path, the BMP export code a narrow one.
  const std::wstring wideSnap(snap.begin(), snap.end());
  // Two rows of two pixels at two bytes a pixel: the upper row has luma 16 (black), the lower one
  // 235 (white), and the chroma is a neutral 128.
  const uint8_t yuy2[8] = {16, 128, 16, 128, 235, 128, 235, 128};
  // Exactly the size of the finished image: 54 bytes of headers plus two rows of 2 * 3 = 6 bytes,
  // each padded to 8, make 70.
  uint8_t image[70];
  uint32_t total = 0, header = 0;
  const KQ_RECT quarter{0, 0, 88, 72};

  // The whole list is built before the first row runs. Arguments of Getter are therefore evaluated
  // up front and must not depend on the port's state, whereas the lambdas see the locals, by
  // reference, as they are when their row runs. The order of the rows matters, since many rely on
  // the state left by earlier ones.
  RunSteps({
      {"open", [&] { return port_.Do(0x1201e, const_cast<wchar_t*>(path.c_str())); }, 0,
       [&] { EXPECT_NE(port_.handle, nullptr); }},
      Getter("duration before the index is complete", 0x13000, 0, 1),
      Getter("frame number before any", 0x13006, 0, 1),
      {"picture size before the first picture", [&] { return port_.Do(0x1300b, pictureSize.get()); }, 1,
       [&] { EXPECT_EQ(pictureSize.slots[0], 7u) << "the block is not written on failure"; }},
      Getter("stream open mode of a file port", 0x12104, 0, 1),
      Getter("file head length", 0x1301b, 64, 0),
      Getter("a write-zero code", 0x1200f, 0, 1),
      Getter("the other", 0x12014, 0, 1),
      Getter("an output code that does nothing", 0x1300f, 0xDEADBEEF, 1),
      {"found, nothing done", [&] { return port_.Do(0x1201d); }, 0},
      {"nothing, process-wide", [&] { return port_.Do(0x11001); }, 0},
      {"display callback", [&] { return port_.Do(0x1300c, reinterpret_cast<void*>(&testing::RecordPicture)); }, 0},
      {"second display callback", [&] { return port_.Do(0x1201f, reinterpret_cast<void*>(&Display2)); }, 0},
      {"decode callback with user words",
       [&] {
         return port_.Do(0x1300e, {SlotOf(&Dec), KQ_DATATYPE_YUY2, 0x55, 0x66});
       },
       0},
      {"parse callback",
       [&] {
         return port_.Do(0x13010, {SlotOf(&Parse), 0, 0x77, 0x78});
       },
       0},
      {"frame-record callback",
       [&] {
         return port_.Do(0x13023, {SlotOf(&ParseEx), 0, 0x99});
       },
       0},
      {"index callback",
       [&] {
         // The user word sits in the second slot here, not in the third as for the decode, parse
         // and draw callbacks.
         return port_.Do(0x13022, {SlotOf(&IndexDone), 0x44});
       },
       0},
      {"file-end message",
       [&] {
         return port_.Do(0x1300a, {SlotOf(wnd_), kFileEndMsg});
       },
       0},
      {"index message window", [&] { return port_.Do(0x12013, wnd_); }, 0},
      {"play option",
       [&] {
         return port_.Do(0x13012, {1, 1});
       },
       0},
      {"decode frames", [&] { return port_.Do(0x13011, Value(0)); }, 0},
      {"picture quality", [&] { return port_.Do(0x13013, Value(3)); }, 0},
      Getter("picture quality back", 0x13014, 3, 0),
      {"decode mode", [&] { return port_.Do(0x12106, Value(0)); }, 0},
      Getter("decode mode before a decoder opened", 0x12107, 0, 1),
      {"the index completes",
       // The index thread calls back just after the index reads complete: wait for both.
       [&] {
         // The duration getter fails while its value is 0, so this wait needs a recording of at
         // least one whole second.
         return DriveUntil(clock_, [&] { return port_.Get(0x13000).second == 0 && g_seen->indexKey.load() != 0; }) ? 0
                                                                                                                   : 1;
       },
       0,
       [&] {
         EXPECT_EQ(g_seen->indexKey.load(), 7u);
         EXPECT_EQ(g_seen->indexUser.load(), 0x44u);
       }},
      Getter("duration, seconds", 0x13000, 1, 0),
      Getter("played frames before any", 0x13004, 0, 1),
      Getter("duration, milliseconds", 0x13001, 1160, 0),
      Getter("frame count", 0x13002, 30, 0),
      Getter("frame count, other code", 0x13003, 30, 0),
      {"index size",
       [&] {
         // The buffer slot is null, so the call just reports the size needed: 30 frames with a key
         // frame every five give 6 entries.
         return port_.Do(0x13027, {0, SlotOf(&size)});
       },
       0, [&] { EXPECT_EQ(size, 6u * sizeof(KeyFrameIndexEntry)); }},
      {"file head",
       [&] {
         return port_.Do(0x13029, {SlotOf(head), SlotOf(&headSize)});
       },
       0,
       [&] {
         EXPECT_EQ(std::vector<uint8_t>(head, head + 64), std::vector<uint8_t>(s.bytes.begin(), s.bytes.begin() + 64));
       }},
      {"key frame at frame 7",
       [&] {
         // Frame 7 lies between the key frames 5 and 10. This code must find the one before it,
         // video[5], and the "after" code below must find video[10].
         return port_.Do(0x1301e, {7, 1, SlotOf(&entry)});
       },
       0, [&] { EXPECT_EQ(entry.qwFilePos, video[5]->streamPos); }},
      {"the same, other code",
       [&] {
         return port_.Do(0x1301f, {2, 1, SlotOf(&entry)});
       },
       0, [&] { EXPECT_EQ(entry.qwFilePos, video[0]->streamPos); }},
      {"the key frame after it",
       [&] {
         return port_.Do(0x13020, {7, 1, SlotOf(&entry)});
       },
       0, [&] { EXPECT_EQ(entry.qwFilePos, video[10]->streamPos); }},
      {"play", [&] { return port_.Do(0x12002, wnd_); }, 0,
       [&] {
         // Later rows need what this wait ensures: a decoder that has opened and pictures on
         // screen, without which decode mode and picture size would still fail.
         ASSERT_TRUE(DriveUntil(clock_, [&] { return shown_.Count() >= 3 && g_seen->decKey && g_seen->parseExKey; }));
         EXPECT_EQ(g_seen->display2Key.load(), 7u) << "every callback gets the key";
         EXPECT_EQ(g_seen->decKey.load(), 7u);
         EXPECT_EQ(g_seen->decUser.load(), 0x55u) << "the user word is the third slot";
         EXPECT_EQ(g_seen->parseKey.load(), 7u);
         EXPECT_EQ(g_seen->parseUser.load(), 0x77u);
         EXPECT_EQ(g_seen->parseExKey.load(), 7u);
         EXPECT_EQ(g_seen->parseExUser.load(), 0x99u);
       }},
      Getter("decode mode once the decoder opened", 0x12107, 1, 0),
      {"picture size", [&] { return port_.Do(0x1300b, pictureSize.get()); }, 0,
       [&] {
         EXPECT_EQ(pictureSize.slots, (std::vector<uintptr_t>{176, 144, 0, 0, 0, 0, 0, 0}));
       }},
      GetterByRule("played frames", 0x13004, true),
      GetterByRule("played frames, other code", 0x13005, true),
      GetterByRule("frame rate", 0x1301a, false),
      {"draw callback",
       [&] {
         return port_.Do(0x13026, {SlotOf(&Draw), 0, 0xAA});
       },
       0,
       [&] {
         ASSERT_TRUE(DriveUntil(clock_, [&] { return g_seen->drawKey != 0; }));
         EXPECT_EQ(g_seen->drawKey.load(), 7u);
         EXPECT_EQ(g_seen->drawUser.load(), 0xAAu);
       }},
      {"colours",
       [&] {
         return port_.Do(0x13024, {70, 60, 50, 40, 0});
       },
       0},
      {"colours back", [&] { return port_.Do(0x13025, colours.get()); }, 0,
       [&] {
         EXPECT_EQ(colours.slots, (std::vector<uintptr_t>{70, 60, 50, 40, 0, 0, 0, 0}));
       }},
      {"a colour above 127",
       [&] {
         // One step beyond the range, with the other values legal, so that the refusal can come
         // from the 128 alone.
         return port_.Do(0x13024, {128, 64, 64, 64, 0});
       },
       1},
      {"overlay mode",
       [&] {
         return port_.Do(0x13015, {1, 2});
       },
       1},
      {"a region in a second window",
       [&] {
         return port_.Do(0x13021, {1, SlotOf(&quarter), SlotOf(wnd2_), 1});
       },
       0},
      {"sound on", [&] { return port_.Do(0x14000); }, 0},
      {"sound on, other code", [&] { return port_.Do(0x14001); }, 0},
      {"volume 0", [&] { return port_.Do(0x14003, Value(0)); }, 0},
      {"volume 0 back", [&] { return Get16(0x14004).second; }, 1, [&] { EXPECT_EQ(Get16(0x14004).first, 0); }},
      {"volume", [&] { return port_.Do(0x14003, Value(0x1234)); }, 0},
      {"volume back", [&] { return Get16(0x14004).second; }, 0, [&] { EXPECT_EQ(Get16(0x14004).first, 0x1234); }},
      {"sound off", [&] { return port_.Do(0x14002); }, 0},
      {"four times as fast",
       [&] {
         return port_.Do(0x12016, {4, 0});
       },
       0},
      {"a speed that is none",
       [&] {
         return port_.Do(0x12016, {3, 0});
       },
       1},
      {"faster", [&] { return port_.Do(0x12005); }, 0},
      {"slower", [&] { return port_.Do(0x12006); }, 0},
      {"normal speed",
       [&] {
         // Brings play back to a known speed after the fast, faster and slower rows, before the
         // pause and the seeks.
         return port_.Do(0x12016, {1, 0});
       },
       0},
      {"pause", [&] { return port_.Do(0x12003); }, 0, [&] { Settle(); }},
      {"step", [&] { return port_.Do(0x12007); }, 0},
      {"step, other code", [&] { return port_.Do(0x12008); }, 0},
      {"seek to 520 ms", [&] { return DrivenCall(clock_, [&] { return port_.Do(0x13018, Value(520)); }); }, 0},
      Getter("play time", 0x13019, 520, 0),
      Getter("time stamp on screen", 0x16001, video[0]->timeStamp + 520, 0),
      {"seek to 0 ms, other code", [&] { return DrivenCall(clock_, [&] { return port_.Do(0x13007, Value(0)); }); }, 0},
      Getter("play time 0 is written and judged a failure", 0x13019, 0, 1),
      Getter("the first frame number", 0x13006, video[0]->seqNo, 0),
      {"seek past the end", [&] { return DrivenCall(clock_, [&] { return port_.Do(0x13018, Value(1161)); }); }, 1},
      {"seek half way", [&] { return DrivenCall(clock_, [&] { return port_.Do(0x13008, &pos); }); }, 0},
      {"position", [&] { return GetReal<float>(0x13009).second; }, 0,
       [&] { EXPECT_NEAR(GetReal<float>(0x13009).first, 0.5f, 0.05f); }},
      {"seek to frame 12", [&] { return DrivenCall(clock_, [&] { return port_.Do(0x1301d, Value(12)); }); }, 0},
      GetterByRule("frame number on screen", 0x1301c, false),
      GetterByRule("frame number on screen, signed", 0x13006, true),
      {"step back", [&] { return StepBack(0x12009); }, 0},
      {"step back, other code", [&] { return StepBack(0x1200a); }, 0},
      {"play backwards", [&] { return StepBack(0x12020); }, 0},
      {"pause backwards", [&] { return port_.Do(0x12003); }, 0, [&] { Settle(); }},
      {"dynamic bit rate of a file shorter than its window", [&] { return GetReal<double>(0x12018).second; }, 1,
       [&] { EXPECT_EQ(GetReal<double>(0x12018).first, 0.0); }},
      {"average bit rate", [&] { return GetReal<double>(0x12019).second; }, 0,
       [&] { EXPECT_GT(GetReal<double>(0x12019).first, 0.0); }},
      {"snapshot", [&] { return port_.Do(0x12017, const_cast<wchar_t*>(wideSnap.c_str())); }, 0,
       [&] {
         // 54 + 76032 = 76086 bytes. A row of 176 * 3 = 528 bytes is already a multiple of four,
         // so no padding is added.
         EXPECT_EQ(std::filesystem::file_size(snap), 54u + 176 * 144 * 3);
         std::remove(snap.c_str());
       }},
      {"snapshot without a path", [&] { return port_.Do(0x12017); }, 1},
      {"a picture to a BMP file",
       [&] {
         return port_.Do(0x15000, {SlotOf(yuy2), 8, 2, 2, KQ_DATATYPE_YUY2, SlotOf(bmp.c_str())});
       },
       0,
       [&] {
         EXPECT_EQ(std::filesystem::file_size(bmp), 70u);
         std::remove(bmp.c_str());
       }},
      {"a picture to a BMP image",
       [&] {
         return port_.Do(0x15001,
                         {SlotOf(yuy2), 8, 2, 2, KQ_DATATYPE_YUY2, SlotOf(image), SlotOf(&total), SlotOf(&header)});
       },
       0,
       [&] {
         EXPECT_EQ(total, 70u);
         EXPECT_EQ(header, 54u);
       }},
      {"reset the source buffer", [&] { return port_.Do(0x12010); }, 0},
      {"refresh", [&] { return port_.Do(0x1200b); }, 0},
      {"refresh, other code", [&] { return port_.Do(0x12012); }, 0},
      {"stop", [&] { return port_.Do(0x12004); }, 0},
      {"the stream close keeps a file port", [&] { return port_.Do(0x12102); }, 1},
      {"close", [&] { return port_.Do(0x12001); }, 0},
      {"the handle finds nothing now", [&] { return port_.Do(0x1201d); }, 1},
      Getter("nothing is written for it", 0x13000, 0xDEADBEEF, 1),
      {"nor closed twice", [&] { return port_.Do(0x12001); }, 1},
  });
}

TEST_F(Dispatcher, ALiveStreamThroughTheCodesOfAStreamPort) {
  // The played frames count from the first frame number: 0 before any, with it above 0.
  const WrittenStream s = testing::SmallRecording(10, 5, {.firstSeqNo = 100});
  // The 64 bytes of file head go to the open call, so the input calls must start behind them.
  const uint8_t* body = s.bytes.data() + 64;
  const auto bodySize = static_cast<uint32_t>(s.bytes.size() - 64);
  // Rounded down; the last piece takes the remainder. With 1000 bytes the pieces would be 333, 333
  // and 334. The cuts ignore frame boundaries, so the port has to join frames that are split
  // between two calls.
  const uint32_t third = bodySize / 3;
  port_.key = 9;
  bool picture = false;
  // Room for one YUY2 picture, at two bytes a pixel: 50688 bytes.
  std::vector<uint8_t> out(176 * 144 * 2);
  RunSteps({
      {"open",
       [&] {
         return port_.Do(0x12100, {SlotOf(s.bytes.data()), 64, 0});
       },
       0},
      Getter("open mode", 0x12104, 1, 0),
      {"open mode 2", [&] { return port_.Do(0x12103, Value(2)); }, 0},
      Getter("open mode back", 0x12104, 2, 0),
      {"the file close keeps a stream port", [&] { return port_.Do(0x12001); }, 1,
       [&] { EXPECT_EQ(port_.Do(0x1201d), 0) << "still found"; }},
      {"source-buffer callback",
       [&] {
         // The function is in the second slot for this code, and its first user word in the third.
         return port_.Do(0x12011, {5, SlotOf(&SourceLow), 0x31, 0x32});
       },
       0},
      {"display callback", [&] { return port_.Do(0x1300c, reinterpret_cast<void*>(&testing::RecordPicture)); }, 0},
      {"bytes before Play",
       [&] {
         // Refused because play has not started. None of these bytes count as delivered, so the
         // first input after Play starts at the beginning of the body again.
         return port_.Do(0x1200c, {SlotOf(body), 100, 0});
       },
       1},
      {"play", [&] { return port_.Do(0x12002, wnd_); }, 0},
      {"bytes with a word",
       [&] {
         return port_.Do(0x1200c, {SlotOf(body), third, 0});
       },
       0},
      {"bytes",
       [&] {
         return port_.Do(0x1200d, {SlotOf(body + third), third});
       },
       0},
      {"sound bytes (the same input)",
       [&] {
         return port_.Do(0x1200e, {SlotOf(body + 2 * third), bodySize - 2 * third});
       },
       0,
       [&] {
         // Eight of the ten recorded pictures are enough to show that all three input codes fed
         // the same stream, since the first third alone could not supply them.
         ASSERT_TRUE(DriveUntil(clock_, [&] { return shown_.Count() >= 8 && g_seen->sourceKey != 0; }));
         EXPECT_EQ(g_seen->sourceKey.load(), 9u);
         EXPECT_EQ(g_seen->sourceUser.load(), 0x31u);
       }},
      {"reset the source buffer", [&] { return port_.Do(0x12010); }, 0},
      {"decode one frame",
       [&] {
         // The stream once more, a frame a call, until a picture comes out.
         const uint8_t* data = body;
         uint32_t length = bodySize;
         // The limit keeps the loop from running forever if calls go on succeeding without giving
         // a picture.
         for (int call = 0; call < 1000 && !picture; ++call) {
           // Fresh on each pass, so a type or size left from an earlier call cannot be taken for a
           // picture.
           FrameOutput o{};
           o.dwSize = static_cast<uint32_t>(out.size());
           o.pBuffer = out.data();
           uint32_t left = 0;
           // A failure on the call that brings the bytes is tolerated once: the next call asks
           // again without bytes, and if that fails too the row ends with 1.
           if (port_.Do(0x13030, {SlotOf(data), length, KQ_DATATYPE_YUY2, SlotOf(&o), SlotOf(&left)}) != 0) {
             if (!data) return 1;  // nothing queued and nothing came
             data = nullptr;
             length = 0;
             continue;
           }
           // The bytes are handed over once. From here on the calls pass null and 0 and draw on
           // what the port has queued; sending the body again would queue it twice.
           data = nullptr;
           length = 0;
           // Success alone does not end the loop: a call may succeed with other output, so type,
           // width and height must match as well.
           picture = o.wDataType == KQ_DATATYPE_YUY2 && o.dwWidth == 176 && o.dwHeight == 144;
         }
         return picture ? 0 : 1;
       },
       0},
      {"close", [&] { return port_.Do(0x12102); }, 0},
      {"the handle finds nothing now", [&] { return port_.Do(0x1201d); }, 1},
  });
}

}  // namespace
}  // namespace kq
