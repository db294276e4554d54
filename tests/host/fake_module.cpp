// A stand-in for the playback module that the host tests load instead of the real one:
// the same exported names, a picture every 2 ms, and a log of the calls the host makes
// (one name a line, to the file named by KQHOST_FAKE_LOG). It lets the tests drive the
// host's loop and keys without decoding anything. The pictures' time stamps follow the
// clock since Play, times KQHOST_FAKE_RATE (default 1): the speed the host sees reached.
// A file's index is complete at once: KQHOST_FAKE_PICTURES frames (50 unless given), 40 ms
// apart.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include "kqdefs.h"
#include "kqframe.h"
#include "kqplay.h"
#include "kqsound.h"
#include "kqwindow.h"

namespace {

using DisplayFn = void (*)(uint32_t, uint8_t*, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t);
using ParseExFn = void (*)(uint32_t, _tagFRAME*, uintptr_t);

// A window handle is this object's address cast to HWND. The play thread appends messages while
// the host takes them, so the queue is touched only under mu.
struct Window {
  std::mutex mu;
  std::deque<KQ_WINDOW_MSG> queue;
};

// One port serves whatever port number a call passes. mu guards the flags and the step count that
// the play thread waits on; shown and volume are atomic because they are read without it.
struct Port {
  std::mutex mu;
  std::condition_variable cv;
  bool open = false, running = false, paused = false, stop = false;
  bool stream = false;
  uint32_t header = 0;  // stream header length taken at the open
  uint64_t pushed = 0;  // stream bytes taken
  uint32_t pushes = 0;  // pushes offered, every third refused
  // Pictures still owed while paused: OneByOne adds one, and the loop takes one off for each
  // picture it lets through.
  int steps = 0;
  DisplayFn display = nullptr;
  ParseExFn parse = nullptr;
  Window* end_wnd = nullptr;
  uint32_t end_msg = 0;
  std::atomic<uint32_t> shown{0};
  std::atomic<uint32_t> volume{0xFFFF};
  std::thread thread;
} g_port;

// The file is opened and closed for each line, so a line can be read as soon as the call returns.
// Without the variable nothing is written.
void Log(const char* name) {
  static std::mutex mu;
  std::lock_guard lock(mu);
  if (const char* path = std::getenv("KQHOST_FAKE_LOG"))
    if (FILE* f = std::fopen(path, "a")) {
      std::fprintf(f, "%s\n", name);
      std::fclose(f);
    }
}

void Post(Window* w, uint32_t msg) {
  if (!w) return;
  std::lock_guard lock(w->mu);
  w->queue.push_back(KQ_WINDOW_MSG{reinterpret_cast<HWND>(w), msg, 0, 0, 0});
}

// 0 pictures: plays until stopped; "none": the file ends at once without a picture.
bool NoPictures() {
  const char* n = std::getenv("KQHOST_FAKE_PICTURES");
  return n && std::strcmp(n, "none") == 0;
}

// strtoul turns "none" into 0, which alone would mean endless play, so callers must also ask
// NoPictures.
uint32_t Pictures() {
  const char* n = std::getenv("KQHOST_FAKE_PICTURES");
  return n ? static_cast<uint32_t>(std::strtoul(n, nullptr, 10)) : 50;
}

// The frames of the file as its index tells them.
uint32_t IndexedFrames() { return Pictures() && !NoPictures() ? Pictures() : 50; }

double Rate() {
  const char* r = std::getenv("KQHOST_FAKE_RATE");
  return r ? std::strtod(r, nullptr) : 1.0;
}

void LogNumber(const char* name, uint32_t value) {
  char line[64];
  std::snprintf(line, sizeof line, "%s %u", name, value);
  Log(line);
}

// Runs on the thread that Play starts. Each pass waits for its turn under the lock, then reports
// one picture with the lock released.
void PlayLoop() {
  if (NoPictures()) return Post(g_port.end_wnd, g_port.end_msg);
  const uint32_t total = Pictures();
  const double rate = Rate();
  // Taken once, so time spent paused counts in the later stamps too.
  const auto start = std::chrono::steady_clock::now();
  uint8_t picture[16] = {};
  for (uint32_t i = 0; total == 0 || i < total; ++i) {
    {
      std::unique_lock lock(g_port.mu);
      // This wait sets the 2 ms pace and releases the lock meanwhile, so Pause or Stop can get in;
      // only a stop cuts it short.
      g_port.cv.wait_for(lock, std::chrono::milliseconds(2), [] { return g_port.stop; });
      // While paused the thread sleeps here until it is stopped, resumed or owed a step.
      g_port.cv.wait(lock, [] { return g_port.stop || !g_port.paused || g_port.steps > 0; });
      // A stop leaves without the end message, which is posted only when the pictures run out.
      if (g_port.stop) return;
      if (g_port.paused) --g_port.steps;
    }
    // The lock is free from here on, so a callback may call Pause or OneByOne without blocking on
    // itself.
    _tagFRAME f;
    std::memset(&f, 0, sizeof f);
    f.dwFrameNo = i;
    // Frames 0, 25, 50 and so on are key frames, the rest predicted.
    f.wFrameType = i % 25 ? KQ_FRAME_PREDICTED : KQ_FRAME_KEY;
    if (g_port.parse) g_port.parse(0, &f, 0);
    const double since = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    // The rate changes the stamp and not the pace: 100 ms after the start, a rate of 2 gives 200.
    if (g_port.display) g_port.display(0, picture, sizeof picture, 4, 2, static_cast<uint32_t>(since * rate), 258, 0);
    g_port.shown = i + 1;
    // Keys typed into the window, as its layer reports them, once pictures are playing.
    if (const char* keys = std::getenv("KQHOST_FAKE_WINDOW_KEYS"); keys && i == 9 && g_port.end_wnd) {
      std::lock_guard lock(g_port.end_wnd->mu);
      // All the keys are queued in order after the tenth picture. 'U' stands for the up key; other
      // characters go as they are.
      for (const char* k = keys; *k; ++k)
        g_port.end_wnd->queue.push_back(KQ_WINDOW_MSG{reinterpret_cast<HWND>(g_port.end_wnd), KQ_WINDOW_KEY_MESSAGE,
                                                      static_cast<uintptr_t>(*k == 'U' ? +KQ_WINDOW_KEY_UP : *k), 0,
                                                      0});
    }
  }
  if (!g_port.stream) Post(g_port.end_wnd, g_port.end_msg);  // streams have no end
}

// Must not be called from a callback on the play thread, since a thread cannot join itself. With
// no thread to join it just clears the flags, so Stop followed by CloseFile works.
void StopLoop() {
  {
    // Setting stop under the lock keeps the loop from missing the wake-up between testing the flag
    // and going to sleep.
    std::lock_guard lock(g_port.mu);
    g_port.stop = true;
  }
  g_port.cv.notify_all();
  // Joined with the lock released, because the loop needs it to leave its wait. After this no more
  // callbacks come.
  if (g_port.thread.joinable()) g_port.thread.join();
  g_port.running = false;
}

}  // namespace

