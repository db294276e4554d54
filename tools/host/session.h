// One run of the host: a window, a port on the recording, the play loop with its progress
// line, and the controls that keys (from the terminal or from the X11 window) reach.
#pragma once

#include <atomic>
#include <chrono>
#include <deque>
#include <string>
#include <thread>
#include <vector>

#include "host/module.h"
#include "host/options.h"
#include "host/report.h"
#include "host/terminal.h"

namespace kqhost {

class Session {
 public:
  Session(Module& m, const Options& o) : api_(m.play), win_(m.window), sound_(m.sound), o_(o) {}
  ~Session() { Close(); }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // The run's exit status, without the signal's share (the caller adds that).
  int Run();

  // What the keys do, one line each, for --help.
  static std::string KeyHelp();
  // Whether standard error is a terminal, where the progress line rewrites itself, and
  // whether standard output (the data lines) goes to a terminal too; set once before the
  // first run.
  static void SetTerminalOutput(bool err_tty, bool out_tty);

 private:
  using Clock = std::chrono::steady_clock;
  // One control: the keys that reach it, their names and what it does for --help, and
  // the action. A new control is one line of kControls.
  struct Control {
    Key keys[3];
    const char* names;
    const char* what;
    void (*run)(Session&);
  };
  static const Control kControls[];

  // Where the play loop stands: what it last saw and why it ended (empty while it runs).
  struct Loop {
    Clock::time_point last_progress = Clock::now();
    Clock::time_point last_change = Clock::now();  // the last new picture, or now while paused
    Clock::time_point file_end_at{};
    uint64_t seen = 0;
    bool stalled = false;
    std::string ending;
    bool Ended() const { return !ending.empty(); }
  };

  // The steps of a run, in order.
  bool Open();             // the window and the port
  void ReportIndexOnly();  // --info, or the index dump of a library that cannot play
  int StartPlaying();      // 0, or the run's exit status when it cannot start
  void HandleInput(Terminal& term);
  void PlayPass(Loop& loop);
  std::string WhyEnded(Loop& loop, Clock::time_point now, uint64_t pictures);
  int Finish(const Loop& loop);

  template <typename Fn>
  bool Have(Fn fn, const char* what, const char* name);
  bool OpenWindow();
  bool OpenRegionWindow();
  bool OpenPort();
  std::string Name() const;  // the recording as messages name it
  void Register();
  void PumpMessages();
  bool WaitForIndex(std::chrono::milliseconds limit);  // false: the library cannot tell
  void ReportIndex();
  void ApplySpeed();
  int CheckSeekTarget();  // the run's exit status when the seek asked for cannot be made, else 0
  bool StartSeek();
  void FitWindowToPicture();
  void SoundOn();
  void ShowRegion();
  void PumpWindow(HWND wnd);
  void HandleKey(Key k);
  // The controls.
  void TogglePause();
  void StepForward();
  void StepBack();
  void SeekBy(int ms, double fraction);
  void Faster();
  void Slower();
  void ToggleReverse();
  void PlayBackward();
  void ToggleSound();
  void ChangeVolume(int steps);
  void Snapshot(const std::string& path);
  void TakeSnapshot();
  void ToggleFullscreen();

  void ShowProgress(bool final_line);
  uint32_t PlayTime() const;
  void ReportRenderer();
  void Feed();
  void Close();
  uint64_t Pictures() const;

  PlayApi& api_;
  WindowApi& win_;
  SoundApi& sound_;
  const Options& o_;
  HWND wnd_ = nullptr;
  HWND region_wnd_ = nullptr;  // the second window of --region
  bool region_tried_ = false;
  bool x11_ = false;
  bool open_ = false;
  bool playing_ = false;
  bool paused_ = false;
  bool reversing_ = false;
  bool stepped_back_ = false;  // held at a picture stepped back to: space plays forward
  bool sound_on_ = false;
  bool fullscreen_ = false;
  bool file_end_ = false;
  bool quit_ = false;
  bool index_reported_ = false;
  bool resized_ = false;
  int speed_shift_ = 0;
  int snapshots_ = 0;
  int32_t renderer_ = 0;         // the renderer last said to draw
  std::deque<Key> window_keys_;  // typed in the X11 window, handled by the play loop
  int in_fd_ = -1;               // what a stream port is fed from
  std::vector<uint8_t> head_;    // its first bytes, read for the open
  std::thread feeder_;
  std::atomic<bool> feeder_stop_{false};
  std::atomic<bool> feeder_done_{false};
  // progress
  bool progress_shown_ = false;  // at least one progress line went out
  Clock::time_point fps_since_ = Clock::now();
  uint64_t fps_pictures_ = 0;
  double fps_ = 0;
  std::string last_line_;
  SpeedMeter meter_;
};

}  // namespace kqhost
