// A port's picture size, display regions, source-buffer reset and the values its decoder
// keeps for the host, through the exported interface; and the sound, speed and settings
// exports answering ports that are not open and bad arguments with their failure values,
// changing nothing.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "api/port_table.h"
#include "demux/demux.h"
#include "display/display_manager.h"
#include "player/play/play_host.h"
#include "player/player.h"
#include "player/video_render.h"

namespace kq {
namespace {

using testing::DriveUntil;
using testing::SmallRecording;
using testing::TempFile;
using testing::WrittenStream;

constexpr uint32_t kPort = 51;
constexpr uint32_t kNeverOpened = 4095;

void KQ_STDCALL NoDec(uint32_t, uint8_t*, uint32_t, FrameInfo*, uintptr_t, FrameTime*) {}

struct FailCase {
  const char* name;
  std::function<int64_t(uint32_t port)> call;
};

// Out-values are filled with this before a call that must not write them.
constexpr uint32_t kUntouched = 0xA5A5A5A5u;

TEST(SettingsExports, PortsThatAreNotOpenGetZeroAndNothingIsWritten) {
  uint32_t a = kUntouched, b = kUntouched;
  const KQ_RECT r{0, 0, 8, 8};
  const FailCase cases[] = {
      {"OpenSound", [](uint32_t p) { return KQ_PLAY_OpenSound(p); }},
      {"PlaySound", [](uint32_t p) { return KQ_PLAY_PlaySound(p); }},
      {"CloseSound", [](uint32_t p) { return KQ_PLAY_CloseSound(p); }},
      {"SetVolume", [](uint32_t p) { return KQ_PLAY_SetVolume(p, 0x8000); }},
      {"GetVolume", [](uint32_t p) { return KQ_PLAY_GetVolume(p); }},
      {"SetDecCallBack", [](uint32_t p) { return KQ_PLAY_SetDecCallBack(p, &NoDec, 258); }},
      {"SetDecCallBackEx", [](uint32_t p) { return KQ_PLAY_SetDecCallBackEx(p, &NoDec, 1, 2, 1); }},
      {"GetPictureSize", [&](uint32_t p) { return KQ_PLAY_GetPictureSize(p, &a, &b); }},
      {"SetDisplayRegion", [&](uint32_t p) { return KQ_PLAY_SetDisplayRegion(p, 1, &r, nullptr, 1); }},
      {"ResetSourceBuffer", [](uint32_t p) { return KQ_PLAY_ResetSourceBuffer(p); }},
      {"SetMsgWnd", [](uint32_t p) { return KQ_PLAY_SetMsgWnd(p, nullptr); }},
      {"SetPicQuality", [](uint32_t p) { return KQ_PLAY_SetPicQuality(p, 3); }},
      {"GetPicQuality", [&](uint32_t p) { return KQ_PLAY_GetPicQuality(p, &a); }},
      {"SetDecodeMode", [](uint32_t p) { return KQ_PLAY_SetDecodeMode(p, 3); }},
      {"GetDecodeMode", [](uint32_t p) { return KQ_PLAY_GetDecodeMode(p); }},
      {"Fast", [](uint32_t p) { return KQ_PLAY_Fast(p); }},
      {"Slow", [](uint32_t p) { return KQ_PLAY_Slow(p); }},
      {"SetPlaySpeed", [](uint32_t p) { return KQ_PLAY_SetPlaySpeed(p, 2, 0); }},
  };
  // A port closed again is as free as one never opened.
  const WrittenStream s = SmallRecording(2, 5);
  TempFile f(s.bytes);
  ASSERT_NE(KQ_PLAY_OpenFileA(kPort, f.Path().c_str()), 0);
  ASSERT_EQ(KQ_PLAY_CloseFile(kPort), 1);
  for (uint32_t port : {4096u, 0xFFFFFFFFu, kNeverOpened, kPort})
    for (const FailCase& c : cases) {
      EXPECT_EQ(c.call(port), 0) << "KQ_PLAY_" << c.name << " on port " << port;
      EXPECT_EQ(a, kUntouched) << c.name;
      EXPECT_EQ(b, kUntouched) << c.name;
    }
}

class Settings : public ::testing::Test {
 protected:
  void SetUp() override {
    wnd_ = KQ_WINDOW_CreateMemory(176, 144, 1);
    second_ = KQ_WINDOW_CreateMemory(64, 48, 1);
    refused_ = KQ_WINDOW_CreateMemory(32, 32, 1);
  }
  void TearDown() override {
    KQ_PLAY_CloseFile(kPort);
    KQ_PLAY_CloseStream(kPort);
    for (HWND w : {wnd_, second_, refused_}) KQ_WINDOW_Destroy(w);
  }
  static std::vector<uint32_t> Pixels(HWND w, int32_t width, int32_t height) {
    std::vector<uint32_t> px(static_cast<size_t>(width) * height);
    EXPECT_EQ(KQ_WINDOW_ReadPixels(w, px.data(), px.size() * 4, width * 4), px.size() * 4);
    return px;
  }
  bool PictureOnScreen() {
    uint32_t w = 0, h = 0;
    return KQ_PLAY_GetPictureSize(kPort, &w, &h) == 1;
  }

