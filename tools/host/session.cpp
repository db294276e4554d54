#include "host/session.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "host/open_failure.h"
#include "host/report.h"

namespace kqhost {
namespace {

using Clock = std::chrono::steady_clock;

constexpr uint32_t kWmPaint = 0x000F;
constexpr uint32_t kWmClose = 0x0010;
constexpr uint32_t kFileEndMessage = 0x0400 + 1;  // the host's own choice, above the system's range
constexpr int kSeekStepMs = 5000;
constexpr double kBigSeekStep = 0.1;
constexpr int kVolumeStep = 0x1000;  // a sixteenth of the full volume 0xFFFF
// A run that shows nothing new for this long is stuck: it ends rather than hang.
constexpr auto kStallLimit = std::chrono::seconds(15);
// One pass of the play loop. Keys and the module's messages are answered within a pass, well
// before anyone notices; each pass wakes the host, so a longer one is cheaper while it plays.
constexpr auto kTick = std::chrono::milliseconds(20);

// Written by the module's threads through the callbacks, read by the host's thread.
std::atomic<uint64_t> g_pictures{0};
std::atomic<uint32_t> g_last_width{0}, g_last_height{0}, g_last_time{0};
std::atomic<bool> g_index_done{false};
// Status and the progress line go to standard error, data (frames, the index) to standard
// output, so that the data can be piped or written to a file apart from the rest.
std::mutex g_out;
bool g_tty_err = false;              // the progress line rewrites itself in place
bool g_data_on_tty = false;          // data lines share that terminal
bool g_progress_unfinished = false;  // a progress line without its line feed is on screen

// Takes an unfinished progress line off the screen; the caller holds g_out.
void ClearProgressLine() {
  if (g_progress_unfinished) std::fputs("\r\033[K", stderr);
  g_progress_unfinished = false;
  std::fflush(stderr);
}

void Print(FILE* to, const char* prefix, const char* fmt, va_list ap) {
  std::lock_guard lock(g_out);
  if (to == stderr || g_data_on_tty) ClearProgressLine();
  std::fputs(prefix, to);
  std::vfprintf(to, fmt, ap);
  std::fputc('\n', to);
  std::fflush(to);
}

// A whole line of status on standard error.
void Say(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  Print(stderr, "", fmt, ap);
  va_end(ap);
}

// A line of data on standard output.
void Data(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  Print(stdout, "", fmt, ap);
  va_end(ap);
}

// A line on standard error: why the run failed.
void Complain(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  Print(stderr, "kqplay: ", fmt, ap);
  va_end(ap);
}

// The count is raised last and with release order. Pictures reads it with acquire, so once the
// loop sees a new picture, its size and time stamp are visible too. Raising the count first could
// let FitWindowToPicture read a size of 0.
void OnDisplay(uint32_t, uint8_t*, uint32_t, uint32_t width, uint32_t height, uint32_t time_stamp, uint32_t, uint32_t) {
  g_last_time.store(time_stamp, std::memory_order_relaxed);
  g_last_width.store(width, std::memory_order_relaxed);
  g_last_height.store(height, std::memory_order_relaxed);
  g_pictures.fetch_add(1, std::memory_order_release);
}

void OnParse(uint32_t, _tagFRAME* frame, uintptr_t) {
  if (frame) Data("%s", FormatFrame(*frame).c_str());
}

// Only raises the flag. The queries and the printing are left to ReportIndex, which PumpMessages
// calls on the host's thread.
void OnIndexInfo(uint32_t, uintptr_t) { g_index_done.store(true, std::memory_order_release); }

}  // namespace

// The keys as users of command-line players know them.
const Session::Control Session::kControls[] = {
    {{' '}, "space", "pause, and play on", [](Session& s) { s.TogglePause(); }},
    {{'.'}, ".", "one picture forward", [](Session& s) { s.StepForward(); }},
    {{','}, ",", "one picture back (then space plays forward)", [](Session& s) { s.StepBack(); }},
    {{kKeyRight}, "right", "seek 5 s forward", [](Session& s) { s.SeekBy(kSeekStepMs, 0); }},
    {{kKeyLeft}, "left", "seek 5 s back", [](Session& s) { s.SeekBy(-kSeekStepMs, 0); }},
    {{kKeyUp}, "up", "seek a tenth of the file forward", [](Session& s) { s.SeekBy(0, kBigSeekStep); }},
    {{kKeyDown}, "down", "seek a tenth of the file back", [](Session& s) { s.SeekBy(0, -kBigSeekStep); }},
    {{']', '}'}, "] }", "twice as fast", [](Session& s) { s.Faster(); }},
    {{'[', '{'}, "[ {", "half as fast", [](Session& s) { s.Slower(); }},
    {{'b'}, "b", "play backwards (from paused: on backwards)", [](Session& s) { s.PlayBackward(); }},
    {{'r'}, "r", "play backwards, and forwards again", [](Session& s) { s.ToggleReverse(); }},
    {{'m'}, "m", "sound off and on (mute)", [](Session& s) { s.ToggleSound(); }},
    {{'9'}, "9", "volume down", [](Session& s) { s.ChangeVolume(-1); }},
    {{'0'}, "0", "volume up", [](Session& s) { s.ChangeVolume(1); }},
    {{'s', 'c'}, "s c", "snapshot of the picture on screen (a BMP file)", [](Session& s) { s.TakeSnapshot(); }},
    {{'f'}, "f", "full screen on and off (X11 window)", [](Session& s) { s.ToggleFullscreen(); }},
    {{'q', 'Q', kKeyEscape}, "q Esc", "quit", [](Session& s) { s.quit_ = true; }},
};

// Built from the same table that HandleKey searches, so a control added there shows up in the help
// as well. The names are padded to ten columns, and a line longer than 127 characters would be cut
// off.
std::string Session::KeyHelp() {
  std::string text = "keys while playing, in the terminal and in the X11 window:\n";
  for (const Control& c : kControls) {
    char line[128];
    std::snprintf(line, sizeof line, "  %-10s %s\n", c.names, c.what);
    text += line;
  }
  return text;
}

void Session::SetTerminalOutput(bool err_tty, bool out_tty) {
  g_tty_err = err_tty;
  g_data_on_tty = err_tty && out_tty;
}

// A null function pointer means the library lacks that export. The check prints a line and returns
// false, so a caller can drop one feature and let the run go on.
template <typename Fn>
bool Session::Have(Fn fn, const char* what, const char* name) {
  if (fn) return true;
  Say("%s: not available, the library does not export %s", what, name);
  return false;
}

// Counts pictures through the display callback when the library has one, else through the port's
// played frames, and gives 0 with neither. The loop's stall, end and frame-limit tests all rest on
// this number. The fallback asks the port, so it has to be read before Close.
uint64_t Session::Pictures() const {
  return api_.SetDisplayCallBack ? g_pictures.load(std::memory_order_acquire)
                                 : (api_.GetPlayedFrames ? api_.GetPlayedFrames(o_.port) : 0);
}

bool Session::OpenWindow() {
  if (!win_.CreateMemory || !win_.PeekMessage) {
    Complain("the library has no window functions (KQ_WINDOW_*)");
    return false;
  }
  const char* display = o_.display.empty() ? std::getenv("DISPLAY") : o_.display.c_str();
  if (!o_.headless && display && *display && win_.CreateX11) {
    // The window layer takes the title as UTF-8, as file names are written here.
    std::string title = "kqplay - " + Name();
    wnd_ = win_.CreateX11(o_.display.c_str(), title.c_str(), o_.width, o_.height, 1);
    x11_ = wnd_ != nullptr;
    if (!x11_) Say("kqplay: no X11 display answers at %s; playing headless", display);
  }
  if (!wnd_) wnd_ = win_.CreateMemory(o_.width, o_.height, 1);
  if (!wnd_) Complain("no window could be made");
  return wnd_ != nullptr;
}

// The second window of --region: the same kind as the first, at the size of the part it
// shows, made once the first has the picture's size, so that it opens beside it.
bool Session::OpenRegionWindow() {
  const std::string title = "kqplay - region " + std::to_string(o_.region.x) + "," + std::to_string(o_.region.y);
  if (x11_ && win_.CreateX11Beside)
    region_wnd_ = win_.CreateX11Beside(o_.display.c_str(), title.c_str(), o_.region.width, o_.region.height, 1, wnd_);
  else if (x11_)
    region_wnd_ = win_.CreateX11(o_.display.c_str(), title.c_str(), o_.region.width, o_.region.height, 1);
  if (!region_wnd_) region_wnd_ = win_.CreateMemory(o_.region.width, o_.region.height, 1);
  if (!region_wnd_) Say("region: no second window could be made");
  return region_wnd_ != nullptr;
}

std::string Session::Name() const { return o_.recording == "-" ? "standard input" : o_.recording; }

bool Session::OpenPort() {
  const char* path = o_.recording.c_str();
  if (!o_.stream) {
    if (!Have(api_.OpenFileA, "opening files", "KQ_PLAY_OpenFileA")) return false;
    // A named pipe has no end to index or seek in: refused here at once, before anything
    // could wait for a writer.
    open_ = !IsNamedPipe(o_.recording) && api_.OpenFileA(o_.port, path) != 0;
    if (!open_) Complain("cannot open %s: %s", path, WhyNotOpened(o_.recording).c_str());
    return open_;
  }
  if (!Have(api_.OpenStream, "live streams", "KQ_PLAY_OpenStream") ||
      !Have(api_.InputData, "live streams", "KQ_PLAY_InputData"))
    return false;
  // The stream is recognised from its first bytes, as a camera's would be. A pipe (standard
  // input, a named pipe) is read once: the bytes read here are pushed first.
  if (o_.recording == "-") {
    in_fd_ = STDIN_FILENO;
  } else if ((in_fd_ = open(path, O_RDONLY | O_CLOEXEC)) < 0) {
    Complain("cannot push %s as a live stream: %s", path, WhyNotOpened(o_.recording).c_str());
    return false;
  }
  head_.resize(65536);
  size_t n = 0;
  for (ssize_t got; n < head_.size() && !Terminal::QuitRequested(); n += static_cast<size_t>(got)) {
    got = read(in_fd_, head_.data() + n, head_.size() - n);
    if (got < 0 && errno == EINTR) {
      got = 0;
      continue;
    }
    if (got <= 0) break;
  }
  head_.resize(n);
  open_ = n && api_.OpenStream(o_.port, head_.data(), static_cast<uint32_t>(n), 0) != 0;
  if (!open_) {
    const std::string why = o_.recording != "-" ? WhyNotOpened(o_.recording)
                            : n == 0            ? "nothing came through it"
                                                : "not a stream the module knows (no stream header, video chunk or "
                                                  "packet at its start)";
    Complain("cannot push %s as a live stream: %s", Name().c_str(), why.c_str());
    return false;
  }
  if (api_.SetStreamOpenMode && !api_.SetStreamOpenMode(o_.port, o_.stream_mode))
    Say("kqplay: stream open mode %u refused", o_.stream_mode);
  return true;
}

// Needs the port open and wnd_ created, because the file-end and index messages are addressed to
// that window. Run calls it before Play, so the first pictures are already counted.
void Session::Register() {
  if (api_.SetDisplayCallBack) api_.SetDisplayCallBack(o_.port, OnDisplay);
  if (o_.dump_frames && Have(api_.SetParseCallBackEx, "frame dump", "KQ_PLAY_SetParseCallBackEx"))
    api_.SetParseCallBackEx(o_.port, OnParse, 0);
  if (api_.SetFileEndMsg) api_.SetFileEndMsg(o_.port, wnd_, kFileEndMessage);
  if (o_.stream) return;
  // Either announcement will do; the message arrives on this thread, the callback may not.
  if (api_.SetMsgWnd) api_.SetMsgWnd(o_.port, wnd_);
  if (api_.SetIndexInfoCallBack) api_.SetIndexInfoCallBack(o_.port, OnIndexInfo, 0);
}

// Both announcements of the index end in one flag, and the report is made here, after the queues
// are emptied. That keeps its library calls on the host's thread whichever way the news came.
void Session::PumpMessages() {
  PumpWindow(wnd_);
  if (region_wnd_) PumpWindow(region_wnd_);
  if (g_index_done.load(std::memory_order_acquire) && !index_reported_) ReportIndex();
}

// Empties one window's queue. The main window and the region window both pass through here, so a
// close message from either ends the run. Keys are queued rather than run on the spot, so keys
// typed while WaitForIndex is pumping are kept for the play loop.
void Session::PumpWindow(HWND wnd) {
  if (win_.PumpEvents) win_.PumpEvents(wnd);
  KQ_WINDOW_MSG msg;
  while (win_.PeekMessage(wnd, &msg, 1)) {
    if (msg.message == kFileEndMessage) {
      file_end_ = true;
    } else if (msg.message == KQ_INDEX_COMPLETE_MESSAGE) {
      g_index_done.store(true, std::memory_order_release);
    } else if (msg.message == KQ_WINDOW_KEY_MESSAGE) {
      window_keys_.push_back(static_cast<Key>(msg.wParam));
    } else if (msg.message == kWmClose) {
      quit_ = true;
    } else if (msg.message == kWmPaint) {
      // taking it is what redraws the video
    }
  }
}

// True means that the library can announce an index, not that the index is complete: a timeout or
// a signal also returns true. Run therefore checks index_reported_ as well before it says that the
// index is not complete.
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
  // One more round, because the callback may have raised the flag after the last pump inside the
  // loop; without it the report would be missed here.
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
  if (!o_.dump_index || !Have(api_.GetIndexInfo, "index dump", "KQ_PLAY_GetIndexInfo")) return;
  std::vector<IndexEntry> entries(bytes / 16);
  uint32_t size = static_cast<uint32_t>(entries.size() * sizeof(IndexEntry));
  if (entries.empty() || !api_.GetIndexInfo(o_.port, reinterpret_cast<uint8_t*>(entries.data()), &size)) return;
  for (size_t i = 0; i < entries.size(); ++i) Data("%s", FormatIndexEntry(i, entries[i]).c_str());
}