// The caller owns the window until KQ_WINDOW_Destroy, and it must outlive a play thread that posts
// to it.
KQ_API HWND KQ_WINDOW_CreateMemory(int32_t, int32_t, int32_t) { return reinterpret_cast<HWND>(new Window); }
KQ_API HWND KQ_WINDOW_CreateX11(const char*, const char*, int32_t, int32_t, int32_t) { return nullptr; }
KQ_API int32_t KQ_WINDOW_Destroy(HWND w) {
  delete reinterpret_cast<Window*>(w);
  return 1;
}
KQ_API int32_t KQ_WINDOW_PumpEvents(HWND) { return 0; }
// With remove 0 the message stays at the front, and the next peek returns it again.
KQ_API int32_t KQ_WINDOW_PeekMessage(HWND hwnd, KQ_WINDOW_MSG* msg, int32_t remove) {
  auto* w = reinterpret_cast<Window*>(hwnd);
  std::lock_guard lock(w->mu);
  if (w->queue.empty()) return 0;
  *msg = w->queue.front();
  if (remove) w->queue.pop_front();
  return 1;
}

// The file is opened only to see that it can be read. A failed open returns 0 and leaves no log
// line.
KQ_API int32_t KQ_PLAY_OpenFileA(uint32_t, const char* path) {
  FILE* f = std::fopen(path, "rb");
  if (!f) return 0;
  std::fclose(f);
  Log("OpenFileA");
  return g_port.open = true;
}
KQ_API int32_t KQ_PLAY_CloseFile(uint32_t) {
  StopLoop();
  Log("CloseFile");
  g_port.open = false;
  return 1;
}
KQ_API int32_t KQ_PLAY_OpenStream(uint32_t, const uint8_t* head, uint32_t len, uint32_t) {
  Log("OpenStream");
  g_port.stream = true;
  // The length is tested first, so a head shorter than four bytes is never compared.
  g_port.header = len >= 4 && std::memcmp(head, "KQTR", 4) == 0 ? 64 : 0;
  return g_port.open = true;
}
KQ_API int32_t KQ_PLAY_SetStreamOpenMode(uint32_t, uint32_t mode) {
  char line[32];
  std::snprintf(line, sizeof line, "SetStreamOpenMode %u", mode);
  Log(line);
  return 1;
}
KQ_API int32_t KQ_PLAY_GetFileHead(uint32_t, uint8_t*, uint32_t* size) {
  *size = g_port.header;
  return 1;
}
// A full buffer now and then: the host must offer the same bytes again.
KQ_API int32_t KQ_PLAY_InputData(uint32_t, const uint8_t*, uint32_t len, uint32_t) {
  std::lock_guard lock(g_port.mu);
  // Pushes 3, 6, 9 and so on are refused. The refusal itself counts, so offering the same bytes
  // again at once succeeds, and pushed counts only what was taken.
  if (++g_port.pushes % 3 == 0) return 0;
  g_port.pushed += len;
  return 1;
}
KQ_API int32_t KQ_PLAY_CloseStream(uint32_t) {
  StopLoop();
  char line[48];
  std::snprintf(line, sizeof line, "CloseStream after %llu bytes", static_cast<unsigned long long>(g_port.pushed));
  Log(line);
  g_port.open = false;
  return 1;
}
// The loop reads this pointer without the lock, so set it before Play.
KQ_API int32_t KQ_PLAY_SetDisplayCallBack(uint32_t, DisplayFn fn) {
  g_port.display = fn;
  return 1;
}
KQ_API int32_t KQ_PLAY_SetParseCallBackEx(uint32_t, ParseExFn fn, uintptr_t) {
  g_port.parse = fn;
  return 1;
}
KQ_API int32_t KQ_PLAY_SetFileEndMsg(uint32_t, HWND w, uint32_t msg) {
  g_port.end_wnd = reinterpret_cast<Window*>(w);
  g_port.end_msg = msg;
  return 1;
}
KQ_API int32_t KQ_PLAY_Play(uint32_t, HWND) {
  Log("Play");
  std::lock_guard lock(g_port.mu);
  g_port.paused = false;
  // Steps left over from an earlier pause would otherwise slip through the next one.
  g_port.steps = 0;
  // While running is set, Play only resumes. It stays set after the last picture until StopLoop
  // joins the thread; assigning a new thread over an unjoined one would end the program.
  if (!g_port.running) {
    g_port.running = true;
    g_port.stop = false;
    g_port.thread = std::thread(PlayLoop);
  }
  g_port.cv.notify_all();
  return 1;
}
// No wake-up is needed: the loop sees the flag on its next pass, and a picture already under way
// still comes out.
KQ_API int32_t KQ_PLAY_Pause(uint32_t) {
  Log("Pause");
  std::lock_guard lock(g_port.mu);
  g_port.paused = true;
  return 1;
}
KQ_API int32_t KQ_PLAY_OneByOne(uint32_t) {
  Log("OneByOne");
  std::lock_guard lock(g_port.mu);
  // A step also pauses, so calling this during normal play leaves the loop stopped after the owed
  // picture.
  g_port.paused = true;
  ++g_port.steps;
  g_port.cv.notify_all();
  return 1;
}
KQ_API int32_t KQ_PLAY_OneByOneBack(uint32_t) {
  Log("OneByOneBack");
  std::lock_guard lock(g_port.mu);
  g_port.paused = true;
  return 1;
}
KQ_API int32_t KQ_PLAY_PlayBack(uint32_t) {
  Log("PlayBack");
  std::lock_guard lock(g_port.mu);
  g_port.paused = false;
  return 1;
}
KQ_API int32_t KQ_PLAY_Stop(uint32_t) {
  Log("Stop");
  StopLoop();
  return 1;
}
KQ_API int32_t KQ_PLAY_Fast(uint32_t) {
  Log("Fast");
  return 1;
}
KQ_API int32_t KQ_PLAY_Slow(uint32_t) {
  Log("Slow");
  return 1;
}
KQ_API int32_t KQ_PLAY_SetPlayPos(uint32_t, float pos) {
  char line[32];
  std::snprintf(line, sizeof line, "SetPlayPos %.2f", pos);
  Log(line);
  return 1;
}
KQ_API float KQ_PLAY_GetPlayPos(uint32_t) { return 0.5f; }