  plat::TestClock clock_;
  HWND wnd_ = nullptr, second_ = nullptr, refused_ = nullptr;
};

TEST_F(Settings, PictureSizeIsThatOfThePictureOnScreen) {
  const WrittenStream s = SmallRecording(10, 5);
  TempFile f(s.bytes);
  ASSERT_NE(KQ_PLAY_OpenFileA(kPort, f.Path().c_str()), 0);
  uint32_t w = kUntouched, h = kUntouched;
  EXPECT_EQ(KQ_PLAY_GetPictureSize(kPort, &w, &h), 0) << "before Play";
  ASSERT_EQ(KQ_PLAY_Play(kPort, wnd_), 1);
  EXPECT_EQ(KQ_PLAY_GetPictureSize(kPort, &w, &h), 0) << "before the first picture";
  EXPECT_EQ(w, kUntouched);
  EXPECT_EQ(h, kUntouched);
  ASSERT_TRUE(DriveUntil(clock_, [&] { return PictureOnScreen(); }));
  EXPECT_EQ(KQ_PLAY_GetPictureSize(kPort, &w, &h), 1);
  EXPECT_EQ(w, 176u);
  EXPECT_EQ(h, 144u);
  // Each pointer is written only when it is not null.
  w = h = kUntouched;
  EXPECT_EQ(KQ_PLAY_GetPictureSize(kPort, nullptr, &h), 1);
  EXPECT_EQ(h, 144u);
  EXPECT_EQ(KQ_PLAY_GetPictureSize(kPort, &w, nullptr), 1);
  EXPECT_EQ(w, 176u);
  EXPECT_EQ(KQ_PLAY_GetPictureSize(kPort, nullptr, nullptr), 1);
  EXPECT_EQ(KQ_PLAY_Stop(kPort), 1);
  EXPECT_EQ(KQ_PLAY_GetPictureSize(kPort, &w, &h), 0) << "a stopped file port has no picture on screen";
}

struct RegionCase {
  uint32_t region;
  bool withRect;
  KQ_RECT rect;
  int window;  // 0 a window that is not one (null), 1 the window for refusals
  uint32_t enable;
  int32_t result;
};

// The rectangle must lie within the picture on screen (176 x 144), edges included.
TEST_F(Settings, DisplayRegionsAreCheckedAgainstThePicture) {
  const WrittenStream s = SmallRecording(40, 5);
  TempFile f(s.bytes);
  ASSERT_NE(KQ_PLAY_OpenFileA(kPort, f.Path().c_str()), 0);
  EXPECT_EQ(KQ_PLAY_SetDisplayRegion(kPort, 1, nullptr, second_, 1), 0) << "no display before Play";
  ASSERT_EQ(KQ_PLAY_Play(kPort, wnd_), 1);
  EXPECT_EQ(KQ_PLAY_SetDisplayRegion(kPort, 1, nullptr, second_, 1), 0) << "no picture yet";
  ASSERT_TRUE(DriveUntil(clock_, [&] { return PictureOnScreen(); }));
  // A region that every refusal below must leave as it is, once the display's thread has
  // made it.
  CDisplayManager* display = PortPlayer(kPort)->pVideoRender->DisplayManager();
  auto region2 = [&] {
    std::lock_guard l(display->Lock());
    const DisplayBlock b = display->Block(2);
    return std::vector<intptr_t>{reinterpret_cast<intptr_t>(b.hWnd), b.rcSource.left, b.rcSource.top, b.rcSource.right,
                                 b.rcSource.bottom};
  };
  const KQ_RECT kept{8, 8, 72, 56};
  const std::vector<intptr_t> keptBlock{reinterpret_cast<intptr_t>(second_), 8, 8, 72, 56};
  ASSERT_EQ(KQ_PLAY_SetDisplayRegion(kPort, 2, &kept, second_, 1), 1);
  ASSERT_TRUE(testing::Settled(clock_));
  ASSERT_EQ(region2(), keptBlock);
  const RegionCase cases[] = {
      // edges of the picture: removes region 1
      {.region = 1, .withRect = true, .rect = {0, 0, 176, 144}, .window = 1, .enable = 0, .result = 1},
      // one pixel past the right
      {.region = 1, .withRect = true, .rect = {0, 0, 177, 144}, .window = 1, .enable = 1, .result = 0},
      // one pixel past the bottom
      {.region = 1, .withRect = true, .rect = {0, 0, 176, 145}, .window = 1, .enable = 1, .result = 0},
      // one pixel before the left
      {.region = 1, .withRect = true, .rect = {-1, 0, 100, 100}, .window = 1, .enable = 1, .result = 0},
      // one pixel above the top
      {.region = 1, .withRect = true, .rect = {0, -1, 100, 100}, .window = 1, .enable = 1, .result = 0},
      // wholly past the right
      {.region = 2, .withRect = true, .rect = {177, 0, 178, 10}, .window = 1, .enable = 1, .result = 0},
      // the kept region, one pixel past the bottom
      {.region = 2, .withRect = true, .rect = {0, 0, 176, 145}, .window = 1, .enable = 1, .result = 0},
      // the kept region, without a window
      {.region = 2, .withRect = false, .rect = {}, .window = 0, .enable = 1, .result = 0},
      // empty
      {.region = 1, .withRect = true, .rect = {10, 10, 10, 20}, .window = 1, .enable = 1, .result = 0},
      // inside out
      {.region = 1, .withRect = true, .rect = {20, 10, 10, 20}, .window = 1, .enable = 1, .result = 0},
      // there are four regions
      {.region = 4, .withRect = false, .rect = {}, .window = 1, .enable = 1, .result = 0},
      // ... to remove too
      {.region = 4, .withRect = false, .rect = {}, .window = 1, .enable = 0, .result = 0},
      {.region = 0xFFFFFFFFu, .withRect = false, .rect = {}, .window = 1, .enable = 1, .result = 0},
      // no window
      {.region = 1, .withRect = false, .rect = {}, .window = 0, .enable = 1, .result = 0},
      // any enable but 1 removes
      {.region = 3, .withRect = true, .rect = {0, 0, 176, 144}, .window = 1, .enable = 2, .result = 1},
      // a region that is not set is removed all the same
      {.region = 3, .withRect = false, .rect = {}, .window = 1, .enable = 0, .result = 1},
  };
  for (const RegionCase& c : cases) {
    const std::string what = "region " + std::to_string(c.region) + " rect " + std::to_string(c.rect.left) + "," +
                             std::to_string(c.rect.top) + "," + std::to_string(c.rect.right) + "," +
                             std::to_string(c.rect.bottom) + " enable " + std::to_string(c.enable);
    EXPECT_EQ(KQ_PLAY_SetDisplayRegion(kPort, c.region, c.withRect ? &c.rect : nullptr, c.window ? refused_ : nullptr,
                                       c.enable),
              c.result)
        << what;
  }
  // None of them gave the window of the refusals anything to show, or changed region 2.
  testing::LetTimePass(clock_, 300);
  const std::vector<uint32_t> refused = Pixels(refused_, 32, 32);
  EXPECT_EQ(std::count(refused.begin(), refused.end(), 0u), static_cast<long>(refused.size()));
  EXPECT_EQ(region2(), keptBlock);
}

// A region shows its part of the picture in its own window, as the play window shows it.
TEST_F(Settings, ARegionShowsItsPartOfThePicture) {
  const WrittenStream s = SmallRecording(40, 5);
  TempFile f(s.bytes);
  ASSERT_NE(KQ_PLAY_OpenFileA(kPort, f.Path().c_str()), 0);
  ASSERT_EQ(KQ_PLAY_Play(kPort, wnd_), 1);
  ASSERT_TRUE(DriveUntil(clock_, [&] { return PictureOnScreen(); }));
  const KQ_RECT part{16, 32, 80, 80};  // 64 x 48, the second window's size
  ASSERT_EQ(KQ_PLAY_SetDisplayRegion(kPort, 1, &part, second_, 1), 1);
  ASSERT_TRUE(DriveUntil(clock_, [&] {
    const std::vector<uint32_t> px = Pixels(second_, 64, 48);
    return std::count(px.begin(), px.end(), 0u) != static_cast<long>(px.size());
  })) << "nothing drawn into the second window";
  ASSERT_EQ(KQ_PLAY_Pause(kPort), 1);
  // What the display holds is shown, to its last picture.
  CDisplayManager* display = PortPlayer(kPort)->pVideoRender->DisplayManager();
  ASSERT_TRUE(DriveUntil(clock_, [&] { return display->QueuedForTest() == 0; }));
  const std::vector<uint32_t> whole = Pixels(wnd_, 176, 144), shown = Pixels(second_, 64, 48);
  int differ = 0;
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < 64; ++x) {
      const uint32_t a = whole[static_cast<size_t>(y + 32) * 176 + x + 16], b = shown[static_cast<size_t>(y) * 64 + x];
      for (int shift : {0, 8, 16}) differ += std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF)) > 2;
    }
  EXPECT_EQ(differ, 0);
}

