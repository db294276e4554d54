// Ports opened and closed through the exported functions: the port rule, the kinds of
// port and their closes, the lowest free port, the pulse references a port holds, and
// the statistics and callback exports on open and free ports.
#include <dirent.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "api/port_table.h"
#include "kqplay.h"
#include "player/bitrate_stats.h"
#include "player/player.h"
#include "player/player_streams.h"
#include "player/pulse.h"

namespace kq {
namespace {

using testing::TempFile;
using testing::WriteStream;
using testing::WrittenStream;

// Entries of /proc/self/fd are counted raw, so the sum includes "." and ".." and the descriptor
// opendir itself holds. Those extras are the same in each call, so only the difference between two
// counts means anything. An unreadable directory gives 0.
int OpenFdCount() {
  int n = 0;
  if (DIR* d = opendir("/proc/self/fd")) {
    while (readdir(d)) ++n;
    closedir(d);
  }
  return n;
}

// The two streams are written once for the whole suite and only read by the tests. The port table
// outlives a test, so TearDown closes what each test left open, also after an ASSERT that returned
// early; tests can then pick port numbers without regard to one another.
class PortExports : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    mux::ChunkStreamOptions o;
    o.frames = 3;
    stream_ = new WrittenStream(WriteStream(o));
    // Only the header switch changes between the two writes, so bare_ holds a stream of three
    // frames like stream_, without the stream header in front.
    o.streamHeader = false;
    bare_ = new WrittenStream(WriteStream(o));
  }
  static void TearDownTestSuite() {
    delete stream_;
    delete bare_;
  }
  void TearDown() override {
    // The stream close is tried first. It answers 0 on a file port and leaves it open, and the
    // file close then takes it, so the loop need not know the kind of port.
    for (uint32_t p = 0; p < kMaxPorts; ++p)
      if (PortPlayer(p) && !KQ_PLAY_CloseStream(p)) KQ_PLAY_CloseFile(p);
  }
  static const uint8_t* Header() { return stream_->bytes.data(); }
  // The 64 bytes of the stream header are enough to open a stream port; no frame has to follow.
  static int32_t OpenStream(uint32_t port) { return KQ_PLAY_OpenStream(port, Header(), 64, 0); }

  static WrittenStream* stream_;
  static WrittenStream* bare_;
};
WrittenStream* PortExports::stream_ = nullptr;
WrittenStream* PortExports::bare_ = nullptr;

// Every export of a port fails with its failure value on a free port and on port 4096.
TEST_F(PortExports, PortRuleGivesEachFailureValue) {
  struct Case {
    const char* name;
    // The exports return int32_t, uint32_t or double. A double holds each of these exactly, so one
    // signature serves the whole table.
    std::function<double(uint32_t)> call;
    double fail;
  };
  uint8_t buf[64];
  uint32_t size = 0;
  const std::vector<Case> cases = {
      {"CloseFile", [](uint32_t p) { return KQ_PLAY_CloseFile(p); }, 0},
      {"CloseStream", [](uint32_t p) { return KQ_PLAY_CloseStream(p); }, 0},
      {"GetFileHead", [&](uint32_t p) { return KQ_PLAY_GetFileHead(p, buf, &size); }, 0},
      {"GetFileHeadLength", [](uint32_t p) { return KQ_PLAY_GetFileHeadLength(p); }, 0},
      {"GetCurrFrameRate", [](uint32_t p) { return KQ_PLAY_GetCurrFrameRate(p); }, 0},
      {"GetDynamicBPS", [](uint32_t p) { return KQ_PLAY_GetDynamicBPS(p); }, 0.0},
      {"GetAverageBPS", [](uint32_t p) { return KQ_PLAY_GetAverageBPS(p); }, 0.0},
      {"SetDisplayCallBack", [](uint32_t p) { return KQ_PLAY_SetDisplayCallBack(p, nullptr); }, 0},
      {"SetParseCallBack", [](uint32_t p) { return KQ_PLAY_SetParseCallBack(p, nullptr, 1, 2); }, 0},
      {"SetParseCallBackEx", [](uint32_t p) { return KQ_PLAY_SetParseCallBackEx(p, nullptr, 1); }, 0},
      {"SetPlayOption", [](uint32_t p) { return KQ_PLAY_SetPlayOption(p, 0, 0); }, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.call(7), c.fail) << c.name << " on a free port";
    EXPECT_EQ(c.call(4096), c.fail) << c.name << " on port 4096";
  }
  // The header is the one that opens port 4095 below, so the port number alone makes this open
  // fail.
  EXPECT_EQ(KQ_PLAY_OpenStream(4096, Header(), 64, 0), 0);
  EXPECT_EQ(KQ_PLAY_OpenFileA(4096, "/nonexistent"), 0);

  ASSERT_EQ(OpenStream(4095), 1) << "4095 is the last port";
  EXPECT_EQ(KQ_PLAY_SetParseCallBack(4095, nullptr, 1, 2), 1);
  EXPECT_EQ(KQ_PLAY_GetFileHeadLength(4095), 64);
  EXPECT_EQ(KQ_PLAY_CloseStream(4095), 1);
  EXPECT_EQ(PortPlayer(4095), nullptr);
}

