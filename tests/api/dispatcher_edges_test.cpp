// KQ_DecProc's edges: what finds no port, what the opens refuse, the codes that do nothing,
// the process-wide codes, many threads opening and closing at once, and host callbacks
// that open and close ports through it while their own port is being closed.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <future>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "api/cpu_load_fake.h"
#include "api/dispatcher_host.h"
#include "api/port_table.h"
#include "kqwindow.h"
#include "player/play/play_host.h"

namespace kq {
namespace {

using testing::Block;
using testing::DecPort;
using testing::DriveUntil;
using testing::SlotOf;
using testing::TempFile;
using testing::Value;
using testing::WrittenStream;

// A stream port of the key: open, with its handle.
DecPort OpenStream(const WrittenStream& s, uintptr_t key) {
  DecPort p;
  p.key = key;
  EXPECT_EQ(p.Do(0x12100, {SlotOf(s.bytes.data()), 64, 0}), 0);
  EXPECT_NE(p.handle, nullptr);
  return p;
}

// Every code that works on a port, and whether its pParam must not be null.
struct PortCode {
  uint32_t code;
  bool needsParam;
};
const std::vector<PortCode>& PortCodes() {
  static const std::vector<PortCode> all = [] {
    std::vector<PortCode> v;
    for (uint32_t c :
         {0x12001u, 0x12002u, 0x12003u, 0x12004u, 0x12005u, 0x12006u, 0x12007u, 0x12008u, 0x12009u, 0x1200au, 0x1200bu,
          0x12020u, 0x12010u, 0x12012u, 0x12013u, 0x12017u, 0x1201du, 0x1201fu, 0x12102u, 0x12103u, 0x12106u, 0x13007u,
          0x1300cu, 0x1300fu, 0x13011u, 0x13013u, 0x13018u, 0x1301du, 0x14000u, 0x14001u, 0x14002u, 0x14003u})
      v.push_back({c, false});
    for (uint32_t c :
         {0x1200cu, 0x1200du, 0x1200eu, 0x1200fu, 0x12011u, 0x12014u, 0x12016u, 0x12018u, 0x12019u, 0x12104u,
          0x12107u, 0x13000u, 0x13001u, 0x13002u, 0x13003u, 0x13004u, 0x13005u, 0x13006u, 0x13008u, 0x13009u,
          0x1300au, 0x1300bu, 0x1300du, 0x1300eu, 0x13010u, 0x13012u, 0x13014u, 0x13015u, 0x13019u, 0x1301au,
          0x1301bu, 0x1301cu, 0x1301eu, 0x1301fu, 0x13020u, 0x13021u, 0x13022u, 0x13023u, 0x13024u, 0x13025u,
          0x13026u, 0x13027u, 0x13029u, 0x13030u, 0x14004u, 0x15000u, 0x15001u, 0x16001u})
      v.push_back({c, true});
    return v;
  }();
  return all;
}

// Codes in the table's range that are not in it.
const uint32_t kUnknownCodes[] = {0,       0x11003, 0x12000, 0x12015, 0x1201b, 0x1201c, 0x12022, 0x12101,
                                  0x12105, 0x12109, 0x13016, 0x13017, 0x13028, 0x1302a, 0x1302b, 0x1302c,
                                  0x1302d, 0x1302e, 0x1302f, 0x13031, 0x14005, 0x15002, 0x16000, 0xFFFFFFFF};

// A block that shows any write, whose words no code may use as pointers.
constexpr uintptr_t kUntouched = 0xA5A5A5A5A5A5A5A5u;

class DispatcherEdges : public ::testing::Test {
 protected:
  void TearDown() override {
    for (DecPort& p : ports_) p.Close();
  }
  DecPort& Keep(DecPort p) { return ports_.emplace_back(p); }
  plat::TestClock clock_;
  std::deque<DecPort> ports_;  // references to them stay valid
};

TEST_F(DispatcherEdges, TwoOpensWithOneKeyReachTheirOwnPorts) {
  const WrittenStream s = testing::SmallRecording(10, 5);
  DecPort& a = Keep(OpenStream(s, 5));
  DecPort& b = Keep(OpenStream(s, 5));
  ASSERT_NE(a.handle, b.handle);
  EXPECT_EQ(a.Do(0x13013, Value(11)), 0);
  EXPECT_EQ(b.Do(0x13013, Value(22)), 0);
  EXPECT_EQ(a.Get(0x13014), std::make_pair(11u, 0));
  EXPECT_EQ(b.Get(0x13014), std::make_pair(22u, 0));
  EXPECT_EQ(a.Do(0x12102), 0);
  EXPECT_EQ(a.Do(0x1201d), 1);
  EXPECT_EQ(b.Get(0x13014), std::make_pair(22u, 0)) << "the other port of the key stays";
}

// Key 4096, a handle under another key, no handle, a closed handle: every code that works
// on a port answers 1 and writes nothing, and the open port they might have meant is left
// as it was. Codes not in the table do the same on a port that is found.
TEST_F(DispatcherEdges, WhatFindsNoPortChangesNothing) {
  const WrittenStream s = testing::SmallRecording(10, 5);
  DecPort& open = Keep(OpenStream(s, 5));
  ASSERT_EQ(open.Do(0x13013, Value(33)), 0);
  DecPort closed = OpenStream(s, 5);
  ASSERT_EQ(closed.Do(0x12102), 0);
  struct Case {
    const char* what;
    void* handle;
    uintptr_t key;
    bool withHandle;
  };
  const Case cases[] = {
      {"key 4096", open.handle, 4096, true},
      {"a key far above", open.handle, uintptr_t{1} << 40, true},
      {"another key", open.handle, 6, true},
      {"no pHandle", nullptr, 5, false},
      {"handle 0 with the key of free entries", nullptr, 0, true},
      {"a closed handle", closed.handle, 5, true},
  };
  for (const Case& c : cases) {
    for (const PortCode& pc : PortCodes()) {
      SCOPED_TRACE(std::string(c.what) + ", code " + std::to_string(pc.code));
      std::vector<uintptr_t> block(8, kUntouched);
      void* handle = c.handle;
      EXPECT_EQ(KQ_DecProc(c.withHandle ? &handle : nullptr, pc.code, c.key, block.data()), 1);
      EXPECT_EQ(block, std::vector<uintptr_t>(8, kUntouched));
      EXPECT_EQ(handle, c.handle);
    }
  }
  for (uint32_t code : kUnknownCodes) {
    SCOPED_TRACE(code);
    std::vector<uintptr_t> block(8, kUntouched);
    EXPECT_EQ(open.Do(code, block.data()), 1);
    EXPECT_EQ(block, std::vector<uintptr_t>(8, kUntouched));
  }
  // A found port with no block where one is needed.
  for (const PortCode& pc : PortCodes()) {
    if (pc.needsParam) EXPECT_EQ(open.Do(pc.code, nullptr), 1) << pc.code;
  }
  EXPECT_EQ(open.Get(0x13014), std::make_pair(33u, 0)) << "the port is as it was";
  EXPECT_EQ(open.Do(0x1201d), 0);
}

// Raw bytes with a text ahead of them, as some recorders write.
std::vector<uint8_t> Prefixed(const std::vector<uint8_t>& bytes) {
  std::vector<uint8_t> v = {'H', 'D', 'R', '1'};
  v.insert(v.end(), bytes.begin(), bytes.end());
  return v;
}

TEST_F(DispatcherEdges, OpensRefuseBadKeysNullHandlesAndAFullTable) {
  const WrittenStream s = testing::SmallRecording(10, 5);
  const auto prefixed = Prefixed(s.bytes);
  TempFile plain(s.bytes), withText(prefixed, "_prefixed");
  const std::wstring widePath = plain.WidePath();
  struct {
    uint32_t dwLen;
    char szText[8];
  } prefix{4, "HDR1"};
  void* const marker = reinterpret_cast<void*>(0x1234);
  struct Open {
    const char* what;
    uint32_t code;
    uintptr_t key;
    bool withHandle;
    std::vector<uintptr_t> block;  // empty: the wide path; {0}: a null pParam
    int32_t result;
    bool handleWritten;
  };
  const Open cases[] = {
      {.what = "file",
       .code = 0x1201e,
       .key = 4095,
       .withHandle = true,
       .block = {},
       .result = 0,
       .handleWritten = true},
      {.what = "file with key 4096",
       .code = 0x1201e,
       .key = 4096,
       .withHandle = true,
       .block = {},
       .result = 1,
       .handleWritten = false},
      {.what = "file without pHandle",
       .code = 0x1201e,
       .key = 1,
       .withHandle = false,
       .block = {},
       .result = 1,
       .handleWritten = false},
      {.what = "stream",
       .code = 0x12100,
       .key = 0,
       .withHandle = true,
       .block = {SlotOf(s.bytes.data()), 64, 0},
       .result = 0,
       .handleWritten = true},
      {.what = "stream with key 4096",
       .code = 0x12100,
       .key = 4096,
       .withHandle = true,
       .block = {SlotOf(s.bytes.data()), 64, 0},
       .result = 1,
       .handleWritten = false},
      {.what = "stream without pHandle",
       .code = 0x12100,
       .key = 1,
       .withHandle = false,
       .block = {SlotOf(s.bytes.data()), 64, 0},
       .result = 1,
       .handleWritten = false},
      {.what = "stream without a block",
       .code = 0x12100,
       .key = 1,
       .withHandle = true,
       .block = {0},
       .result = 1,
       .handleWritten = false},
      {.what = "stream that is not one",
       .code = 0x12100,
       .key = 1,
       .withHandle = true,
       .block = {SlotOf(s.bytes.data() + 1), 64, 0},
       .result = 1,
       .handleWritten = true},
      {.what = "prefixed file",
       .code = 0x12021,
       .key = 2,
       .withHandle = true,
       .block = {SlotOf(withText.Path().c_str()), SlotOf(&prefix)},
       .result = 0,
       .handleWritten = true},
      {.what = "prefixed file without a block",
       .code = 0x12021,
       .key = 2,
       .withHandle = true,
       .block = {0},
       .result = 1,
       .handleWritten = false},
      {.what = "prefixed stream",
       .code = 0x12108,
       .key = 3,
       .withHandle = true,
       .block = {SlotOf(prefixed.data()), 68, 0, SlotOf(&prefix)},
       .result = 0,
       .handleWritten = true},
      {.what = "the same without its prefix",
       .code = 0x12108,
       .key = 3,
       .withHandle = true,
       .block = {SlotOf(prefixed.data()), 68, 0, 0},
       .result = 1,
       .handleWritten = true},
      {.what = "prefixed stream without a block",
       .code = 0x12108,
       .key = 3,
       .withHandle = true,
       .block = {0},
       .result = 1,
       .handleWritten = false},
  };
  for (const Open& c : cases) {
    SCOPED_TRACE(c.what);
    const uint32_t free = LowestFreePort();
    void* handle = marker;
    std::vector<uintptr_t> block = c.block;
    block.resize(std::max<size_t>(block.size(), 8), 0);
    void* param = block.data();
    if (c.block.empty()) param = const_cast<wchar_t*>(widePath.c_str());
    if (c.block == std::vector<uintptr_t>{0}) param = nullptr;
    EXPECT_EQ(KQ_DecProc(c.withHandle ? &handle : nullptr, c.code, c.key, param), c.result);
    if (!c.handleWritten) {
      EXPECT_EQ(handle, marker);
      EXPECT_EQ(LowestFreePort(), free) << "no port was opened";
      continue;
    }
    if (c.result != 0) {
      EXPECT_EQ(handle, nullptr) << "a refused source writes a null handle";
      continue;
    }
    DecPort& p = Keep({handle, c.key});
    EXPECT_EQ(p.Do(0x1201d), 0) << "found by its key";
  }
  // With every entry in use an open writes nothing.
  std::vector<uint32_t> filled;
  for (uint32_t port = 0; port < kMaxPorts; ++port)
    if (PortIsFree(port)) {
      PortTable[port].pPlayer = reinterpret_cast<CPlayer*>(marker);
      filled.push_back(port);
    }
  void* handle = marker;
  const int32_t full = KQ_DecProc(&handle, 0x12100, 1, Block{SlotOf(s.bytes.data()), 64, 0}.get());
  for (uint32_t port : filled) PortTable[port].pPlayer = nullptr;
  EXPECT_EQ(full, 1);
  EXPECT_EQ(handle, marker);
}

TEST_F(DispatcherEdges, ProcessWideCodes) {
  EXPECT_EQ(KQ_DecProc(nullptr, 0x11001, 0, nullptr), 0);
  EXPECT_EQ(KQ_DecProc(nullptr, 0x11000, 0, nullptr), 0) << "no companion library: its functions let go";
  {
    testing::FakeLoad load(60);
    EXPECT_TRUE(testing::AdvanceUntilFlag(clock_, load, 0)) << "60 percent is below the default 100";
    EXPECT_EQ(KQ_DecProc(nullptr, 0x11002, 50, nullptr), 0);
    EXPECT_EQ(g_nCpuLoadThreshold.load(), 50);
    EXPECT_TRUE(testing::AdvanceUntilFlag(clock_, load, 1)) << "above 50 percent";
  }
  // Index switch 0: a file opened afterwards never completes its index.
  const WrittenStream s = testing::SmallRecording(10, 5);
  TempFile f(s.bytes);
  const std::wstring path = f.WidePath();
  EXPECT_EQ(KQ_DecProc(nullptr, 0x1201a, 0, nullptr), 0);
  DecPort& without = Keep({nullptr, 1});
  const int32_t opened = without.Do(0x1201e, const_cast<wchar_t*>(path.c_str()));
  EXPECT_EQ(KQ_DecProc(nullptr, 0x1201a, 1, nullptr), 0);
  ASSERT_EQ(opened, 0);
  DecPort& with = Keep({nullptr, 1});
  ASSERT_EQ(with.Do(0x1201e, const_cast<wchar_t*>(path.c_str())), 0);
  ASSERT_TRUE(DriveUntil(clock_, [&] { return with.Get(0x13001).second == 0; }));
  EXPECT_EQ(with.Get(0x13001), std::make_pair(360u, 0));
  EXPECT_EQ(without.Get(0x13001), std::make_pair(0u, 1)) << "no index thread";
}

// Threads that open, use and close stream ports at once, some with one key: a handle is
// never handed out twice while open, and each port keeps what its own thread set.
TEST_F(DispatcherEdges, ManyThreadsOpeningAndClosingNeverShareAPort) {
  const WrittenStream s = testing::SmallRecording(2, 5);
  std::mutex mu;
  std::set<void*> live;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (uint32_t t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      for (uint32_t i = 0; i < 40; ++i) {
        DecPort p;
        p.key = t % 3;
        if (p.Do(0x12100, {SlotOf(s.bytes.data()), 64, 0}) != 0) {
          ++failures;
          continue;
        }
        {
          std::lock_guard l(mu);
          if (!live.insert(p.handle).second) ++failures;
        }
        const uint32_t mine = t * 1000 + i;
        if (p.Do(0x13013, Value(mine)) != 0 || p.Get(0x13014) != std::make_pair(mine, 0)) ++failures;
        {
          std::lock_guard l(mu);
          live.erase(p.handle);
        }
        if (p.Do(0x12102) != 0) ++failures;
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(LowestFreePort(), 0u) << "every port closed again";
}

// A display callback that opens and closes a port through the dispatcher while another
// thread closes the callback's own port: the close lets go of the table before it waits
// for the port's threads, so neither waits for the other.
struct InsideCallback {
  DecPort self;
  const WrittenStream* stream = nullptr;
  std::atomic<bool> entered{false};
  std::atomic<int32_t> ownClose{-1}, open{-1}, close{-1};
  std::atomic<bool> sawItsPortGo{false};
};
InsideCallback* g_inside = nullptr;  // the display callback carries no user word

void KQ_STDCALL OpenAndCloseFromInside(uint32_t, uint8_t*, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) {
  InsideCallback* in = g_inside;
  if (!in || in->entered.exchange(true)) return;
  DecPort self = in->self;
  in->ownClose = self.Do(0x12001);
  // Waits until the other thread's close has emptied this port's entry, however long that
  // takes: from then on the close waits for this callback (the test's watchdog ends a close
  // that never comes).
  while (self.Do(0x1201d) == 0) std::this_thread::yield();
  in->sawItsPortGo = true;
  DecPort other;
  other.key = 12;
  in->open = other.Do(0x12100, {SlotOf(in->stream->bytes.data()), 64, 0});
  in->close = other.Do(0x12102);
}

TEST_F(DispatcherEdges, CallbacksOpenAndCloseWhileTheirPortCloses) {
  const WrittenStream s = testing::SmallRecording(20, 5);
  TempFile f(s.bytes);
  const std::wstring path = f.WidePath();
  HWND wnd = KQ_WINDOW_CreateMemory(176, 144, 1);
  InsideCallback inside;
  inside.stream = &s;
  inside.self.key = 11;
  ASSERT_EQ(inside.self.Do(0x1201e, const_cast<wchar_t*>(path.c_str())), 0);
  g_inside = &inside;
  ASSERT_EQ(inside.self.Do(0x1300c, reinterpret_cast<void*>(&OpenAndCloseFromInside)), 0);
  ASSERT_EQ(inside.self.Do(0x12002, wnd), 0);
  ASSERT_TRUE(DriveUntil(clock_, [&] { return inside.entered.load(); }));
  auto closing = std::async(std::launch::async, [&] { return inside.self.Do(0x12001); });
  if (closing.wait_for(std::chrono::minutes(2)) != std::future_status::ready) {
    std::fprintf(stderr, "the close and the callback wait for each other\n");
    std::abort();
  }
  EXPECT_EQ(closing.get(), 0);
  g_inside = nullptr;
  EXPECT_EQ(inside.ownClose.load(), 1) << "a port cannot be closed from inside its own callback";
  EXPECT_TRUE(inside.sawItsPortGo.load());
  EXPECT_EQ(inside.open.load(), 0);
  EXPECT_EQ(inside.close.load(), 0);
  KQ_WINDOW_Destroy(wnd);
}

}  // namespace
}  // namespace kq