// The module puts the speed back to normal at every Play, so the host sets it again.
void Session::ApplySpeed() {
  meter_.Reset();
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

// Before playing: a seek past the end of the file is a mistake on the command line.
int Session::CheckSeekTarget() {
  if (o_.seek != SeekKind::kTime && o_.seek != SeekKind::kFrame) return 0;
  if (!WaitForIndex(std::chrono::seconds(30))) return 0;  // the library cannot tell: it decides
  if (!g_index_done.load(std::memory_order_acquire)) {
    Complain("the key-frame index of %s is not complete after 30 s: it cannot seek", o_.recording.c_str());
    return 1;
  }
  const uint32_t ms = api_.GetFileTimeMilliSec ? api_.GetFileTimeMilliSec(o_.port) : UINT32_MAX;
  const uint32_t frames = api_.GetFileTotalFrames ? api_.GetFileTotalFrames(o_.port) : UINT32_MAX;
  if (o_.seek == SeekKind::kTime && o_.seek_value > ms) {
    Complain("--seek-time=%s is beyond the end: %s lasts %s", FormatTime(o_.seek_value).c_str(), o_.recording.c_str(),
             FormatTime(ms).c_str());
    return 2;
  }
  if (o_.seek == SeekKind::kFrame && o_.seek_value >= frames) {
    if (frames == 0)
      Complain("--seek-frame=%u is beyond the end: %s has no frames to seek to", o_.seek_value, o_.recording.c_str());
    else
      Complain("--seek-frame=%u is beyond the end: %s has %u frames (0 to %u) and lasts %s", o_.seek_value,
               o_.recording.c_str(), frames, frames - 1, FormatTime(ms).c_str());
    return 2;
  }
  return 0;
}

bool Session::StartSeek() {
  // Where the module will start decoding: the key frame at or before the target.
  if ((o_.seek == SeekKind::kTime || o_.seek == SeekKind::kFrame) && api_.GetKeyFramePos) {
    IndexEntry key{};
    if (api_.GetKeyFramePos(o_.port, o_.seek_value, o_.seek == SeekKind::kFrame ? 1 : 2, &key))
      Say("seek: from the key frame at %s", FormatKeyFrame(key).c_str());
  }
  meter_.Reset();
  int32_t ok = 0;
  switch (o_.seek) {
    case SeekKind::kNone:
      return true;
    case SeekKind::kPosition:
      if (!Have(api_.SetPlayPos, "seek", "KQ_PLAY_SetPlayPos")) return false;
      ok = api_.SetPlayPos(o_.port, static_cast<float>(o_.seek_pos));
      break;
    case SeekKind::kTime:
      if (!Have(api_.SetPlayTime, "seek", "KQ_PLAY_SetPlayTime")) return false;
      ok = api_.SetPlayTime(o_.port, o_.seek_value);
      break;
    case SeekKind::kFrame:
      // The module's frame seek brings its decoder up to the frame given and shows the
      // pictures after it: asked for the frame before, it shows frame N itself. Frame 0 has
      // none before it; it is the first picture, at time 0.
      if (o_.seek_value == 0) {
        if (!Have(api_.SetPlayTime, "seek", "KQ_PLAY_SetPlayTime")) return false;
        ok = api_.SetPlayTime(o_.port, 0);
      } else {
        if (!Have(api_.SetCurrentFrameNum, "seek", "KQ_PLAY_SetCurrentFrameNum")) return false;
        ok = api_.SetCurrentFrameNum(o_.port, o_.seek_value - 1);
      }
      break;
  }
  if (!ok) {
    char asked[64];
    if (o_.seek == SeekKind::kPosition)
      std::snprintf(asked, sizeof asked, "--seek-pos=%g", o_.seek_pos);
    else if (o_.seek == SeekKind::kTime)
      std::snprintf(asked, sizeof asked, "--seek-time=%s", FormatTime(o_.seek_value).c_str());
    else
      std::snprintf(asked, sizeof asked, "--seek-frame=%u", o_.seek_value);
    Complain("the module refused %s on %s", asked, o_.recording.c_str());
  }
  return ok != 0;
}

// Once, at the first picture: the window takes the picture's own size.
void Session::FitWindowToPicture() {
  // resized_ is set only once a plausible size is known, so a size that is 0 or above 8192 leaves
  // the next picture to try again. After that the window is left alone.
  if (resized_ || !win_.SetClientSize) return;
  uint32_t w = 0, h = 0;
  // When the port cannot give the size, the one from the display callback is used.
  if (!api_.GetPictureSize || !api_.GetPictureSize(o_.port, &w, &h)) {
    w = g_last_width.load(std::memory_order_relaxed);
    h = g_last_height.load(std::memory_order_relaxed);
  }
  if (!w || !h || w > 8192 || h > 8192) return;
  resized_ = true;
  if ((static_cast<int32_t>(w) != o_.width || static_cast<int32_t>(h) != o_.height) &&
      win_.SetClientSize(wnd_, static_cast<int32_t>(w), static_cast<int32_t>(h)))
    Say("window: %ux%u, the picture's size", w, h);
}

// Sound on, and where it goes.
void Session::SoundOn() {
  if (!Have(api_.OpenSound, "sound on", "KQ_PLAY_OpenSound")) return;
  sound_on_ = api_.OpenSound(o_.port) != 0;
  if (!sound_on_) {
    Say("sound: refused by the module (no codec for the stream's sound)");
    return;
  }
  char name[256] = "";
  // Without GetOutput the result counts as KQ_SOUND_NONE and the plain message is printed, so name
  // is read only in the ALSA case.
  switch (sound_.GetOutput ? sound_.GetOutput(name, sizeof name) : KQ_SOUND_NONE) {
    case KQ_SOUND_ALSA:
      Say("sound: on, into the ALSA device %s", name);
      break;
    case KQ_SOUND_SILENT:
      Say("sound: on, into the silent real-time sink (no ALSA device opened)");
      break;
    default:
      Say("sound: on");
  }
}

// Once a picture is on screen (the module checks the part against its size): the part of
// --region in its second window.
void Session::ShowRegion() {
  if (region_tried_ || !o_.region.width) return;
  uint32_t w = 0, h = 0;
  if (api_.GetPictureSize && !api_.GetPictureSize(o_.port, &w, &h)) return;  // not yet
  region_tried_ = true;
  if (!Have(api_.SetDisplayRegion, "region", "KQ_PLAY_SetDisplayRegion") || !OpenRegionWindow()) return;
  const auto& r = o_.region;
  const KQ_RECT part{r.x, r.y, r.x + r.width, r.y + r.height};
  if (api_.SetDisplayRegion(o_.port, 1, &part, region_wnd_, 1))
    Say("region: %dx%d at %d,%d of the picture, in a second window", r.width, r.height, r.x, r.y);
  else
    Say("region: refused by the module (it must lie within the %ux%u picture)", w, h);
}

void Session::HandleKey(Key k) {
  meter_.Reset();  // whatever the key did, the play time may have moved by other than playing
  for (const Control& c : kControls)
    for (Key key : c.keys)
      if (key == k && key != kNoKey) return c.run(*this);
}

void Session::TogglePause() {
  if (paused_) {
    // Reverse play paused goes on backwards; after a step back, as after a step forward,
    // playing goes forward (b goes on backwards).
    const bool backwards = reversing_ && !stepped_back_ && api_.PlayBack;
    const bool ok = backwards ? api_.PlayBack(o_.port) != 0 : api_.Play(o_.port, wnd_) != 0;
    if (ok) {
      paused_ = stepped_back_ = false;
      reversing_ = backwards;
      ApplySpeed();
    }
  } else if (Have(api_.Pause, "pause", "KQ_PLAY_Pause")) {
    if (api_.Pause(o_.port))
      paused_ = true;
    else
      Say("pause: refused by this port (a catching-up live stream does not pause)");
  }
}

void Session::StepForward() {
  if (!Have(api_.OneByOne, "single step", "KQ_PLAY_OneByOne")) return;
  if (api_.OneByOne(o_.port)) {
    paused_ = true;
    reversing_ = stepped_back_ = false;
  } else {
    Say("step: refused by the module");
  }
}

void Session::StepBack() {
  if (o_.stream) {
    Say("step back: a live stream only goes forward");
    return;
  }
  if (!Have(api_.OneByOneBack, "step back", "KQ_PLAY_OneByOneBack")) return;
  if (api_.OneByOneBack(o_.port)) {
    // The module holds reverse play at the stepped picture.
    paused_ = true;
    reversing_ = stepped_back_ = true;
    speed_shift_ = 0;
  } else
    Say("step back: refused by the module (at the first picture?)");
}

void Session::SeekBy(int ms, double fraction) {
  if (o_.stream) {
    Say("seek: a live stream cannot seek");
    return;
  }
  // By time where the index allows it, else by position.
  if (ms && g_index_done.load(std::memory_order_acquire) && api_.SetPlayTime && api_.GetPlayTime) {
    const int64_t now = api_.GetPlayTime(o_.port);
    // The sum is made in 64 bits so that it can go below zero or past the 32-bit range before it
    // is clamped. At 3000 ms, a step of -5000 gives -2000 and so seeks to 0.
    const int64_t to = now + ms < 0 ? 0 : now + ms;
    if (!api_.SetPlayTime(o_.port, static_cast<uint32_t>(to > UINT32_MAX ? UINT32_MAX : to)))
      Say("seek: refused by the module");
    return;
  }
  if (!Have(api_.SetPlayPos, "seek", "KQ_PLAY_SetPlayPos") || !Have(api_.GetPlayPos, "seek", "KQ_PLAY_GetPlayPos"))
    return;
  const uint32_t duration = api_.GetFileTimeMilliSec ? api_.GetFileTimeMilliSec(o_.port) : 0;
  // Turns a time step into a share of the file: 5000 ms of 100000 ms is 0.05. With a duration of 0
  // the step is a fixed twentieth of the file in the same direction.
  if (ms && !fraction) fraction = duration ? static_cast<double>(ms) / duration : (ms > 0 ? 0.05 : -0.05);
  double to = api_.GetPlayPos(o_.port) + fraction;
  to = to < 0 ? 0 : to > 1 ? 1 : to;
  if (!api_.SetPlayPos(o_.port, static_cast<float>(to))) Say("seek: refused by the module");
}

// The module decides on the limit; the host only counts accepted steps. The comparison with 4
// merely picks the message, as four doublings make 16x.
void Session::Faster() {
  if (!Have(api_.Fast, "faster", "KQ_PLAY_Fast")) return;
  if (api_.Fast(o_.port))
    ++speed_shift_;
  else
    Say(speed_shift_ >= 4 ? "faster: refused (16x is the limit)" : "faster: refused by this port");
}

void Session::Slower() {
  if (!Have(api_.Slow, "slower", "KQ_PLAY_Slow")) return;
  if (api_.Slow(o_.port))
    --speed_shift_;
  else
    Say(speed_shift_ <= -4 ? "slower: refused (1/16x is the limit)" : "slower: refused by this port");
}

void Session::ToggleReverse() {
  if (o_.stream) {
    Say("reverse play: a live stream only plays forward");
    return;
  }
  if (reversing_) {
    if (api_.Play(o_.port, wnd_)) {
      reversing_ = paused_ = stepped_back_ = false;
      ApplySpeed();
      Say("playing forward");
    }
    return;
  }
  PlayBackward();
}

void Session::PlayBackward() {
  if (o_.stream) {
    Say("reverse play: a live stream only plays forward");
    return;
  }
  if (!Have(api_.PlayBack, "reverse play", "KQ_PLAY_PlayBack")) return;
  if (api_.PlayBack(o_.port)) {
    const bool was = reversing_ && !stepped_back_;
    reversing_ = true;
    paused_ = stepped_back_ = false;
    speed_shift_ = 0;  // reverse play starts and resumes at normal speed
    if (!was) Say("playing backward");
  } else {
    Say("reverse play: refused by the module (index not complete yet, or no picture before this one)");
  }
}

void Session::ToggleSound() {
  if (sound_on_) {
    if (!Have(api_.CloseSound, "sound off", "KQ_PLAY_CloseSound")) return;
    api_.CloseSound(o_.port);
    sound_on_ = false;
    Say("sound: off");
  } else {
    SoundOn();
  }
}

void Session::ChangeVolume(int steps) {
  if (!Have(api_.GetVolume, "volume", "KQ_PLAY_GetVolume") || !Have(api_.SetVolume, "volume", "KQ_PLAY_SetVolume"))
    return;
  // The sum is clamped to the valid range: 0xF800 plus one step is 0x10800, which becomes 0xFFFF.
  int volume = api_.GetVolume(o_.port) + steps * kVolumeStep;
  volume = volume < 0 ? 0 : volume > 0xFFFF ? 0xFFFF : volume;
  if (api_.SetVolume(o_.port, static_cast<uint32_t>(volume)))
    Say("volume %d%%", (volume * 100 + 0x7FFF) / 0xFFFF);
  else
    Say("volume: no sound playing to set it on");
}

void Session::Snapshot(const std::string& path) {
  if (!Have(api_.SnapShot, "snapshot", "KQ_PLAY_SnapShot")) return;
  // A multibyte path never has more wide characters than bytes, so its length plus one for the
  // terminator is always enough. The conversion follows the current locale.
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

// The process id and a running number keep names apart between runs and within one: the first is
// kqplay-PID-1.bmp, in the current directory. The number also goes up when the snapshot is
// refused.
void Session::TakeSnapshot() {
  Snapshot("kqplay-" + std::to_string(getpid()) + "-" + std::to_string(++snapshots_) + ".bmp");
}

void Session::ToggleFullscreen() {
  if (!x11_) {
    Say("full screen: only in an X11 window");
    return;
  }
  if (!Have(win_.SetFullscreen, "full screen", "KQ_WINDOW_SetFullscreen")) return;
  if (win_.SetFullscreen(wnd_, fullscreen_ ? 0 : 1)) fullscreen_ = !fullscreen_;
}

// Says which renderer draws the video, the first time and whenever another takes over,
// and why the first choice does not.
void Session::ReportRenderer() {
  if (!win_.GetRenderer) return;
  char name[160] = "";
  const int32_t id = win_.GetRenderer(wnd_, name, sizeof name);
  if (id == 0 || id == renderer_) return;
  renderer_ = id;
  char why[160] = "";
  if (win_.GetRendererPassedOver && win_.GetRendererPassedOver(wnd_, why, sizeof why) != 0)
    Say("video: drawn by %s, passed over %s", name, why);
  else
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
  p.time_ms = PlayTime();
  p.duration_ms = api_.GetFileTimeMilliSec ? api_.GetFileTimeMilliSec(o_.port) : 0;
  if (p.duration_ms == UINT32_MAX) p.duration_ms = 0;
  p.frame = api_.GetPlayedFrames ? api_.GetPlayedFrames(o_.port) : static_cast<uint32_t>(pictures);
  p.total_frames = api_.GetFileTotalFrames ? api_.GetFileTotalFrames(o_.port) : 0;
  if (p.total_frames == UINT32_MAX) p.total_frames = 0;
  p.fps = paused_ ? 0 : fps_;
  p.speed_shift = speed_shift_;
  p.reached = meter_.Reached();
  if (sound_on_ && api_.GetVolume) p.volume_percent = (api_.GetVolume(o_.port) * 100 + 0x7FFF) / 0xFFFF;
  p.paused = paused_;
  p.reverse = reversing_;
  const std::string line = FormatProgress(p);
  std::lock_guard lock(g_out);
  if (g_tty_err) {
    // Rewritten in place; the last one keeps its line feed.
    std::fprintf(stderr, "\r\033[K%s%s", line.c_str(), final_line ? "\n" : "");
    g_progress_unfinished = !final_line;
  } else if (line != last_line_ || !progress_shown_) {  // the closing line often repeats the last one
    std::fprintf(stderr, "%s\n", line.c_str());
  }
  progress_shown_ = true;
  last_line_ = line;
  std::fflush(stderr);
}

// The play time the progress line shows: a stream port has none, the last picture's own
// time stamp stands in.
uint32_t Session::PlayTime() const {
  return o_.stream || !api_.GetPlayTime ? g_last_time.load(std::memory_order_relaxed) : api_.GetPlayTime(o_.port);
}

// Pushes the file to the stream port as a camera would send it: in blocks, offered again
// while the module's buffer is full.
void Session::Feed() {
  constexpr size_t kBlock = 32768;
  auto push = [this](const uint8_t* bytes, size_t n) {
    while (!feeder_stop_ && !api_.InputData(o_.port, bytes, static_cast<uint32_t>(n), 0))
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
  };
  // First the bytes the open read, past the stream header that went with it.
  uint32_t header = 0;
  if (api_.GetFileHead) api_.GetFileHead(o_.port, nullptr, &header);
  for (size_t at = header <= head_.size() ? header : 0; at < head_.size() && !feeder_stop_; at += kBlock)
    push(head_.data() + at, std::min(kBlock, head_.size() - at));
  // Then the rest as it comes; the wait for it is short, so that Close never waits long.
  std::vector<uint8_t> block(kBlock);
  while (!feeder_stop_) {
    pollfd p{in_fd_, POLLIN, 0};
    const int ready = poll(&p, 1, 100);
    if (ready < 0 && errno != EINTR) break;
    if (ready <= 0) continue;
    const ssize_t n = read(in_fd_, block.data(), block.size());
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) break;
    push(block.data(), static_cast<size_t>(n));
  }
  feeder_done_ = true;
}

void Session::Close() {
  feeder_stop_ = true;
  if (feeder_.joinable()) feeder_.join();
  if (in_fd_ > STDIN_FILENO) close(in_fd_);
  in_fd_ = -1;
  if (open_) {
    if (playing_ && api_.Stop) api_.Stop(o_.port);
    auto close = o_.stream ? api_.CloseStream : api_.CloseFile;
    if (close) close(o_.port);
    open_ = false;
    playing_ = false;
  }
  if (wnd_ && win_.Destroy) win_.Destroy(wnd_);
  if (region_wnd_ && win_.Destroy) win_.Destroy(region_wnd_);
  wnd_ = region_wnd_ = nullptr;
}

int Session::Run() {
  Terminal term;  // from here on a signal stops the run cleanly
  if (!Open()) return 1;
  if (o_.info || (!api_.Play && o_.dump_index)) {
    ReportIndexOnly();
    if (o_.info) return 0;
  }
  if (const int refused = StartPlaying()) return refused;
  if (term.raw() || x11_) {
    std::string names;
    for (const Control& c : kControls) names += std::string(" ") + c.names;
    Say("keys:%s (kqplay --help says what each does)", names.c_str());
  }
  Loop loop;
  loop.seen = Pictures();
  while (!quit_ && !Terminal::QuitRequested() && !loop.Ended()) {
    HandleInput(term);
    PlayPass(loop);
    std::this_thread::sleep_for(kTick);
  }
  return Finish(loop);
}

bool Session::Open() {
  if (!OpenWindow() || !OpenPort()) return false;
  uint32_t head = 0;
  std::string header;
  if (api_.GetFileHead && api_.GetFileHead(o_.port, nullptr, &head))
    header = " (stream header " + std::to_string(head) + " bytes)";
  Say("opened %s on port %u as a %s%s, into %s %dx%d", Name().c_str(), o_.port, o_.stream ? "live stream" : "file",
      header.c_str(), x11_ ? "an X11 window" : "a memory window (headless)", o_.width, o_.height);
  Register();
  return true;
}

void Session::ReportIndexOnly() {
  if (o_.stream || !o_.index) {
    Say("index: none for %s", o_.stream ? "a live stream" : "this run (--no-index)");
  } else if (WaitForIndex(std::chrono::seconds(30)) && !index_reported_) {
    Say("index: not complete");
  }
}

int Session::StartPlaying() {
  if (!Have(api_.Play, "playing", "KQ_PLAY_Play")) return 1;
  if (!o_.renderer.empty()) Say("renderer: %s only", o_.renderer.c_str());
  if (const int refused = CheckSeekTarget()) return refused;
  if (!api_.Play(o_.port, wnd_)) {
    Complain("the module refused to play port %u", o_.port);
    return 1;
  }
  playing_ = true;
  if (o_.sound) SoundOn();
  if (o_.stream) feeder_ = std::thread([this] { Feed(); });
  speed_shift_ = o_.speed == 1 ? 0 : (o_.slow ? -1 : 1) * __builtin_ctz(o_.speed);
  ApplySpeed();
  return StartSeek() ? 0 : 1;
}

void Session::HandleInput(Terminal& term) {
  PumpMessages();
  for (Key k; !quit_ && (k = term.ReadKey()) != kNoKey;) HandleKey(k);
  while (!quit_ && !window_keys_.empty()) {
    const Key k = window_keys_.front();
    window_keys_.pop_front();
    HandleKey(k);
  }
}

void Session::PlayPass(Loop& loop) {
  const auto now = Clock::now();
  meter_.Sample(std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count(), PlayTime());
  const uint64_t pictures = Pictures();
  if (pictures != loop.seen) {
    loop.seen = pictures;
    loop.last_change = now;
    ReportRenderer();
    FitWindowToPicture();
  }
  if (pictures) ShowRegion();
  loop.ending = WhyEnded(loop, now, pictures);
  if (loop.Ended()) return;
  if (paused_) loop.last_change = now;
  const auto progress_every = std::chrono::milliseconds(g_tty_err ? 200 : 1000);
  if (now - loop.last_progress >= progress_every) {
    loop.last_progress = now;
    ShowProgress(false);
  }
}

std::string Session::WhyEnded(Loop& loop, Clock::time_point now, uint64_t pictures) {
  if (o_.frames && pictures >= *o_.frames) return std::to_string(pictures) + " pictures played";
  // The message comes once the last frame is read, before the last pictures are shown:
  // they get a moment to reach the screen.
  if (file_end_ && loop.file_end_at == Clock::time_point{}) loop.file_end_at = now;
  if (file_end_ &&
      (now - loop.last_change > std::chrono::milliseconds(300) || now - loop.file_end_at > std::chrono::seconds(3)))
    return "end of file";
  if (o_.stream && feeder_done_ && now - loop.last_change > std::chrono::seconds(2))
    return "end of stream: all bytes pushed, no picture for 2 s";
  if (!paused_ && now - loop.last_change > kStallLimit) {
    loop.stalled = true;
    return "stalled";
  }
  return {};
}

int Session::Finish(const Loop& loop) {
  // Every way out leaves the last progress line whole, with its line feed.
  ShowProgress(true);
  if (loop.Ended() && !loop.stalled) Say("%s", loop.ending.c_str());
  if (const int sig = Terminal::QuitSignal()) Say("stopped by a signal (%s)", strsignal(sig));
  if (!o_.snapshot.empty()) Snapshot(o_.snapshot);
  const uint64_t shown = Pictures();
  const bool stopped = quit_ || Terminal::QuitRequested();
  Close();
  if (loop.stalled) {
    Complain("nothing new on screen for %lld s; stopped",
             static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(kStallLimit).count()));
    if (!o_.renderer.empty() && renderer_ == 0)
      Complain("nothing was drawn; does this library have the %s renderer?", o_.renderer.c_str());
    return 1;
  }
  if (shown == 0 && !(o_.frames && *o_.frames == 0)) {
    Complain("no picture was shown (%s)", stopped     ? "stopped before the first one"
                                          : o_.stream ? "the stream held none that the module could decode"
                                                      : "the file holds none that the module could decode");
    return 1;
  }
  return 0;
}

}  // namespace kqhost