// The index, complete as soon as it is asked about; the seeks it allows, logged.
using IndexInfoFn = void (*)(uint32_t, uintptr_t);
KQ_API int32_t KQ_PLAY_SetIndexInfoCallBack(uint32_t, IndexInfoFn fn, uintptr_t user) {
  if (g_port.stream) return 0;
  // Called on the caller's own thread before this function returns, so whatever user points to
  // must be ready by then.
  if (fn) fn(0, user);
  return 1;
}
// The time of the last frame: 50 frames give 49 * 40 = 1960 ms. IndexedFrames never returns 0, so
// the subtraction cannot wrap.
KQ_API uint32_t KQ_PLAY_GetFileTimeMilliSec(uint32_t) { return g_port.stream ? 0 : (IndexedFrames() - 1) * 40; }
KQ_API uint32_t KQ_PLAY_GetFileTotalFrames(uint32_t) { return g_port.stream ? 0 : IndexedFrames(); }
KQ_API int32_t KQ_PLAY_SetPlayTime(uint32_t, uint32_t ms) {
  LogNumber("SetPlayTime", ms);
  // The end itself is allowed: with 50 frames 1960 is accepted and 1961 refused. Refused seeks are
  // logged too.
  return ms <= KQ_PLAY_GetFileTimeMilliSec(0);
}
KQ_API int32_t KQ_PLAY_SetCurrentFrameNum(uint32_t, uint32_t frame) {
  LogNumber("SetCurrentFrameNum", frame);
  // Frames count from 0, so of 50 frames 49 is the last accepted; a stream has none and refuses
  // every number.
  return frame < KQ_PLAY_GetFileTotalFrames(0);
}
KQ_API uint32_t KQ_PLAY_GetPlayedFrames(uint32_t) { return g_port.shown; }

