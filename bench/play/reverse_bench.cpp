// Reverse play against forward play of the same recording, at normal speed, in one run:
// for a 704x576 and a 1080p file (25 pictures a second, a key frame every 25), the pictures
// a second the display draws playing forwards and then backwards, alternately, twice each.
// A group is decoded whole before its first picture is shown, so reverse play loses pace
// only where decoding a group outlasts the display's queue. Printed per file: both rates
// and their ratio (target at least 0.95), the time from KQ_PLAY_PlayBack to the first
// picture shown backwards, and the time libavcodec alone takes to decode one group.
//
// KQ_BENCH_THREADS sets the decoder's threads (default 4).
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "api/process.h"
#include "bench/interleaved.h"
#include "bench/play/bench_recording.h"
#include "kqplay.h"
#include "kqwindow.h"
#include "player/companion.h"
#include "player/h264_decoder.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kFrames = 100;
constexpr int kGop = 25;
constexpr uint32_t kPort = 2;

using kq::bench::Recording;

// The times of the pictures the display drew.
std::mutex g_mu;
std::vector<Clock::time_point> g_draws;

void KQ_STDCALL CountDraw(uint32_t, HDC, uintptr_t) {
  std::lock_guard l(g_mu);
  g_draws.push_back(Clock::now());
}

size_t Draws() {
  std::lock_guard l(g_mu);
  return g_draws.size();
}

bool WaitFor(size_t draws, double seconds) {
  const auto until = Clock::now() + std::chrono::duration<double>(seconds);
  while (Draws() < draws && Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  return Draws() >= draws;
}

// Pictures a second between the first and the last draw.
double Rate() {
  std::lock_guard l(g_mu);
  if (g_draws.size() < 2) return 0;
  const double s = std::chrono::duration<double>(g_draws.back() - g_draws.front()).count();
  return s > 0 ? static_cast<double>(g_draws.size() - 1) / s : 0;
}

struct Round {
  double forwardFps = 0, reverseFps = 0, firstReverseMs = 0;
};

// One forward play of the whole file from its start, then reverse play from its last
// picture back to the first.
bool PlayRound(const Recording& r, HWND wnd, Round* out) {
  if (!KQ_PLAY_OpenFileA(kPort, r.path.c_str())) return false;
  const auto until = Clock::now() + std::chrono::seconds(30);
  while (KQ_PLAY_GetFileTotalFrames(kPort) != static_cast<uint32_t>(kFrames) && Clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  {
    std::lock_guard l(g_mu);
    g_draws.clear();
  }
  if (!KQ_PLAY_Play(kPort, wnd) || !KQ_PLAY_RegisterDrawDCFun(kPort, &CountDraw, 0)) return false;
  const bool forward = WaitFor(kFrames, 30);
  out->forwardFps = Rate();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the last picture on screen
  {
    std::lock_guard l(g_mu);
    g_draws.clear();
  }
  const auto start = Clock::now();
  if (!forward || !KQ_PLAY_PlayBack(kPort)) return false;
  const bool backward = WaitFor(kFrames - 1, 30);
  {
    std::lock_guard l(g_mu);
    if (!g_draws.empty()) out->firstReverseMs = std::chrono::duration<double, std::milli>(g_draws[0] - start).count();
  }
  out->reverseFps = Rate();
  KQ_PLAY_Stop(kPort);
  KQ_PLAY_CloseFile(kPort);
  return backward;
}

// libavcodec alone, with the decoder's threads, on the file's first group.
double GroupDecodeMs(const Recording& r) {
  const auto start = Clock::now();
  const int pictures = kq::bench::DecodeAlone(r, 0, kGop);
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  return pictures > 0 ? ms : -1;
}

}  // namespace

int main() {
  kq::bench::Prologue(4u);
  HWND wnd = KQ_WINDOW_CreateMemory(352, 288, 1);
  const struct {
    const char* name;
    int width, height;
  } sizes[] = {{"704x576", 704, 576}, {"1080p", 1920, 1080}};
  int failed = 0;
  for (const auto& size : sizes) {
    const Recording r = kq::bench::WriteRecording("reverse_bench", size.width, size.height, kFrames, kGop);
    Round sum;
    int rounds = 0;
    for (int i = 0; i < 2; ++i) {
      Round one;
      if (!PlayRound(r, wnd, &one)) {
        std::printf("%s: round %d did not show every picture\n", size.name, i + 1);
        ++failed;
        continue;
      }
      sum.forwardFps += one.forwardFps;
      sum.reverseFps += one.reverseFps;
      sum.firstReverseMs += one.firstReverseMs;
      ++rounds;
    }
    const double groupMs = GroupDecodeMs(r);
    std::remove(r.path.c_str());
    if (!rounds) continue;
    const double fwd = sum.forwardFps / rounds, rev = sum.reverseFps / rounds;
    std::printf("%-8s forward %.2f pictures/s, reverse %.2f pictures/s: ratio %.3f (reverse/forward, target 0.95)\n",
                size.name, fwd, rev, fwd > 0 ? rev / fwd : 0.0);
    std::printf(
        "%-8s first reverse picture %.1f ms after KQ_PLAY_PlayBack; one %d-picture group decodes in %.1f ms "
        "(libavcodec alone, %u threads)\n",
        size.name, sum.firstReverseMs / rounds, kGop, groupMs, kq::g_dwProcessorCount.load());
  }
  KQ_WINDOW_Destroy(wnd);
  return failed ? 1 : 0;
}
