// The getters (and the presentation setters) of the interface never wait for a callback or
// a seek: a host thread calls every one of them while the module's threads are held inside
// a picture callback and a parse callback and two seeks are under way, and each returns
// before those are let go.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "api/port_table.h"
#include "player/input_source.h"
#include "player/play/play_host.h"
#include "player/player.h"

namespace kq {
namespace {

using testing::DriveUntil;
using testing::SmallRecording;
using testing::TempFile;
using testing::WrittenStream;

constexpr uint32_t kParsePort = 21;    // a seek runs; a parse callback is held
constexpr uint32_t kPicturePort = 22;  // a picture callback is held; a seek waits for it

// Holds every thread that passes while it is closed. A held thread waits in a wait of the
// layer, so the clock still settles the threads around it (a held thread of the module
// counts as waiting, and as busy again the moment Open lets it go).
class Latch {
 public:
  void Close() { open_.Reset(); }
  void Open() { open_.Set(); }
  void Pass() {
    if (open_.IsSet()) return;
    ++held_;
    plat::WaitOne(open_, plat::kInfinite);
    --held_;
  }
  int Held() const { return held_.load(); }

 private:
  plat::Event open_{true, true};
  std::atomic<int> held_{0};
};

// A host's thread that makes calls while the module's threads are held, and the watchdog
// that waits for it: a call that waited for a held callback would never return.
class HostCalls {
 public:
  // `calls` names each call in `inside` before it makes it.
  explicit HostCalls(std::function<void(std::atomic<const char*>& inside)> calls)
      : thread_([this, calls = std::move(calls)] {
          calls(inside_);
          std::lock_guard l(mu_);
          done_ = true;
          cv_.notify_all();
        }) {}
  // Whether every call returned. The calls take microseconds; one that has not returned
  // after two minutes waits for a held thread, and would wait for ever.
  bool Returned() {
    std::unique_lock l(mu_);
    return cv_.wait_for(l, std::chrono::minutes(2), [&] { return done_; });
  }
  // The call under way, the last one once all returned.
  const char* Inside() const { return inside_.load(); }
  // Once the held threads are let go; a test that leaves without it ends the process
  // rather than waiting for ever.
  void Join() {
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool done_ = false;
  std::atomic<const char*> inside_{""};
  std::thread thread_;
};

Latch* g_pictureLatch = nullptr;  // the display callback has no user word

void KQ_STDCALL HeldPicture(uint32_t, uint8_t*, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) {
  if (g_pictureLatch) g_pictureLatch->Pass();
}

void KQ_STDCALL HeldParse(uint32_t, uint8_t*, uint32_t, uintptr_t latch, uint32_t, FrameTime) {
  reinterpret_cast<Latch*>(latch)->Pass();
}

void KQ_STDCALL NoDraw(uint32_t, HDC, uintptr_t) {}

// Whether another thread holds the port's control lock (a seek or a Stop under way).
bool ControlHeld(uint32_t port) {
  CPlayer* p = PortPlayer(port);
  if (!p->csControl.try_lock()) return true;
  p->csControl.unlock();
  return false;
}

struct Getter {
  const char* name;
  std::function<void(uint32_t port)> call;
};

const std::vector<Getter>& Getters() {
  static const std::vector<Getter> all = {
      {"GetFileHead",
       [](uint32_t p) {
         uint8_t b[64];
         uint32_t n = sizeof b;
         KQ_PLAY_GetFileHead(p, b, &n);
       }},
      {"GetFileHeadLength", [](uint32_t p) { KQ_PLAY_GetFileHeadLength(p); }},
      {"GetCurrFrameRate", [](uint32_t p) { KQ_PLAY_GetCurrFrameRate(p); }},
      {"GetDynamicBPS", [](uint32_t p) { KQ_PLAY_GetDynamicBPS(p); }},
      {"GetAverageBPS", [](uint32_t p) { KQ_PLAY_GetAverageBPS(p); }},
      {"GetStreamOpenMode", [](uint32_t p) { KQ_PLAY_GetStreamOpenMode(p); }},
      {"GetVideoColor",
       [](uint32_t p) {
         uint32_t v[4];
         KQ_PLAY_GetVideoColor(p, &v[0], &v[1], &v[2], &v[3], 0);
       }},
      {"SetVideoColor", [](uint32_t p) { KQ_PLAY_SetVideoColor(p, 64, 64, 64, 64, 0); }},
      {"GetOverlayMode", [](uint32_t p) { KQ_PLAY_GetOverlayMode(p); }},
      {"GetColorKey", [](uint32_t p) { KQ_PLAY_GetColorKey(p); }},
      {"RegisterDrawDCFun", [](uint32_t p) { KQ_PLAY_RegisterDrawDCFun(p, &NoDraw, 0); }},
      {"GetFileTime", [](uint32_t p) { KQ_PLAY_GetFileTime(p); }},
      {"GetFileTimeMilliSec", [](uint32_t p) { KQ_PLAY_GetFileTimeMilliSec(p); }},
      {"GetFileTotalFrames", [](uint32_t p) { KQ_PLAY_GetFileTotalFrames(p); }},
      {"GetPlayedFrames", [](uint32_t p) { KQ_PLAY_GetPlayedFrames(p); }},
      {"GetPlayedFrameNum", [](uint32_t p) { KQ_PLAY_GetPlayedFrameNum(p); }},
      {"GetCurrFrameNum", [](uint32_t p) { KQ_PLAY_GetCurrFrameNum(p); }},
      {"GetCurrentFrameNum", [](uint32_t p) { KQ_PLAY_GetCurrentFrameNum(p); }},
      {"GetPlayPos", [](uint32_t p) { KQ_PLAY_GetPlayPos(p); }},
      {"GetPlayTime", [](uint32_t p) { KQ_PLAY_GetPlayTime(p); }},
      {"GetKeyFramePos",
       [](uint32_t p) {
         KeyFrameIndexEntry e;
         KQ_PLAY_GetKeyFramePos(p, 5, 1, &e);
       }},
      {"GetPriorKeyFramePos",
       [](uint32_t p) {
         KeyFrameIndexEntry e;
         KQ_PLAY_GetPriorKeyFramePos(p, 5, 1, &e);
       }},
      {"GetNextKeyFramePos",
       [](uint32_t p) {
         KeyFrameIndexEntry e;
         KQ_PLAY_GetNextKeyFramePos(p, 5, 1, &e);
       }},
      {"GetIndexInfo",
       [](uint32_t p) {
         uint32_t n = 0;
         KQ_PLAY_GetIndexInfo(p, nullptr, &n);
       }},
      {"GetPictureSize",
       [](uint32_t p) {
         uint32_t w, h;
         KQ_PLAY_GetPictureSize(p, &w, &h);
       }},
      {"SetDisplayRegion", [](uint32_t p) { KQ_PLAY_SetDisplayRegion(p, 3, nullptr, nullptr, 0); }},
      {"GetVolume", [](uint32_t p) { KQ_PLAY_GetVolume(p); }},
      {"SetVolume", [](uint32_t p) { KQ_PLAY_SetVolume(p, 0xFFFF); }},
      {"OpenSound", [](uint32_t p) { KQ_PLAY_OpenSound(p); }},
      {"CloseSound", [](uint32_t p) { KQ_PLAY_CloseSound(p); }},
      {"SetDecCallBack", [](uint32_t p) { KQ_PLAY_SetDecCallBack(p, nullptr, 0); }},
      {"SetDecCallBackEx", [](uint32_t p) { KQ_PLAY_SetDecCallBackEx(p, nullptr, 1, 2, 1); }},
      {"SetPicQuality", [](uint32_t p) { KQ_PLAY_SetPicQuality(p, 3); }},
      {"GetPicQuality",
       [](uint32_t p) {
         uint32_t q;
         KQ_PLAY_GetPicQuality(p, &q);
       }},
      {"SetDecodeMode", [](uint32_t p) { KQ_PLAY_SetDecodeMode(p, 2); }},
      {"GetDecodeMode", [](uint32_t p) { KQ_PLAY_GetDecodeMode(p); }},
      {"Fast", [](uint32_t p) { KQ_PLAY_Fast(p); }},
      {"Slow", [](uint32_t p) { KQ_PLAY_Slow(p); }},
      {"SetPlaySpeed", [](uint32_t p) { KQ_PLAY_SetPlaySpeed(p, 1, 0); }},
  };
  return all;
}

TEST(Getters, ReturnWhileCallbacksAndSeeksHoldThePorts) {
  const WrittenStream s = SmallRecording(30, 5);
  TempFile f(s.bytes);
  plat::TestClock clock;
  HWND wnd = KQ_WINDOW_CreateMemory(176, 144, 1);
  Latch parseLatch, pictureLatch;
  g_pictureLatch = &pictureLatch;

  for (uint32_t port : {kParsePort, kPicturePort}) {
    ASSERT_NE(KQ_PLAY_OpenFileA(port, f.Path().c_str()), 0);
    ASSERT_TRUE(DriveUntil(clock, [&] { return PortPlayer(port)->pInputFile->Index().Complete(); }));
  }
  KQ_PLAY_SetParseCallBack(kParsePort, &HeldParse, reinterpret_cast<uintptr_t>(&parseLatch), 0);
  KQ_PLAY_SetDisplayCallBack(kPicturePort, &HeldPicture);
  ASSERT_EQ(KQ_PLAY_Play(kParsePort, wnd), 1);
  ASSERT_EQ(KQ_PLAY_Play(kPicturePort, wnd), 1);

  // The picture port's decode thread stops inside its display callback (holding the
  // picture queue), and a seek on that port then waits for it (holding the control).
  pictureLatch.Close();
  ASSERT_TRUE(DriveUntil(clock, [&] { return pictureLatch.Held() >= 1; }));
  std::thread pictureSeek([] { KQ_PLAY_SetPlayTime(kPicturePort, 0); });
  // The parse port's seek stops inside the parse callback, or waits for its decode thread
  // held there: either way the seek holds the control and a callback the demultiplexer.
  parseLatch.Close();
  std::thread parseSeek([] { KQ_PLAY_SetPlayTime(kParsePort, 500); });
  ASSERT_TRUE(DriveUntil(
      clock, [&] { return parseLatch.Held() >= 1 && ControlHeld(kParsePort) && ControlHeld(kPicturePort); }));

  HostCalls host([](std::atomic<const char*>& inside) {
    for (uint32_t port : {kParsePort, kPicturePort})
      for (const Getter& g : Getters()) {
        inside = g.name;
        g.call(port);
      }
  });
  EXPECT_TRUE(host.Returned()) << "KQ_PLAY_" << host.Inside() << " waited for a callback or a seek";
  EXPECT_TRUE(parseLatch.Held() >= 1 && pictureLatch.Held() >= 1) << "the callbacks were held throughout";

  parseLatch.Open();
  pictureLatch.Open();
  std::atomic<bool> seeksDone{false};
  std::thread joiner([&] {
    host.Join();
    parseSeek.join();
    pictureSeek.join();
    seeksDone = true;
  });
  if (!DriveUntil(
          clock, [&] { return seeksDone.load(); }, 60000))
    std::abort();  // cannot be joined
  joiner.join();
  EXPECT_EQ(KQ_PLAY_CloseFile(kParsePort), 1);
  EXPECT_EQ(KQ_PLAY_CloseFile(kPicturePort), 1);
  g_pictureLatch = nullptr;
  KQ_WINDOW_Destroy(wnd);
}

// The draw callback runs on the display's thread with the display's lock held. A host whose
// draw callback waits for its own thread while that thread changes the drawing must not
// deadlock: with the draw callback held, registering another one, setting a region and
// every call of the table return, and the new callback then comes with its own user word.
constexpr uint32_t kDrawPort = 23;
std::atomic<int> g_wrongUser{0}, g_newDraws{0};

void KQ_STDCALL HeldDraw(uint32_t, HDC, uintptr_t latch) {
  if (latch == 0x5EED) ++g_wrongUser;  // the new callback's word with the old callback
  if (latch != 0x5EED) reinterpret_cast<Latch*>(latch)->Pass();
}

void KQ_STDCALL NewDraw(uint32_t, HDC, uintptr_t user) {
  if (user != 0x5EED) ++g_wrongUser;
  ++g_newDraws;
}

TEST(Getters, DisplayChangesWhileTheDrawCallbackIsHeld) {
  const WrittenStream s = SmallRecording(30, 5);
  TempFile f(s.bytes);
  plat::TestClock clock;
  HWND wnd = KQ_WINDOW_CreateMemory(176, 144, 1);
  HWND second = KQ_WINDOW_CreateMemory(64, 48, 1);
  g_wrongUser = 0;
  g_newDraws = 0;
  Latch drawLatch;
  ASSERT_NE(KQ_PLAY_OpenFileA(kDrawPort, f.Path().c_str()), 0);
  ASSERT_EQ(KQ_PLAY_Play(kDrawPort, wnd), 1);
  ASSERT_EQ(KQ_PLAY_RegisterDrawDCFun(kDrawPort, &HeldDraw, reinterpret_cast<uintptr_t>(&drawLatch)), 1);
  drawLatch.Close();
  ASSERT_TRUE(DriveUntil(clock, [&] { return drawLatch.Held() >= 1; }));

  std::atomic<int> region{-1}, registered{-1};
  HostCalls host([&](std::atomic<const char*>& inside) {
    for (const Getter& g : Getters()) {
      inside = g.name;
      g.call(kDrawPort);
    }
    inside = "SetDisplayRegion of a second window";
    const KQ_RECT part{16, 16, 80, 64};
    region = KQ_PLAY_SetDisplayRegion(kDrawPort, 1, &part, second, 1);
    inside = "RegisterDrawDCFun";
    registered = KQ_PLAY_RegisterDrawDCFun(kDrawPort, &NewDraw, 0x5EED);
  });
  EXPECT_TRUE(host.Returned()) << "KQ_PLAY_" << host.Inside() << " waited for the draw callback";
  EXPECT_GE(drawLatch.Held(), 1) << "the draw callback was held throughout";
  drawLatch.Open();
  host.Join();
  EXPECT_EQ(region, 1);
  EXPECT_EQ(registered, 1);
  // The new callback is called, and the region shows in the second window.
  auto secondDrawn = [&] {
    std::vector<uint32_t> px(64 * 48);
    KQ_WINDOW_ReadPixels(second, px.data(), px.size() * 4, 64 * 4);
    return std::count(px.begin(), px.end(), 0u) != static_cast<long>(px.size());
  };
  EXPECT_TRUE(DriveUntil(clock, [&] { return g_newDraws >= 2 && secondDrawn(); }))
      << g_newDraws << " draws of the new callback";
  EXPECT_EQ(g_wrongUser, 0);
  EXPECT_EQ(KQ_PLAY_CloseFile(kDrawPort), 1);
  KQ_WINDOW_Destroy(second);
  KQ_WINDOW_Destroy(wnd);
}

// The sound calls take the lock of the port's sound codec, which is never held across the
// decode callback of a sound block: with that callback held, every call of the table
// returns on another thread.
constexpr uint32_t kSoundPort = 24;

void KQ_STDCALL HeldSound(uint32_t, uint8_t*, uint32_t, FrameInfo* info, uintptr_t latch, FrameTime*) {
  if (info->dwDataType == KQ_DATATYPE_PCM16) reinterpret_cast<Latch*>(latch)->Pass();
}

TEST(Getters, ReturnWhileASoundBlockIsHeld) {
  const WrittenStream s = SmallRecording(30, 25, {.audio = true});
  TempFile f(s.bytes);
  plat::TestClock clock;
  HWND wnd = KQ_WINDOW_CreateMemory(176, 144, 1);
  Latch soundLatch;
  ASSERT_NE(KQ_PLAY_OpenFileA(kSoundPort, f.Path().c_str()), 0);
  ASSERT_EQ(KQ_PLAY_SetDecCallBackEx(kSoundPort, &HeldSound, reinterpret_cast<uintptr_t>(&soundLatch), 0, 0), 1);
  ASSERT_EQ(KQ_PLAY_OpenSound(kSoundPort), 1);
  ASSERT_EQ(KQ_PLAY_Play(kSoundPort, wnd), 1);
  soundLatch.Close();
  ASSERT_TRUE(DriveUntil(clock, [&] { return soundLatch.Held() >= 1; }));
  HostCalls host([](std::atomic<const char*>& inside) {
    for (const Getter& g : Getters()) {
      inside = g.name;
      g.call(kSoundPort);
    }
  });
  EXPECT_TRUE(host.Returned()) << "KQ_PLAY_" << host.Inside() << " waited for the sound block's callback";
  EXPECT_GE(soundLatch.Held(), 1);
  soundLatch.Open();
  host.Join();
  EXPECT_EQ(KQ_PLAY_CloseFile(kSoundPort), 1);
  KQ_WINDOW_Destroy(wnd);
}

// The renderer settings take no lock of the player, so only the holder itself keeps a Stop
// from pulling the display away under them: one host thread plays and stops while another
// uses them without a pause (the sanitizer build sees any use of freed memory).
TEST(Getters, RendererSettingsWhilePlayAndStopRepeat) {
  const WrittenStream s = SmallRecording(10, 25);
  TempFile f(s.bytes);
  HWND wnd = KQ_WINDOW_CreateMemory(176, 144, 1);
  ASSERT_NE(KQ_PLAY_OpenFileA(kParsePort, f.Path().c_str()), 0);
  std::atomic<bool> stop{false};
  std::atomic<int> accepted{0};
  std::thread host([&] {
    while (!stop) {
      uint32_t v[4];
      accepted += KQ_PLAY_SetVideoColor(kParsePort, 70, 60, 64, 64, 0);
      KQ_PLAY_GetVideoColor(kParsePort, &v[0], &v[1], &v[2], &v[3], 0);
      KQ_PLAY_RegisterDrawDCFun(kParsePort, &NoDraw, 0);
      KQ_PLAY_GetOverlayMode(kParsePort);
      KQ_PLAY_GetColorKey(kParsePort);
    }
  });
  for (int round = 0; round < 50; ++round) {
    ASSERT_EQ(KQ_PLAY_Play(kParsePort, wnd), 1);
    EXPECT_EQ(KQ_PLAY_Stop(kParsePort), 1);
  }
  stop = true;
  host.join();
  uint32_t v[4];
  EXPECT_EQ(KQ_PLAY_GetVideoColor(kParsePort, &v[0], &v[1], &v[2], &v[3], 0), 0) << "stopped: no display";
  ASSERT_EQ(KQ_PLAY_Play(kParsePort, wnd), 1);
  ASSERT_EQ(KQ_PLAY_GetVideoColor(kParsePort, &v[0], &v[1], &v[2], &v[3], 0), 1);
  EXPECT_EQ((std::vector<uint32_t>{v[0], v[1], v[2], v[3]}), (std::vector<uint32_t>{64, 64, 64, 64}))
      << "values set before a Stop do not outlive it";
  EXPECT_EQ(KQ_PLAY_CloseFile(kParsePort), 1);
  KQ_WINDOW_Destroy(wnd);
}

// Play starts the bit-rate statistics again while the decode thread counts frames into them
// and hands their frame rate to the picture callbacks, and the host reads the rates: each
// reads and writes whole values (the thread sanitizer build sees any that is not).
TEST(Getters, RatesWhilePlayStartsThemAgain) {
  const WrittenStream s = SmallRecording(60, 25);
  TempFile f(s.bytes);
  plat::TestClock clock;
  HWND wnd = KQ_WINDOW_CreateMemory(176, 144, 1);
  testing::Shown shown;
  testing::g_shown = &shown;
  ASSERT_NE(KQ_PLAY_OpenFileA(kParsePort, f.Path().c_str()), 0);
  KQ_PLAY_SetDisplayCallBack(kParsePort, &testing::RecordPicture);
  ASSERT_EQ(KQ_PLAY_Play(kParsePort, wnd), 1);
  std::atomic<bool> stop{false};
  std::thread host([&] {
    while (!stop) {
      // Pause and Play again: the statistics start again while the threads run on.
      KQ_PLAY_Pause(kParsePort);
      KQ_PLAY_Play(kParsePort, nullptr);
      KQ_PLAY_GetCurrFrameRate(kParsePort);
      KQ_PLAY_GetAverageBPS(kParsePort);
      KQ_PLAY_GetDynamicBPS(kParsePort);
      std::this_thread::yield();
    }
  });
  EXPECT_TRUE(DriveUntil(clock, [&] { return shown.Count() >= 20; }));
  stop = true;
  host.join();
  EXPECT_EQ(KQ_PLAY_CloseFile(kParsePort), 1);
  testing::g_shown = nullptr;
  KQ_WINDOW_Destroy(wnd);
}

}  // namespace
}  // namespace kq