TEST_F(PortExports, OpeningAPortInUseLeavesItsPlayer) {
  ASSERT_EQ(OpenStream(3), 1);
  CPlayer* first = PortPlayer(3);
  EXPECT_EQ(OpenStream(3), 0);
  // The file is a valid stream that would open on a free port, so the refusal can only come from
  // port 3 being in use, whichever kind of open is tried.
  TempFile file(stream_->bytes);
  EXPECT_EQ(KQ_PLAY_OpenFileA(3, file.Path().c_str()), 0);
  EXPECT_EQ(PortPlayer(3), first);
  EXPECT_EQ(first->dwStreamOpenMode, 1u);
}

TEST_F(PortExports, OpenStreamExTakesTheLowestFreePort) {
  ASSERT_EQ(OpenStream(0), 1);
  ASSERT_EQ(OpenStream(1), 1);
  ASSERT_EQ(OpenStream(3), 1);
  // With 0, 1 and 3 in use the first gap is 2. Once that is filled the next free port is 4, past
  // the one already open at 3.
  EXPECT_EQ(KQ_PLAY_OpenStreamEx(Header(), 64, 0), 2);
  EXPECT_EQ(KQ_PLAY_OpenStreamEx(Header(), 64, 0), 4);
  // Port 5 is next in line here. The bytes are no stream header, so the open fails after a port
  // could have been picked, and that port must not stay taken.
  std::vector<uint8_t> junk(64, 0x5A);
  EXPECT_EQ(KQ_PLAY_OpenStreamEx(junk.data(), 64, 0), -1) << "an open that fails";
  EXPECT_EQ(PortPlayer(5), nullptr) << "and leaves the port free";
  EXPECT_EQ(KQ_PLAY_OpenStreamEx(nullptr, 64, 0), -1);
}

TEST_F(PortExports, OpenStreamExWithEveryPortInUse) {
  // Starting from an empty table, the lowest free port is the loop counter itself, so each open
  // has to return p until all kMaxPorts are taken.
  for (uint32_t p = 0; p < kMaxPorts; ++p) ASSERT_EQ(KQ_PLAY_OpenStreamEx(Header(), 64, 0), int32_t(p));
  EXPECT_EQ(KQ_PLAY_OpenStreamEx(Header(), 64, 0), -1);
  // Freeing one port in the middle leaves a single free slot, which the next open must find
  // wherever it lies.
  ASSERT_EQ(KQ_PLAY_CloseStream(1234), 1);
  EXPECT_EQ(KQ_PLAY_OpenStreamEx(Header(), 64, 0), 1234);
}

// A close of the wrong kind fails and leaves the port open; the right one closes it.
TEST_F(PortExports, EachCloseClosesItsOwnKindOfPort) {
  TempFile file(stream_->bytes);
  ASSERT_EQ(OpenStream(10), 1);
  ASSERT_EQ(KQ_PLAY_OpenFileA(11, file.Path().c_str()), 1);
  PortTable[10].dwKey = 77;  // as a dispatcher open leaves it
  PortTable[11].dwKey = 78;

  // The key is still 77 after the refused close, so a close must check the kind of port before it
  // clears anything.
  EXPECT_EQ(KQ_PLAY_CloseFile(10), 0);
  EXPECT_NE(PortPlayer(10), nullptr);
  EXPECT_EQ(PortTable[10].dwKey.load(), 77u);
  EXPECT_EQ(KQ_PLAY_CloseStream(11), 0);
  EXPECT_NE(PortPlayer(11), nullptr);
  EXPECT_EQ(KQ_PLAY_SetPlayOption(10, 1, 1), 1) << "the stream port still works";

  EXPECT_EQ(KQ_PLAY_CloseStream(10), 1);
  EXPECT_EQ(KQ_PLAY_CloseFile(11), 1);
  for (uint32_t p : {10u, 11u}) {
    EXPECT_EQ(PortPlayer(p), nullptr);
    EXPECT_EQ(PortTable[p].dwKey.load(), 0u) << "a close clears the key";
  }
}