// A square picture is a picture like any other.
TEST_F(Settings, ASquarePictureHasASizeAndRegions) {
  const WrittenStream s = SmallRecording(10, 5, {.width = 176, .height = 176});
  TempFile f(s.bytes);
  ASSERT_NE(KQ_PLAY_OpenFileA(kPort, f.Path().c_str()), 0);
  ASSERT_EQ(KQ_PLAY_Play(kPort, wnd_), 1);
  ASSERT_TRUE(DriveUntil(clock_, [&] { return PictureOnScreen(); }));
  uint32_t w = 0, h = 0;
  EXPECT_EQ(KQ_PLAY_GetPictureSize(kPort, &w, &h), 1);
  EXPECT_EQ(w, 176u);
  EXPECT_EQ(h, 176u);
  const KQ_RECT all{0, 0, 176, 176};
  EXPECT_EQ(KQ_PLAY_SetDisplayRegion(kPort, 1, &all, second_, 1), 1);
}

TEST_F(Settings, ResetSourceBufferDiscardsTheQueuedFrames) {
  const WrittenStream s = SmallRecording(20, 5);
  ASSERT_NE(KQ_PLAY_OpenStream(kPort, s.bytes.data(), 64, 0), 0);
  EXPECT_EQ(KQ_PLAY_ResetSourceBuffer(kPort), 0) << "no demultiplexer before Play";
  ASSERT_EQ(KQ_PLAY_Play(kPort, wnd_), 1);
  // The clock stands still: the decode thread takes nothing.
  ASSERT_EQ(KQ_PLAY_InputData(kPort, s.bytes.data() + 64, static_cast<uint32_t>(s.bytes.size() - 64), 0), 1);
  CPlayer* player = PortPlayer(kPort);
  auto queued = [&] {
    std::lock_guard l(player->csDemux);
    return Demux_count(player->pDemux.get());
  };
  ASSERT_GT(queued(), 10);
  EXPECT_EQ(KQ_PLAY_ResetSourceBuffer(kPort), 1);
  EXPECT_EQ(queued(), 0);
  EXPECT_EQ(KQ_PLAY_Stop(kPort), 1);
  EXPECT_EQ(KQ_PLAY_ResetSourceBuffer(kPort), 0) << "none after Stop";
}

