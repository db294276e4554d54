// What the export tests share: files named after the running test, the independent
// readers (a Python reader of our own, ImageMagick), and a port that holds a picture on
// screen in a memory window.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "api/port_table.h"
#include "display/display_manager.h"
#include "kqplay.h"
#include "kqwindow.h"
#include "play/play_host.h"
#include "player/player.h"
#include "player/video_render.h"

namespace kq::testing {

// A path under /tmp named after the running test; the file is removed with the object.
class TempPath {
 public:
  explicit TempPath(const std::string& tag) {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info ? info->name() : "test") + "_" + tag;
    for (char& c : name)
      if (c == '/' || c == ' ') c = '_';
    path_ = "/tmp/kq_export_" + name + "_" + std::to_string(getpid());
  }
  ~TempPath() { std::remove(path_.c_str()); }
  TempPath(const TempPath&) = delete;
  TempPath& operator=(const TempPath&) = delete;
  const std::string& Path() const { return path_; }
  std::wstring Wide() const { return std::wstring(path_.begin(), path_.end()); }

 private:
  std::string path_;
};

inline std::vector<uint8_t> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

inline void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(bytes.data()),
                                                                 static_cast<std::streamsize>(bytes.size()));
}

inline bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

inline std::string Run(const std::string& command) {
  std::string out;
  FILE* p = popen((command + " 2>&1").c_str(), "r");
  if (!p) return "cannot run " + command;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

// The Python reader's verdict on an image (tests/export/bmp_check.py says what each mode
// compares): "ok BITS WIDTH HEIGHT", or what differs.
inline std::string CheckBmp(const std::string& image, const std::string& mode, const std::vector<uint8_t>& source,
                            uint32_t width, uint32_t height) {
  TempPath src("source_" + std::to_string(std::hash<std::string>{}(image)));
  WriteBytes(src.Path(), source);
  return Run("python3 '" BMP_CHECK "' '" + image + "' " + mode + " '" + src.Path() + "' " + std::to_string(width) +
             " " + std::to_string(height));
}

// What ImageMagick reads from an image: "BMP3 WIDTH HEIGHT" (BMP3: the 40-byte header).
inline std::string Identify(const std::string& image) { return Run("identify -format '%m %w %h' '" + image + "'"); }

// A port playing a written recording into a memory window, with the clock driven by hand.
// The clock must be made while no port of the process is open: the pulse the open ports
// share keeps the clock it was started with.
class PlayingPort {
 public:
  PlayingPort(plat::TestClock& clock, uint32_t port, int width, int height, int frames = 8)
      : clock_(clock), port_(port) {
    mux::ChunkStreamOptions o;
    o.width = width;
    o.height = height;
    o.frames = frames;
    o.gop = 4;
    o.text = "CAM 7";
    file_ = std::make_unique<TempFile>(WriteStream(o).bytes);
    wnd_ = KQ_WINDOW_CreateMemory(width, height, 1);
  }
  ~PlayingPort() {
    KQ_PLAY_CloseFile(port_);
    g_shown = nullptr;
    KQ_WINDOW_Destroy(wnd_);
  }
  PlayingPort(const PlayingPort&) = delete;
  PlayingPort& operator=(const PlayingPort&) = delete;

  // Opens the port with the display callback (shown_) and plays.
  bool Play() {
    g_shown = &shown_;
    return wnd_ && KQ_PLAY_OpenFileA(port_, file_->Path().c_str()) &&
           KQ_PLAY_SetDisplayCallBack(port_, &RecordPicture) && KQ_PLAY_Play(port_, wnd_) == 1;
  }
  // Plays until `pictures` have been shown, pauses, and lets the display show what it was
  // given: the picture on screen then stays while the clock stands.
  bool PlayAndHold(size_t pictures) {
    if (!Play() || !DriveUntil(clock_, [&] { return shown_.Count() >= pictures; })) return false;
    if (KQ_PLAY_Pause(port_) != 1) return false;
    CDisplayManager* m = Manager();
    auto settled = [&] { return m->QueuedForTest() == 0; };
    // A pass under way at the Pause may still hand one picture over.
    return m && DriveUntil(clock_, settled) && !DriveUntil(clock_, [&] { return !settled(); }, 200);
  }
  CDisplayManager* Manager() const {
    CPlayer* p = PortPlayer(port_);
    return p && p->pVideoRender ? p->pVideoRender->DisplayManager() : nullptr;
  }
  bool HasPicture() const {
    CDisplayManager* m = Manager();
    PictureDescriptor d{};
    if (m) m->GetCurrentPicture(&d);
    return d.wWidth != 0;
  }
  // The packed picture on screen, read from the display under its own lock.
  std::vector<uint8_t> Screen(uint32_t* width, uint32_t* height) const {
    CDisplayManager* m = Manager();
    if (!m) return {};
    std::lock_guard l(m->Lock());
    PictureDescriptor d{};
    m->GetCurrentPicture(&d);
    *width = d.wWidth;
    *height = d.wHeight;
    return std::vector<uint8_t>(d.pData, d.pData + uint64_t{d.wWidth} * d.wHeight * 2);
  }

  plat::TestClock& clock_;
  Shown shown_;

 private:
  uint32_t port_;
  std::unique_ptr<TempFile> file_;
  HWND wnd_ = nullptr;
};

}  // namespace kq::testing
