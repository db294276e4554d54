// A port that holds a picture on screen in a memory window, for the export tests.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "api/port_table.h"
#include "display/display_manager.h"
#include "kqplay.h"
#include "kqwindow.h"
#include "player/export/bmp_readers.h"
#include "player/play/play_host.h"
#include "player/player.h"
#include "player/video_render.h"

namespace kq::testing {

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
    return m && DriveUntil(clock_, settled) &&
           !DriveUntil(
               clock_, [&] { return !settled(); }, 200);
  }
  CDisplayManager* Manager() const {
    CPlayer* p = PortPlayer(port_);
    CVideoRender* r = p ? p->pVideoRender.get() : nullptr;
    return r ? r->DisplayManager() : nullptr;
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