// Sound, volume, speed and regions: logged with their arguments.
KQ_API int32_t KQ_PLAY_OpenSound(uint32_t) {
  Log("OpenSound");
  return 1;
}
KQ_API int32_t KQ_PLAY_CloseSound(uint32_t) {
  Log("CloseSound");
  return 1;
}
KQ_API int32_t KQ_PLAY_SetVolume(uint32_t, uint32_t volume) {
  char line[32];
  std::snprintf(line, sizeof line, "SetVolume 0x%04x", volume);
  Log(line);
  // The log shows the whole argument, but only the low 16 bits are kept: 0x1FFFF reads back as
  // 0xFFFF.
  g_port.volume = volume & 0xFFFF;
  return 1;
}
KQ_API int32_t KQ_PLAY_GetVolume(uint32_t) { return static_cast<int32_t>(g_port.volume.load()); }
KQ_API int32_t KQ_PLAY_SetPlaySpeed(uint32_t, uint32_t speed, uint32_t slow) {
  char line[32];
  std::snprintf(line, sizeof line, "SetPlaySpeed %u %u", speed, slow);
  Log(line);
  return 1;
}
KQ_API int32_t KQ_PLAY_GetPictureSize(uint32_t, uint32_t* w, uint32_t* h) {
  // The size is unknown until the first picture has been shown, and then w and h stay unwritten.
  if (g_port.shown == 0) return 0;
  *w = 4;
  *h = 2;
  return 1;
}
KQ_API int32_t KQ_PLAY_SetDisplayRegion(uint32_t, uint32_t region, const KQ_RECT* r, HWND, uint32_t enable) {
  char line[80];
  std::snprintf(line, sizeof line, "SetDisplayRegion %u %d,%d,%d,%d %u", region, r ? r->left : -1, r ? r->top : -1,
                r ? r->right : -1, r ? r->bottom : -1, enable);
  Log(line);
  // A null region is logged as four times -1 and refused. Right and bottom may touch the edge of
  // the 4x2 picture: 4,2 passes, 5,2 does not.
  return r && r->right <= 4 && r->bottom <= 2;
}
KQ_API int32_t KQ_SOUND_GetOutput(char* name, size_t size) {
  std::snprintf(name, size, "stand-in");
  return KQ_SOUND_ALSA;
}