TEST_F(PortExports, FailedOpensLeaveThePortFreeAndNothingOpen) {
  TempFile junk(std::vector<uint8_t>(4096, 0x11), "junk");
  TempFile empty(std::vector<uint8_t>{}, "empty");
  // Both counts are taken after the temporary files are made, so whatever those files hold open is
  // in the starting value and does not upset the comparison at the end.
  const int fds = OpenFdCount();
  const int32_t pulses = SharedPulseRefCount();
  EXPECT_EQ(KQ_PLAY_OpenFileA(5, nullptr), 0);
  EXPECT_EQ(KQ_PLAY_OpenFileW(5, nullptr), 0);
  EXPECT_EQ(KQ_PLAY_OpenFileW(5, L""), 0);
  EXPECT_EQ(KQ_PLAY_OpenFileA(5, ""), 0);
  EXPECT_EQ(KQ_PLAY_OpenFileA(5, "/tmp/kq_there_is_no_such_file"), 0);
  EXPECT_EQ(KQ_PLAY_OpenFileA(5, junk.Path().c_str()), 0) << "stream not recognised";
  EXPECT_EQ(KQ_PLAY_OpenFileW(6, junk.WidePath().c_str()), 0) << "the same path again";
  EXPECT_EQ(KQ_PLAY_OpenFileA(5, empty.Path().c_str()), 0);
  EXPECT_EQ(KQ_PLAY_OpenStream(5, nullptr, 64, 0), 0);
  // The pointer is valid and the length is 0, which separates the length check from the null check
  // in the call before.
  EXPECT_EQ(KQ_PLAY_OpenStream(5, reinterpret_cast<const uint8_t*>("x"), 0, 0), 0);
  EXPECT_EQ(PortPlayer(5), nullptr);
  EXPECT_EQ(PortPlayer(6), nullptr);
  EXPECT_EQ(OpenFdCount(), fds) << "every file opened was closed again";
  EXPECT_EQ(SharedPulseRefCount(), pulses) << "every pulse reference was given back";
}

// Each open port holds one pulse reference and one registered event (a file port's
// source holds a reference of its own); its close gives them back.
TEST_F(PortExports, PortsHoldThePulseWhileOpen) {
  TempFile file(stream_->bytes);
  const int32_t before = SharedPulseRefCount();
  // Without the index thread, whose own pulse event comes and goes with its scan, only
  // the players' events are counted.
  KQ_PLAY_EnableIndexThread(0);
  const int32_t opened = KQ_PLAY_OpenFileW(20, file.WidePath().c_str());
  KQ_PLAY_EnableIndexThread(1);
  // The result is checked only after the index thread is switched on again: a failed ASSERT leaves
  // the test at once and would keep the thread off for later tests.
  ASSERT_EQ(opened, 1);
  ASSERT_EQ(OpenStream(21), 1);
  CPlayer* player = PortPlayer(20);
  if (!player->pPulse) GTEST_SKIP() << "no timer fine enough for the pulse here";
  EXPECT_EQ(SharedPulseRefCount(), before + 3) << "the two players and the file source";
  // This raw pointer is used again after port 20 is closed. That works because port 21's player
  // still holds a reference to the pulse; without the second port the close could give back the
  // last one.
  CPulse* pulse = player->pPulse->Object();
  ASSERT_NE(pulse, nullptr);
  const size_t events = pulse->EventCount();
  ASSERT_NE(player->hPulseEvent, nullptr);
  EXPECT_EQ(KQ_PLAY_CloseFile(20), 1);
  // One event goes with the file port's player, while two references go with it: the count falls
  // from before + 3 to before + 1, since the file source gives back its own too.
  EXPECT_EQ(pulse->EventCount(), events - 1);
  EXPECT_EQ(SharedPulseRefCount(), before + 1) << "the stream port's player";
  EXPECT_EQ(KQ_PLAY_CloseStream(21), 1);
  EXPECT_EQ(SharedPulseRefCount(), before);
}