TEST_F(Settings, PictureQualityAndDecodeModeAreKeptForTheHost) {
  const WrittenStream s = SmallRecording(10, 5);
  TempFile f(s.bytes);
  ASSERT_NE(KQ_PLAY_OpenFileA(kPort, f.Path().c_str()), 0);
  uint32_t q = kUntouched;
  EXPECT_EQ(KQ_PLAY_GetPicQuality(kPort, &q), 1);
  EXPECT_EQ(q, 0u);
  EXPECT_EQ(KQ_PLAY_GetDecodeMode(kPort), 0u);
  EXPECT_EQ(KQ_PLAY_SetPicQuality(kPort, 7), 1);
  EXPECT_EQ(KQ_PLAY_SetDecodeMode(kPort, 5), 1);
  EXPECT_EQ(KQ_PLAY_GetPicQuality(kPort, &q), 1);
  EXPECT_EQ(q, 7u);
  EXPECT_EQ(KQ_PLAY_GetPicQuality(kPort, nullptr), 0);
  EXPECT_EQ(KQ_PLAY_GetDecodeMode(kPort), 5u);
  // Opening the decoder for the first picture sets the mode to 1.
  ASSERT_EQ(KQ_PLAY_Play(kPort, wnd_), 1);
  ASSERT_TRUE(DriveUntil(clock_, [&] { return PictureOnScreen(); }));
  EXPECT_EQ(KQ_PLAY_GetDecodeMode(kPort), 1u);
  EXPECT_EQ(KQ_PLAY_GetPicQuality(kPort, &q), 1);
  EXPECT_EQ(q, 7u);
}

}  // namespace
}  // namespace kq
