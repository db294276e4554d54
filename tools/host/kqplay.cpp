// kqplay: the command-line host of the playback module. It loads the library the way a
// viewing application does, opens a recording (or pushes it to a live-stream port) and
// plays it into an X11 window, or into a memory window when no display answers, with a
// progress line and the usual keys. Everything goes through the exported functions; one
// that the library does not export makes the control that needs it say so.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <clocale>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/module.h"
#include "host/options.h"
#include "host/report.h"
#include "host/terminal.h"

namespace kqhost {
namespace {

using Clock = std::chrono::steady_clock;

constexpr uint32_t kWmPaint = 0x000F;
constexpr uint32_t kWmClose = 0x0010;
constexpr uint32_t kFileEndMessage = 0x0400 + 1;  // the host's own choice, above the system's range
constexpr int kSeekStepMs = 5000;
constexpr double kBigSeekStep = 0.1;
// A run that shows nothing new for this long is stuck: it ends rather than hang.
constexpr auto kStallLimit = std::chrono::seconds(15);

// Written by the module's threads through the callbacks, read by the host's thread.
std::atomic<uint64_t> g_pictures{0};
std::atomic<uint32_t> g_last_width{0}, g_last_height{0}, g_last_time{0};
std::atomic<bool> g_index_done{false};
std::mutex g_out;
bool g_tty_out = false;
bool g_progress_shown = false;  // a progress line without its line feed is on screen

// A whole line, clearing an unfinished progress line first.
void Say(const char* fmt, ...) {
  std::lock_guard lock(g_out);
  if (g_progress_shown) std::fputs("\r\033[K", stdout);
  g_progress_shown = false;
  va_list ap;
  va_start(ap, fmt);
  std::vfprintf(stdout, fmt, ap);
  va_end(ap);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

void OnDisplay(uint32_t, uint8_t*, uint32_t, uint32_t width, uint32_t height, uint32_t time_stamp, uint32_t,
               uint32_t) {
  g_last_time.store(time_stamp, std::memory_order_relaxed);
  g_last_width.store(width, std::memory_order_relaxed);
  g_last_height.store(height, std::memory_order_relaxed);
  g_pictures.fetch_add(1, std::memory_order_release);
}

void OnParse(uint32_t, _tagFRAME* frame, uintptr_t) {
  if (frame) Say("%s", FormatFrame(*frame).c_str());
}

void OnIndexInfo(uint32_t, uintptr_t) { g_index_done.store(true, std::memory_order_release); }

std::vector<std::string> ListLibrary(const std::string& library) {
  auto family = [](const std::string& n) -> std::string {
    if (n.rfind("KQ_PLAY_", 0) == 0) return "player functions (KQ_PLAY_*)";
    if (n.rfind("RU_DEVIZ_", 0) == 0) return "voice codec functions (RU_DEVIZ_*)";
    if (n.rfind("KQ_WINDOW_", 0) == 0) return "window functions (KQ_WINDOW_*)";
    if (n == "KQ_DecProc") return "command dispatcher";
    return "other";
  };
  std::map<std::string, std::vector<std::string>> families;
  for (const std::string& n : ExportedNames(library)) families[family(n)].push_back(n);
  std::vector<std::string> lines;
  for (const auto& [f, list] : families) {
    char buf[96];
    std::snprintf(buf, sizeof buf, "  %-40s %zu", f.c_str(), list.size());
    lines.emplace_back(buf);
    for (const std::string& n : list) lines.push_back("      " + n);
  }
  return lines;
}

class Session {
 public:
  Session(Module& m, const Options& o) : api_(m.play), win_(m.window), o_(o) {}
  ~Session() { Close(); }

  int Run();

 private:
  template <typename Fn>
  bool Have(Fn fn, const char* what, const char* name) {
    if (fn) return true;
    Say("%s: not available, the library does not export %s", what, name);
    return false;
  }
  bool OpenWindow();
  bool OpenPort();
  void Register();
  void PumpMessages();
  bool WaitForIndex(std::chrono::milliseconds limit);  // false: the library cannot tell
  void ReportIndex();
  void ApplySpeed();
  void StartSeek();
  void HandleKey(Key k);
  void SeekBy(int ms, double fraction);
  void Snapshot(const std::string& path);
  void ShowProgress(bool final_line);
  void ReportRenderer();
  void Feed();
  void Close();
  uint64_t Pictures() const {
    return api_.SetDisplayCallBack ? g_pictures.load(std::memory_order_acquire)
                                   : (api_.GetPlayedFrames ? api_.GetPlayedFrames(o_.port) : 0);
  }

  PlayApi& api_;
  WindowApi& win_;
  const Options& o_;
  HWND wnd_ = nullptr;
  bool x11_ = false;
  bool open_ = false;
  bool playing_ = false;
  bool paused_ = false;
  bool file_end_ = false;
  bool quit_ = false;
  bool index_reported_ = false;
  bool resized_ = false;
  int speed_shift_ = 0;
  int snapshots_ = 0;
  int32_t renderer_ = 0;  // the renderer last said to draw
  std::thread feeder_;
  std::atomic<bool> feeder_stop_{false};
  std::atomic<bool> feeder_done_{false};
  // progress
  Clock::time_point fps_since_ = Clock::now();
  uint64_t fps_pictures_ = 0;
  double fps_ = 0;
  std::string last_line_;
};

bool Session::OpenWindow() {
  if (!win_.CreateMemory || !win_.PeekMessage) {
    Say("kqplay: the library has no window functions (KQ_WINDOW_*)");
    return false;
  }
  const char* display = o_.display.empty() ? std::getenv("DISPLAY") : o_.display.c_str();
  if (!o_.headless && display && *display && win_.CreateX11) {
    std::string title = "kqplay - " + o_.recording;
    wnd_ = win_.CreateX11(o_.display.c_str(), title.c_str(), o_.width, o_.height, 1);
    x11_ = wnd_ != nullptr;
    if (!x11_) Say("kqplay: no X11 display answers at %s; playing headless", display);
  }
  if (!wnd_) wnd_ = win_.CreateMemory(o_.width, o_.height, 1);
  return wnd_ != nullptr;
}

bool Session::OpenPort() {
  if (!o_.stream) {
    if (!Have(api_.OpenFileA, "opening files", "KQ_PLAY_OpenFileA")) return false;
    open_ = api_.OpenFileA(o_.port, o_.recording.c_str()) != 0;
    if (!open_) Say("kqplay: cannot open %s on port %u (unreadable, or not a stream the module knows)",
                    o_.recording.c_str(), o_.port);
    return open_;
  }
  if (!Have(api_.OpenStream, "live streams", "KQ_PLAY_OpenStream") ||
      !Have(api_.InputData, "live streams", "KQ_PLAY_InputData"))
    return false;
  FILE* f = std::fopen(o_.recording.c_str(), "rb");
  if (!f) {
    Say("kqplay: cannot read %s: %s", o_.recording.c_str(), std::strerror(errno));
    return false;
  }
  // The stream is recognised from its first bytes, as a camera's would be.
  std::vector<uint8_t> head(65536);
  const size_t n = std::fread(head.data(), 1, head.size(), f);
  std::fclose(f);
  open_ = n && api_.OpenStream(o_.port, head.data(), static_cast<uint32_t>(n), 0) != 0;
  if (!open_) {
    Say("kqplay: the module does not recognise %s as a live stream", o_.recording.c_str());
    return false;
  }
  if (api_.SetStreamOpenMode && !api_.SetStreamOpenMode(o_.port, o_.stream_mode))
    Say("kqplay: stream open mode %u refused", o_.stream_mode);
  return true;
}

void Session::Register() {
  if (api_.SetDisplayCallBack) api_.SetDisplayCallBack(o_.port, OnDisplay);
  if (o_.dump_frames && Have(api_.SetParseCallBackEx, "frame dump",
                             "KQ_PLAY_SetParseCallBackEx"))
    api_.SetParseCallBackEx(o_.port, OnParse, 0);
  if (api_.SetFileEndMsg) api_.SetFileEndMsg(o_.port, wnd_, kFileEndMessage);
  if (o_.stream) return;
  // Either announcement will do; the message arrives on this thread, the callback may not.
  if (api_.SetMsgWnd) api_.SetMsgWnd(o_.port, wnd_);
  if (api_.SetIndexInfoCallBack) api_.SetIndexInfoCallBack(o_.port, OnIndexInfo, 0);
}

void Session::PumpMessages() {
  if (win_.PumpEvents) win_.PumpEvents(wnd_);
  KQ_WINDOW_MSG msg;
  while (win_.PeekMessage(wnd_, &msg, 1)) {
    if (msg.message == kFileEndMessage) {
      file_end_ = true;
    } else if (msg.message == KQ_INDEX_COMPLETE_MESSAGE) {
      g_index_done.store(true, std::memory_order_release);
    } else if (msg.message == kWmClose) {
      quit_ = true;
    } else if (msg.message == kWmPaint) {
      // taking it is what redraws the video
    }
  }
  if (g_index_done.load(std::memory_order_acquire) && !index_reported_) ReportIndex();
}

bool Session::WaitForIndex(std::chrono::milliseconds limit) {
  if (!api_.SetMsgWnd && !api_.SetIndexInfoCallBack) {
    Say("index: not available, the library does not export KQ_PLAY_SetMsgWnd");
    return false;
  }
  const auto until = Clock::now() + limit;
  while (!g_index_done.load(std::memory_order_acquire) && Clock::now() < until && !Terminal::QuitRequested()) {
    PumpMessages();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  PumpMessages();
  return true;
}

void Session::ReportIndex() {
  index_reported_ = true;
  const uint32_t ms = api_.GetFileTimeMilliSec ? api_.GetFileTimeMilliSec(o_.port) : 0;
  const uint32_t frames = api_.GetFileTotalFrames ? api_.GetFileTotalFrames(o_.port) : 0;
  uint32_t bytes = 0;
  const bool sized = api_.GetIndexInfo && api_.GetIndexInfo(o_.port, nullptr, &bytes);
  Say("index complete: %u key frames, %s, %u frames", sized ? bytes / 16 : 0, FormatTime(ms).c_str(), frames);
  if (!o_.dump_index || !Have(api_.GetIndexInfo, "index dump", "KQ_PLAY_GetIndexInfo"))
    return;
  std::vector<IndexEntry> entries(bytes / 16);
  uint32_t size = static_cast<uint32_t>(entries.size() * sizeof(IndexEntry));
  if (entries.empty() || !api_.GetIndexInfo(o_.port, reinterpret_cast<uint8_t*>(entries.data()), &size)) return;
  for (size_t i = 0; i < entries.size(); ++i) Say("%s", FormatIndexEntry(i, entries[i]).c_str());
}

// The module puts the speed back to normal at every Play, so the host sets it again.
void Session::ApplySpeed() {
  if (!speed_shift_) return;
  const uint32_t speed = 1u << (speed_shift_ > 0 ? speed_shift_ : -speed_shift_);
  if (!o_.stream && api_.SetPlaySpeed && api_.SetPlaySpeed(o_.port, speed, speed_shift_ < 0)) return;
  auto step = speed_shift_ > 0 ? api_.Fast : api_.Slow;
  int done = 0;
  for (int i = 0; step && i < (speed_shift_ > 0 ? speed_shift_ : -speed_shift_); ++i) done += step(o_.port) != 0;
  if (!done) {
    Say("speed: refused by this port");
    speed_shift_ = 0;
  }
}

void Session::StartSeek() {
  // Where the module will start decoding: the key frame at or before the target.
  if ((o_.seek == SeekKind::kTime || o_.seek == SeekKind::kFrame) && api_.GetKeyFramePos) {
    IndexEntry key{};
    if (api_.GetKeyFramePos(o_.port, o_.seek_value, o_.seek == SeekKind::kFrame ? 1 : 2, &key))
      Say("seek: from the key frame at %s", FormatKeyFrame(key).c_str());
  }
  int32_t ok = 0;
  switch (o_.seek) {
    case SeekKind::kNone:
      return;
    case SeekKind::kPosition:
      if (!Have(api_.SetPlayPos, "seek", "KQ_PLAY_SetPlayPos")) return;
      ok = api_.SetPlayPos(o_.port, static_cast<float>(o_.seek_pos));
      break;
    case SeekKind::kTime:
      if (!Have(api_.SetPlayTime, "seek", "KQ_PLAY_SetPlayTime")) return;
      ok = api_.SetPlayTime(o_.port, o_.seek_value);
      break;
    case SeekKind::kFrame:
      if (!Have(api_.SetCurrentFrameNum, "seek", "KQ_PLAY_SetCurrentFrameNum")) return;
      ok = api_.SetCurrentFrameNum(o_.port, o_.seek_value);
      break;
  }
  if (!ok) Say("seek: refused by the module");
}

void Session::SeekBy(int ms, double fraction) {
  if (o_.stream) {
    Say("seek: a live stream cannot seek");
    return;
  }
  // By time where the index allows it, else by position.
  if (ms && g_index_done.load(std::memory_order_acquire) && api_.SetPlayTime && api_.GetPlayTime) {
    const int64_t now = api_.GetPlayTime(o_.port);
    const int64_t to = now + ms < 0 ? 0 : now + ms;
    if (!api_.SetPlayTime(o_.port, static_cast<uint32_t>(to > UINT32_MAX ? UINT32_MAX : to)))
      Say("seek: refused by the module");
    return;
  }
  if (!Have(api_.SetPlayPos, "seek", "KQ_PLAY_SetPlayPos") ||
      !Have(api_.GetPlayPos, "seek", "KQ_PLAY_GetPlayPos"))
    return;
  const uint32_t duration = api_.GetFileTimeMilliSec ? api_.GetFileTimeMilliSec(o_.port) : 0;
  if (ms && !fraction) fraction = duration ? static_cast<double>(ms) / duration : (ms > 0 ? 0.05 : -0.05);
  double to = api_.GetPlayPos(o_.port) + fraction;
  to = to < 0 ? 0 : to > 1 ? 1 : to;
  if (!api_.SetPlayPos(o_.port, static_cast<float>(to))) Say("seek: refused by the module");
}

void Session::Snapshot(const std::string& path) {
  if (!Have(api_.SnapShot, "snapshot", "KQ_PLAY_SnapShot")) return;
  std::vector<wchar_t> wide(path.size() + 1);
  if (std::mbstowcs(wide.data(), path.c_str(), wide.size()) == static_cast<size_t>(-1)) {
    Say("snapshot: %s is not a valid path in this locale", path.c_str());
    return;
  }
  if (api_.SnapShot(o_.port, wide.data()))
    Say("snapshot: wrote %s", path.c_str());
  else
    Say("snapshot: refused (no picture on screen yet?)");
}

void Session::HandleKey(Key k) {
  switch (k) {
    case Key::kQuit:
      quit_ = true;
      break;
    case Key::kPause:
      if (paused_) {
        if (api_.Play(o_.port, wnd_)) {
          paused_ = false;
          ApplySpeed();
        }
      } else if (Have(api_.Pause, "pause", "KQ_PLAY_Pause")) {
        if (api_.Pause(o_.port))
          paused_ = true;
        else
          Say("pause: refused by this port (a catching-up live stream does not pause)");
      }
      break;
    case Key::kStep:
      if (Have(api_.OneByOne, "single step", "KQ_PLAY_OneByOne")) {
        if (api_.OneByOne(o_.port))
          paused_ = true;
        else
          Say("step: refused by the module");
      }
      break;
    case Key::kForward: SeekBy(kSeekStepMs, 0); break;
    case Key::kBack: SeekBy(-kSeekStepMs, 0); break;
    case Key::kBigForward: SeekBy(0, kBigSeekStep); break;
    case Key::kBigBack: SeekBy(0, -kBigSeekStep); break;
    case Key::kFaster:
      if (Have(api_.Fast, "faster", "KQ_PLAY_Fast")) {
        if (api_.Fast(o_.port)) ++speed_shift_; else Say("faster: refused (16x is the limit)");
      }
      break;
    case Key::kSlower:
      if (Have(api_.Slow, "slower", "KQ_PLAY_Slow")) {
        if (api_.Slow(o_.port)) --speed_shift_; else Say("slower: refused (1/16x is the limit)");
      }
      break;
    case Key::kSnapshot:
      Snapshot("kqplay-" + std::to_string(getpid()) + "-" + std::to_string(++snapshots_) + ".bmp");
      break;
    case Key::kNone:
    case Key::kOther:
      break;
  }
}

// Says which renderer draws the video, the first time and whenever another takes over.
void Session::ReportRenderer() {
  if (!win_.GetRenderer) return;
  char name[160] = "";
  const int32_t id = win_.GetRenderer(wnd_, name, sizeof name);
  if (id == 0 || id == renderer_) return;
  renderer_ = id;
  Say("video: drawn by %s", name);
}

void Session::ShowProgress(bool final_line) {
  if (o_.quiet) return;
  const auto now = Clock::now();
  const uint64_t pictures = Pictures();
  const double secs = std::chrono::duration<double>(now - fps_since_).count();
  if (secs >= 0.5) {
    fps_ = (pictures - fps_pictures_) / secs;
    fps_since_ = now;
    fps_pictures_ = pictures;
  }
  Progress p;
  p.position = api_.GetPlayPos && !o_.stream ? api_.GetPlayPos(o_.port) : -1;  // a stream has no length
  // A stream port has no play time: the last picture's own time stamp stands in.
  p.time_ms = o_.stream || !api_.GetPlayTime ? g_last_time.load(std::memory_order_relaxed) : api_.GetPlayTime(o_.port);
  p.duration_ms = api_.GetFileTimeMilliSec ? api_.GetFileTimeMilliSec(o_.port) : 0;
  if (p.duration_ms == UINT32_MAX) p.duration_ms = 0;
  p.frame = api_.GetPlayedFrames ? api_.GetPlayedFrames(o_.port) : static_cast<uint32_t>(pictures);
  p.total_frames = api_.GetFileTotalFrames ? api_.GetFileTotalFrames(o_.port) : 0;
  if (p.total_frames == UINT32_MAX) p.total_frames = 0;
  p.fps = paused_ ? 0 : fps_;
  p.speed_shift = speed_shift_;
  p.paused = paused_;
  const std::string line = FormatProgress(p);
  std::lock_guard lock(g_out);
  if (g_tty_out) {
    std::printf("\r\033[K%s", line.c_str());
    g_progress_shown = true;
    if (final_line) {
      std::fputc('\n', stdout);
      g_progress_shown = false;
    }
  } else if (line != last_line_) {  // the closing line often repeats the last one
    std::printf("%s\n", line.c_str());
  }
  last_line_ = line;
  std::fflush(stdout);
}

// Pushes the file to the stream port as a camera would send it: in blocks, offered again
// while the module's buffer is full.
void Session::Feed() {
  uint32_t head = 0;
  if (api_.GetFileHead) api_.GetFileHead(o_.port, nullptr, &head);  // the header went with the open
  FILE* f = std::fopen(o_.recording.c_str(), "rb");
  if (f && head <= 65536 && std::fseek(f, head, SEEK_SET) == 0) {
    std::vector<uint8_t> block(32768);
    size_t n;
    while (!feeder_stop_ && (n = std::fread(block.data(), 1, block.size(), f)) > 0) {
      while (!feeder_stop_ && !api_.InputData(o_.port, block.data(), static_cast<uint32_t>(n), 0))
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  if (f) std::fclose(f);
  feeder_done_ = true;
}

void Session::Close() {
  feeder_stop_ = true;
  if (feeder_.joinable()) feeder_.join();
  if (open_) {
    if (playing_ && api_.Stop) api_.Stop(o_.port);
    auto close = o_.stream ? api_.CloseStream : api_.CloseFile;
    if (close) close(o_.port);
    open_ = false;
    playing_ = false;
  }
  if (wnd_ && win_.Destroy) win_.Destroy(wnd_);
  wnd_ = nullptr;
}

int Session::Run() {
  Terminal term;  // from here on a signal stops the run cleanly
  if (!OpenWindow()) return 1;
  if (!OpenPort()) return 1;
  uint32_t head = 0;
  std::string header;
  if (api_.GetFileHead && api_.GetFileHead(o_.port, nullptr, &head))
    header = " (stream header " + std::to_string(head) + " bytes)";
  Say("opened %s on port %u as a %s%s, into %s %dx%d", o_.recording.c_str(), o_.port,
      o_.stream ? "live stream" : "file", header.c_str(), x11_ ? "an X11 window" : "a memory window (headless)",
      o_.width, o_.height);
  Register();

  const bool needs_index = o_.seek == SeekKind::kTime || o_.seek == SeekKind::kFrame;
  if (o_.info || (!api_.Play && o_.dump_index)) {
    if (o_.stream || !o_.index) {
      Say("index: none for %s", o_.stream ? "a live stream" : "this run (--no-index)");
    } else {
      if (WaitForIndex(std::chrono::seconds(30)) && !index_reported_) Say("index: not complete");
    }
    if (o_.info) return 0;
  }
  if (!Have(api_.Play, "playing", "KQ_PLAY_Play")) return 0;
  if (!o_.renderer.empty()) Say("renderer: %s only", o_.renderer.c_str());
  if (needs_index && o_.index && !o_.stream) WaitForIndex(std::chrono::seconds(30));
  if (o_.sound && api_.OpenSound) api_.OpenSound(o_.port);
  if (!api_.Play(o_.port, wnd_)) {
    Say("kqplay: the module refused to play port %u", o_.port);
    return 1;
  }
  playing_ = true;
  if (o_.stream) feeder_ = std::thread([this] { Feed(); });
  speed_shift_ = o_.speed == 1 ? 0 : (o_.slow ? -1 : 1) * __builtin_ctz(o_.speed);
  ApplySpeed();
  StartSeek();

  if (term.raw()) Say("keys: space pause, s step, arrows or +/- seek, f faster, l slower, c snapshot, q quit");
  const auto tick = std::chrono::milliseconds(10);
  const auto progress_every = std::chrono::milliseconds(g_tty_out ? 200 : 1000);
  auto last_progress = Clock::now();
  auto last_change = Clock::now();
  Clock::time_point file_end_at{};
  uint64_t seen = Pictures();
  int rc = 0;
  while (!quit_ && !Terminal::QuitRequested()) {
    PumpMessages();
    for (Key k; (k = term.ReadKey()) != Key::kNone && !quit_;) HandleKey(k);
    const auto now = Clock::now();
    const uint64_t pictures = Pictures();
    if (pictures != seen) {
      seen = pictures;
      last_change = now;
      ReportRenderer();
      if (!resized_ && x11_ && api_.GetPictureSize && win_.SetClientSize) {
        uint32_t w = 0, h = 0;
        if (api_.GetPictureSize(o_.port, &w, &h) && w && h && w <= 8192 && h <= 8192) {
          resized_ = true;
          if (static_cast<int32_t>(w) != o_.width || static_cast<int32_t>(h) != o_.height)
            win_.SetClientSize(wnd_, static_cast<int32_t>(w), static_cast<int32_t>(h));
        }
      }
    }
    if (o_.frames && pictures >= *o_.frames) {
      ShowProgress(true);
      Say("%llu pictures played", static_cast<unsigned long long>(pictures));
      break;
    }
    // The message comes once the last frame is read, before the last pictures are shown:
    // they get a moment to reach the screen.
    if (file_end_ && file_end_at == Clock::time_point{}) file_end_at = now;
    if (file_end_ && (now - last_change > std::chrono::milliseconds(300) ||
                      now - file_end_at > std::chrono::seconds(3))) {
      ShowProgress(true);
      Say("end of file");
      break;
    }
    if (o_.stream && feeder_done_ && now - last_change > std::chrono::seconds(2)) {
      ShowProgress(true);
      Say("end of stream: all bytes pushed, no picture for 2 s");
      break;
    }
    if (!paused_ && now - last_change > kStallLimit) {
      ShowProgress(true);
      Say("kqplay: nothing new on screen for %lld s; stopping",
          static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(kStallLimit).count()));
      if (!o_.renderer.empty() && renderer_ == 0)
        Say("kqplay: nothing was drawn; does this library have the %s renderer?", o_.renderer.c_str());
      rc = 1;
      break;
    }
    if (paused_) last_change = now;
    if (now - last_progress >= progress_every) {
      last_progress = now;
      ShowProgress(false);
    }
    std::this_thread::sleep_for(tick);
  }
  if (Terminal::QuitRequested()) Say("stopped by a signal");
  if (!o_.snapshot.empty()) Snapshot(o_.snapshot);
  Close();
  return rc;
}

}  // namespace
}  // namespace kqhost

#ifdef KQ_SANITIZE_BUILD
// The sanitizer runtime misreads the dynamic thread-local storage of libraries loaded with
// dlopen once their threads have used it, and its leak check then crashes at exit. Without
// tracking it the check still scans every thread's static storage and stack.
extern "C" __attribute__((visibility("default"))) const char* __asan_default_options() { return "intercept_tls_get_addr=0"; }
#endif

int main(int argc, char** argv) {
  using namespace kqhost;
  std::setlocale(LC_CTYPE, "");
  Options opts;
  ParseResult parsed = ParseOptions(argc, argv, &opts);
  if (opts.help) {
    std::fputs(UsageText().c_str(), stdout);
    return 0;
  }
  if (!parsed.ok) {
    std::fprintf(stderr, "kqplay: %s\n%s", parsed.error.c_str(), UsageText().c_str());
    return 2;
  }
  g_tty_out = isatty(STDOUT_FILENO);
  // The module reads it when a port starts playing: every port of this run uses it.
  if (!opts.renderer.empty()) setenv("KQPLAY_RENDERER", opts.renderer.c_str(), 1);
  const std::string dir = ProgramDir();
  const std::string library = opts.library.empty() ? dir + "/../src/libkqplay.so" : opts.library;
  const std::string companion = opts.companion.empty() ? dir + "/../companion/libkqcompanion.so" : opts.companion;
  Module module;
  std::string error;
  if (!module.Load(library, companion, &error)) {
    std::fprintf(stderr, "kqplay: %s\n", error.c_str());
    return 1;
  }
  if (!error.empty()) std::fprintf(stderr, "kqplay: %s (pictures use the module's own conversions)\n", error.c_str());
  if (opts.list) {
    std::printf("loaded %s\n", library.c_str());
    for (const std::string& line : ListLibrary(library)) std::printf("%s\n", line.c_str());
    return 0;
  }
  if (module.play.InitDDraw && module.companion()) module.play.InitDDraw(module.companion());
  if (module.play.EnableIndexThread) module.play.EnableIndexThread(opts.index ? 1 : 0);
  int rc;
  {
    Session session(module, opts);
    rc = session.Run();
  }
  return rc;
}