TEST_F(PortExports, AnOpenFilePortBeforePlay) {
  TempFile file(stream_->bytes);
  ASSERT_EQ(KQ_PLAY_OpenFileW(30, file.WidePath().c_str()), 1);
  CPlayer* p = PortPlayer(30);
  // Mode 0 marks a file port, where a stream port has 1. It goes with the two input pointers
  // below: the file one is set and the stream one is null.
  EXPECT_EQ(p->dwStreamOpenMode, 0u);
  EXPECT_EQ(p->dwStreamType, 6u);
  EXPECT_EQ(p->dwAudioType, 0x1000u);
  EXPECT_NE(p->pVideoDecoder, nullptr);
  EXPECT_NE(p->pVideoRender, nullptr);
  EXPECT_NE(p->pInputFile, nullptr);
  EXPECT_EQ(p->pInputStream, nullptr);
  EXPECT_EQ(p->pDemux, nullptr) << "Play creates the demultiplexer";
  EXPECT_EQ(p->bPlaying, 0u);
  EXPECT_EQ(p->dwKey, 0u);
}

TEST_F(PortExports, FileHeadOfStreamsWithAndWithoutHeader) {
  ASSERT_EQ(OpenStream(40), 1);
  // Without a header the stream type has to be found from the frames, so this open gets 4096 bytes
  // of them instead of the 64 of a header.
  ASSERT_EQ(KQ_PLAY_OpenStream(41, bare_->bytes.data(), 4096, 0), 1);
  TempFile file(stream_->bytes);
  ASSERT_EQ(KQ_PLAY_OpenFileA(42, file.Path().c_str()), 1);

  uint8_t head[80] = {};
  uint32_t size = 0;
  EXPECT_EQ(KQ_PLAY_GetFileHead(40, head, &size), 1);
  EXPECT_EQ(size, 64u) << "size 0 asks for the length";
  // One byte less than the 64-byte header must be refused; only 0 is taken as a question about the
  // length.
  size = 63;
  EXPECT_EQ(KQ_PLAY_GetFileHead(40, head, &size), 0);
  size = 80;
  EXPECT_EQ(KQ_PLAY_GetFileHead(42, head, &size), 1);
  // A larger buffer is accepted and size keeps the caller's 80; it is not cut down to the 64 bytes
  // copied.
  EXPECT_EQ(size, 80u);
  EXPECT_TRUE(std::equal(head, head + 64, stream_->bytes.begin()));
  size = 0;
  EXPECT_EQ(KQ_PLAY_GetFileHead(41, head, &size), 1);
  EXPECT_EQ(size, 0u) << "no stream header";
  // The length export answers 64 for port 41 too, although GetFileHead just reported 0 there, so
  // it does not tell whether a header exists.
  for (uint32_t p : {40u, 41u, 42u}) EXPECT_EQ(KQ_PLAY_GetFileHeadLength(p), 64) << p;
}

