// The getters (and the presentation setters) of the interface never wait for a callback or
// a seek: a host thread calls every one of them while the module's threads are held inside
// a picture callback and a parse callback and two seeks are under way, and each returns
// before those are let go.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "api/port_table.h"
#include "play_host.h"
#include "player/input_source.h"
#include "player/player.h"

namespace kq {
namespace {

using testing::DriveUntil;
using testing::TempFile;
using testing::WriteStream;
using testing::WrittenStream;

constexpr uint32_t kParsePort = 21;    // a seek runs; a parse callback is held
constexpr uint32_t kPicturePort = 22;  // a picture callback is held; a seek waits for it

// Holds every thread that passes while it is closed.
class Latch {
 public:
  void Close() {
    std::lock_guard l(mu_);
    closed_ = true;
  }
  void Open() {
    {
      std::lock_guard l(mu_);
      closed_ = false;
    }
    cv_.notify_all();
  }
  void Pass() {
    std::unique_lock l(mu_);
    if (!closed_) return;
    ++held_;
    cv_.wait(l, [&] { return !closed_; });
    --held_;
  }
  int Held() {
    std::lock_guard l(mu_);
    return held_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool closed_ = false;
  int held_ = 0;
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

WrittenStream Recording(int frames, int gop = 25) {
  mux::ChunkStreamOptions o;
  o.width = 176;
  o.height = 144;
  o.frames = frames;
  o.gop = gop;
  return WriteStream(o);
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
  };
  return all;
}

TEST(Getters, ReturnWhileCallbacksAndSeeksHoldThePorts) {
  const WrittenStream s = Recording(30, 5);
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

  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  std::atomic<const char*> inside{""};
  std::thread host([&] {
    for (uint32_t port : {kParsePort, kPicturePort})
      for (const Getter& g : Getters()) {
        inside = g.name;
        g.call(port);
      }
    std::lock_guard l(mu);
    done = true;
    cv.notify_all();
  });
  bool returned;
  {
    // A watchdog only: a getter that waits for the callbacks never returns while they are held.
    std::unique_lock l(mu);
    returned = cv.wait_for(l, std::chrono::seconds(20), [&] { return done; });
  }
  EXPECT_TRUE(returned) << "KQ_PLAY_" << inside.load() << " waited for a callback or a seek";
  EXPECT_TRUE(parseLatch.Held() >= 1 && pictureLatch.Held() >= 1) << "the callbacks were held throughout";

  parseLatch.Open();
  pictureLatch.Open();
  std::atomic<bool> seeksDone{false};
  std::thread joiner([&] {
    host.join();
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

// The renderer settings take no lock of the player, so only the holder itself keeps a Stop
// from pulling the display away under them: one host thread plays and stops while another
// uses them without a pause (the sanitizer build sees any use of freed memory).
TEST(Getters, RendererSettingsWhilePlayAndStopRepeat) {
  const WrittenStream s = Recording(10);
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
  const WrittenStream s = Recording(60);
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
