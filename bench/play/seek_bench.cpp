// Seek latency: the time from KQ_PLAY_SetPlayTime to the target's picture reaching the
// host's display callback, on a paused 704x576 recording (25 pictures a second, a key frame
// every 2 s), beside libavcodec alone decoding the same frames (the group's key frame up to
// the target, a fresh decoder as the seek opens one). Trials of the two sides take turns,
// the same random targets for both; printed: p50 and p99 of each, their ratios, and the
// seek's time per frame decoded. A range decodes one frame per 5 ms pulse, so that a seek
// never starves the other ports of the process: 5 ms a frame is the seek's floor.
//
// KQ_BENCH_TRIALS sets the trials per side (default 60), KQ_BENCH_THREADS the decoder's
// threads (default 4).
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <thread>
#include <vector>

#include "bench/interleaved.h"
#include "bench/play/bench_recording.h"
#include "kqplay.h"
#include "kqwindow.h"
#include "platform/process_settings.h"
#include "player/companion.h"

namespace {

using Clock = std::chrono::steady_clock;
using kq::bench::Recording;

constexpr int kWidth = 704, kHeight = 576;
constexpr int kFrames = 500;  // 20 s
constexpr int kGop = 50;      // 2 s groups
constexpr uint32_t kPort = 3;

// The time stamp the seek under way waits for, and when its picture reached the host.
std::atomic<uint32_t> g_wanted{0xFFFFFFFFu};
std::atomic<int64_t> g_shownAt{0};

void KQ_STDCALL OnPicture(uint32_t, uint8_t*, uint32_t, uint32_t, uint32_t, uint32_t ts, uint32_t, uint32_t) {
  if (ts == g_wanted) g_shownAt = Clock::now().time_since_epoch().count();
}

struct Target {
  uint32_t ms;           // the time asked for
  size_t first, last;    // the video frames decoded: the group's key frame to the target
  uint32_t pictureTime;  // the target's time stamp, from the file's first key frame
};

// The video frames of the recording, and for a time the frames a seek to it decodes: from
// the last key frame at or before it to the first frame whose time reaches it.
class Frames {
 public:
  explicit Frames(const Recording& r) {
    for (const auto& f : r.frames)
      if (f.frameType & 0x2000) video_.push_back(&f);
  }
  Target For(uint32_t ms) const {
    const uint32_t base = video_.front()->timeStamp;
    size_t last = 0;
    while (last + 1 < video_.size() && video_[last]->timeStamp - base < ms) ++last;
    size_t first = 0;
    for (size_t i = 0; i <= last; ++i)
      if (video_[i]->frameType == 0x2000 && video_[i]->timeStamp - base <= ms) first = i;
    return {ms, first, last, video_[last]->timeStamp - base};
  }
  uint32_t Duration() const { return video_.back()->timeStamp - video_.front()->timeStamp; }
  // libavcodec alone through the frames of a target, from a fresh decoder: its time, ms.
  double DecodeAlone(const Target& t) const {
    const auto start = Clock::now();
    kq::bench::LibavcodecAlone decoder;
    int pictures = 0;
    for (size_t i = t.first; i <= t.last; ++i) pictures += decoder.Decode(video_[i]->payload);
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    return pictures > 0 ? ms : -1;
  }

 private:
  std::vector<const kq::mux::WrittenFrame*> video_;
};

// One seek: ms from the call to the target's picture at the display callback, or -1.
double Seek(const Target& t) {
  g_shownAt = 0;
  g_wanted = t.pictureTime;
  const auto start = Clock::now();
  if (KQ_PLAY_SetPlayTime(kPort, t.ms) != 1 || g_shownAt == 0) return -1;
  return std::chrono::duration<double, std::milli>(Clock::duration(g_shownAt.load()) - start.time_since_epoch())
      .count();
}

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t i = std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5));
  return v[i];
}

}  // namespace

int main() {
  kq::bench::Prologue(4u);
  const char* trialsEnv = std::getenv("KQ_BENCH_TRIALS");
  const int trials = trialsEnv && std::atoi(trialsEnv) > 0 ? std::atoi(trialsEnv) : 60;
  const Recording r = kq::bench::WriteRecording("seek_bench", kWidth, kHeight, kFrames, kGop);
  const Frames frames(r);
  HWND wnd = KQ_WINDOW_CreateMemory(kWidth, kHeight, 1);
  if (!KQ_PLAY_OpenFileA(kPort, r.path.c_str())) return 1;
  const auto until = Clock::now() + std::chrono::seconds(60);
  while (KQ_PLAY_GetFileTotalFrames(kPort) != static_cast<uint32_t>(kFrames) && Clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  if (!KQ_PLAY_SetDisplayCallBack(kPort, &OnPicture) || !KQ_PLAY_Play(kPort, wnd) || !KQ_PLAY_Pause(kPort)) return 1;
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // what Play queued is shown

  std::mt19937 rng(2024);
  std::uniform_int_distribution<uint32_t> when(0, frames.Duration());
  std::vector<double> seekMs, aloneMs;
  size_t decoded = 0;
  int failed = 0;
  for (int i = 0; i < trials; ++i) {
    const Target t = frames.For(when(rng));
    // The sides take turns, the first of each trial alternating.
    for (int k = 0; k < 2; ++k) {
      if ((i + k) % 2 == 0) {
        const double ms = Seek(t);
        if (ms < 0) {
          ++failed;
          continue;
        }
        seekMs.push_back(ms);
        decoded += t.last - t.first + 1;
      } else {
        const double ms = frames.DecodeAlone(t);
        if (ms >= 0) aloneMs.push_back(ms);
      }
    }
  }
  KQ_PLAY_Stop(kPort);
  KQ_PLAY_CloseFile(kPort);
  KQ_WINDOW_Destroy(wnd);
  std::remove(r.path.c_str());

  double total = 0;
  for (double ms : seekMs) total += ms;
  const double s50 = Percentile(seekMs, 0.5), s99 = Percentile(seekMs, 0.99);
  const double a50 = Percentile(aloneMs, 0.5), a99 = Percentile(aloneMs, 0.99);
  std::printf("seek to a random time, %dx%d, %d-picture groups, %d trials a side (sides in turns, %u threads):\n",
              kWidth, kHeight, kGop, trials, kq::g_dwProcessorCount.load());
  std::printf(
      "  KQ_PLAY_SetPlayTime to the target's picture  p50 %7.1f ms  p99 %7.1f ms  (%.2f ms a frame, %zu frames)\n", s50,
      s99, decoded ? total / static_cast<double>(decoded) : 0.0, decoded);
  std::printf("  libavcodec alone, the same frames           p50 %7.1f ms  p99 %7.1f ms\n", a50, a99);
  if (a50 > 0 && a99 > 0)
    std::printf("ratio seek: p50 %.2fx, p99 %.2fx libavcodec alone (the pulse paces a range at 5 ms a frame)\n",
                s50 / a50, s99 / a99);
  if (failed) std::printf("%d seeks did not show their target\n", failed);
  return failed ? 1 : 0;
}