// The statistics exports over the Part's own numbers, counted into an open port.
TEST_F(PortExports, StatisticsExports) {
  ASSERT_EQ(OpenStream(50), 1);
  CPlayer* p = PortPlayer(50);
  EXPECT_EQ(KQ_PLAY_GetAverageBPS(50), 0.0) << "0 bytes over 320 ms";
  EXPECT_EQ(KQ_PLAY_GetDynamicBPS(50), 0.0);
  EXPECT_EQ(KQ_PLAY_GetCurrFrameRate(50), 0u);

  _tagFRAME f{};
  f.wFrameType = KQ_FRAME_KEY;
  f.dwPayloadLen = 5000;
  // From 1000 to 5000 in steps of 40 there are 101 frames, 505000 bytes in all over 4000 ms. One
  // frame each 40 ms gives the rate of 25, and the average is 505000 * 8 / 4000 = 1010.
  for (uint32_t t = 1000; t <= 5000; t += 40) {
    f.dwTimeStamp = t;
    UpdateBitRateStats(p->stBitRate, f);
  }
  EXPECT_EQ(KQ_PLAY_GetDynamicBPS(50), 1008.0) << "500000 bytes / 3960 ms = 126, times 8";
  EXPECT_EQ(KQ_PLAY_GetCurrFrameRate(50), 25u);
  EXPECT_EQ(KQ_PLAY_GetAverageBPS(50), double(505000ull * 8 / 4000));

  // Both rates are unsigned 32-bit values: the dynamic one multiplied in 32 bits.
  p->stBitRate.dwDynamicRate = 0x30000000;
  // 0x30000000 * 8 is 0x180000000; the low 32 bits are 0x80000000, which is 2147483648 when read
  // as unsigned.
  EXPECT_EQ(KQ_PLAY_GetDynamicBPS(50), 2147483648.0);
  p->stBitRate.qwTotalBytes = 0x1F0000000ull;
  p->stBitRate.qwFirstTime = 1;
  p->stBitRate.qwLastTime = 2;
  // The times are 1 ms apart, so the division changes nothing. 0x1F0000000 * 8 is 0xF80000000, cut
  // to 0x80000000, and the check below fails if that is read as a negative number.
  EXPECT_EQ(KQ_PLAY_GetAverageBPS(50), double(uint32_t(0x1F0000000ull * 8)));
  EXPECT_GT(KQ_PLAY_GetAverageBPS(50), 0.0);

  ASSERT_EQ(KQ_PLAY_CloseStream(50), 1);
  EXPECT_EQ(KQ_PLAY_GetDynamicBPS(50), 0.0);
}

TEST_F(PortExports, StreamOpenStartsTheStatisticsAgain) {
  CPlayer player;
  _tagFRAME f{};
  f.wFrameType = KQ_FRAME_KEY;
  f.dwPayloadLen = 100;
  f.dwTimeStamp = 40;
  UpdateBitRateStats(player.stBitRate, f);
  ASSERT_NE(player.stBitRate.qwTotalBytes, 0u);
  // The player is a local object outside the port table, so the open is called directly. Null data
  // of length 0 makes it fail, yet the totals must already be cleared.
  EXPECT_EQ(OpenPlayerStream(&player, nullptr, 0), 0);
  EXPECT_EQ(player.stBitRate.qwTotalBytes, 0u) << "cleared even when the open fails";
}

// The three callbacks are empty because the test only compares their addresses; no frame is fed
// that would call them.
void KQ_STDCALL Display(uint32_t, uint8_t*, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) {}
void KQ_STDCALL Parse(uint32_t, uint8_t*, uint32_t, uintptr_t, uint32_t, FrameTime) {}
void KQ_STDCALL ParseEx(uint32_t, _tagFRAME*, uintptr_t) {}

TEST_F(PortExports, CallbackSettersKeepTheirWordsWhole) {
  ASSERT_EQ(OpenStream(60), 1);
  CPlayer* p = PortPlayer(60);
  // The value fills the upper half of a 64-bit word, so a user word narrowed to 32 bits on the way
  // would show. Adding 1 and 2 tells the three words apart if they were swapped.
  const uintptr_t big = uintptr_t{0xFEDCBA9876543210ull};
  EXPECT_EQ(KQ_PLAY_SetDisplayCallBack(60, Display), 1);
  EXPECT_EQ(KQ_PLAY_SetParseCallBack(60, Parse, big, big + 1), 1);
  EXPECT_EQ(KQ_PLAY_SetParseCallBackEx(60, ParseEx, big + 2), 1);
  EXPECT_EQ(KQ_PLAY_SetPlayOption(60, 0, 7), 1);
  const PlayerCallbacks cb = p->Callbacks();
  EXPECT_EQ(cb.pfnDisplay, &Display);
  EXPECT_EQ(cb.pfnParse, &Parse);
  EXPECT_EQ(cb.dwParseUser, big);
  EXPECT_EQ(cb.dwParseUser2, big + 1);
  EXPECT_EQ(cb.pfnParseEx, &ParseEx);
  EXPECT_EQ(cb.dwParseExUser, big + 2);
  EXPECT_EQ(p->bDisplayVideo, 0u);
  EXPECT_EQ(p->bDecodeAudio, 7u);
  EXPECT_EQ(KQ_PLAY_SetParseCallBack(60, nullptr, 0, 0), 1);
  // Callbacks are read again here because cb is a copy made before the parse callback was set to
  // null.
  EXPECT_EQ(p->Callbacks().pfnParse, nullptr);
}

}  // namespace
}  // namespace kq
