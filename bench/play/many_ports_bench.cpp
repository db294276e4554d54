// How many cameras one process plays: the largest number of file ports playing a 704x576,
// 25 fps recording in real time (every port's picture on screen advancing at least 0.95 of
// the wall time over the measured span), with the display callback only and the key-frame
// index on, on the cores the process is given (run it under taskset). Beside it, in turns
// with the trials (one measurement before the first trial and one after each, each as long
// as a trial's measured span), the number of such streams libavcodec alone decodes on the
// same cores (one decoder a core, opened with the holder's settings, on the same packets),
// so that a change in what else the machine runs falls on both sides; the ratio printed is
// the largest real-time port count to the decoder-alone stream count of the same run (the
// mean of its measurements; their lowest and highest beside it), with the CPU time per
// shown picture against the decoder's own per picture, and the voluntary context switches
// per port and second.
//
// Usage: bench_many_ports [ports]   one trial with that many ports instead of the search
//   KQ_BENCH_SECONDS  the measured span of a trial (default 20)
// It runs for minutes and is run by hand, not by the tests.
#include <sched.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
}

#include "bench/libavcodec_alone.h"
#include "bench/play/bench_recording.h"
#include "kqmux/chunk_stream.h"
#include "kqplay.h"
#include "platform/process_settings.h"
#include "player/h264_decoder.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kWidth = 704, kHeight = 576, kFps = 25;
constexpr int kSeconds = 40;  // of recording: the warm-up and the measured span fit in it
constexpr double kRealTime = 0.95;
constexpr double kWarmUpSeconds = 3;

// The camera recording, and its video payloads in stream order.
struct Recording {
  std::string path;
  std::vector<std::vector<uint8_t>> packets;
};

bool MakeRecording(Recording* r) {
  const kq::bench::Recording written = kq::bench::WriteRecording("many_ports", kq::bench::CameraD1(kSeconds));
  for (const auto& f : written.frames)
    if (f.frameType & 0x2000) r->packets.push_back(f.payload);
  r->path = written.path;
  return true;
}

int CoresGiven() {
  cpu_set_t set;
  CPU_ZERO(&set);
  return sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
}

struct Usage {
  Clock::time_point wall;
  double cpu;      // seconds of the process, every thread
  long voluntary;  // context switches
  static Usage Now() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    const double cpu = static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
                       static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
    return {Clock::now(), cpu, u.ru_nvcsw};
  }
  double SecondsSince(const Usage& a) const { return std::chrono::duration<double>(wall - a.wall).count(); }
};

struct DecoderAlone {
  double streams = 0;        // of kFps pictures a second
  double cpuPerPicture = 0;  // seconds
};

// One decoder a core, each going round the recording's packets for `seconds`.
DecoderAlone MeasureDecoderAlone(const Recording& r, int cores, double seconds) {
  std::atomic<bool> stop{false};
  std::atomic<int64_t> pictures{0};
  std::vector<std::thread> threads;
  const Usage u0 = Usage::Now();
  for (int c = 0; c < cores; ++c)
    threads.emplace_back([&] {
      int64_t n = 0;
      while (!stop) {
        kq::bench::LibavcodecAlone decoder;
        if (!decoder.Ok()) break;
        for (const auto& p : r.packets) {
          if (stop) break;
          n += decoder.Decode(p);
        }
      }
      pictures += n;
    });
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  stop = true;
  for (auto& t : threads) t.join();
  const Usage u1 = Usage::Now();
  DecoderAlone out;
  const double n = static_cast<double>(pictures.load());
  out.streams = n / u1.SecondsSince(u0) / kFps;
  out.cpuPerPicture = n > 0 ? (u1.cpu - u0.cpu) / n : 0;
  return out;
}

std::atomic<int64_t> g_shown{0};
void KQ_STDCALL OnPicture(uint32_t, uint8_t*, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) {
  g_shown.fetch_add(1, std::memory_order_relaxed);
}

struct Trial {
  int ports = 0;
  bool opened = false;
  double slowest = 0, median = 0;  // ports' advance over the wall time
  double cpuPerPicture = 0;        // seconds of the process per picture shown
  double switchesPerPortSecond = 0;
  bool RealTime() const { return opened && slowest >= kRealTime; }
};

// libavcodec alone, measured in turns with the trials.
struct AloneSeries {
  std::vector<DecoderAlone> runs;
  void Measure(const Recording& r, int cores, double seconds) {
    runs.push_back(MeasureDecoderAlone(r, cores, seconds));
    std::printf("         libavcodec alone, %d decoders: %.1f streams, CPU %.3f ms per picture\n", cores,
                runs.back().streams, 1e3 * runs.back().cpuPerPicture);
    std::fflush(stdout);
  }
  DecoderAlone Mean() const {
    DecoderAlone m;
    for (const DecoderAlone& a : runs) {
      m.streams += a.streams / static_cast<double>(runs.size());
      m.cpuPerPicture += a.cpuPerPicture / static_cast<double>(runs.size());
    }
    return m;
  }
  double Lowest() const {
    double v = runs.empty() ? 0 : runs[0].streams;
    for (const DecoderAlone& a : runs) v = std::min(v, a.streams);
    return v;
  }
  double Highest() const {
    double v = 0;
    for (const DecoderAlone& a : runs) v = std::max(v, a.streams);
    return v;
  }
};

Trial RunTrial(const Recording& r, int ports, double seconds) {
  Trial t;
  t.ports = ports;
  int opened = 0;
  for (int i = 1; i <= ports; ++i) {
    if (!KQ_PLAY_OpenFileA(i, r.path.c_str())) break;
    KQ_PLAY_SetDisplayCallBack(i, &OnPicture);
    if (!KQ_PLAY_Play(i, nullptr)) {
      KQ_PLAY_CloseFile(i);
      break;
    }
    ++opened;
  }
  t.opened = opened == ports;
  if (t.opened) {
    std::this_thread::sleep_for(std::chrono::duration<double>(kWarmUpSeconds));
    std::vector<uint32_t> start(ports + 1);
    for (int i = 1; i <= ports; ++i) start[i] = KQ_PLAY_GetPlayTime(i);
    const int64_t shown0 = g_shown.load();
    const Usage u0 = Usage::Now();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const Usage u1 = Usage::Now();
    const int64_t shown1 = g_shown.load();
    std::vector<double> advance;
    const double wallMs = 1000 * u1.SecondsSince(u0);
    for (int i = 1; i <= ports; ++i) advance.push_back(static_cast<double>(KQ_PLAY_GetPlayTime(i) - start[i]) / wallMs);
    std::sort(advance.begin(), advance.end());
    t.slowest = advance.front();
    t.median = advance[advance.size() / 2];
    t.cpuPerPicture = shown1 > shown0 ? (u1.cpu - u0.cpu) / static_cast<double>(shown1 - shown0) : 0;
    t.switchesPerPortSecond = static_cast<double>(u1.voluntary - u0.voluntary) / ports / u1.SecondsSince(u0);
  }
  for (int i = 1; i <= opened; ++i) {
    KQ_PLAY_Stop(i);
    KQ_PLAY_CloseFile(i);
  }
  std::printf(
      "  %4d ports: %s  slowest %.3f  median %.3f of real time, CPU %.3f ms per shown picture, %.0f "
      "voluntary switches per port per second\n",
      ports,
      !t.opened      ? "not all opened"
      : t.RealTime() ? "real time"
                     : "behind   ",
      t.slowest, t.median, 1e3 * t.cpuPerPicture, t.switchesPerPortSecond);
  std::fflush(stdout);
  return t;
}

}  // namespace

int main(int argc, char** argv) {
  av_log_set_level(AV_LOG_ERROR);
  const char* s = std::getenv("KQ_BENCH_SECONDS");
  const double seconds = s && std::atof(s) > 0 ? std::atof(s) : 20.0;
  const int cores = CoresGiven();
  Recording r;
  if (!MakeRecording(&r)) return 1;
  KQ_PLAY_EnableIndexThread(1);
  std::printf("%dx%d at %d fps, %zu pictures; %d cores given, %u slice threads a decoder; %.0f s a trial\n", kWidth,
              kHeight, kFps, r.packets.size(), cores, kq::H264ThreadCount(int32_t(kq::g_dwProcessorCount.load())),
              seconds);
  double load[3] = {0, 0, 0};
  if (getloadavg(load, 3) == 3)
    std::printf("load of the machine: %.1f %.1f %.1f (1, 5, 15 min) on %ld processors\n", load[0], load[1], load[2],
                sysconf(_SC_NPROCESSORS_ONLN));
  AloneSeries alones;
  alones.Measure(r, cores, seconds);
  // Each trial is followed by libavcodec alone on the same cores.
  auto trial = [&](int ports) {
    const Trial t = RunTrial(r, ports, seconds);
    alones.Measure(r, cores, seconds);
    return t;
  };

  Trial best;
  if (argc > 1) {
    best = trial(std::max(1, std::atoi(argv[1])));
    if (!best.RealTime()) best = Trial{};
  } else {
    // Doubling until a trial falls behind, then halving the interval down to a step of 1/16.
    int failed = 0;
    for (int n = 16; n <= 2048; n *= 2) {
      const Trial t = trial(n);
      if (!t.RealTime()) {
        failed = n;
        break;
      }
      best = t;
    }
    int lo = best.ports, hi = failed;
    while (hi > 0 && hi - lo > std::max(4, lo / 16)) {
      const int mid = (lo + hi) / 2;
      const Trial t = trial(mid);
      if (t.RealTime()) {
        best = t;
        lo = mid;
      } else {
        hi = mid;
      }
    }
  }
  std::remove(r.path.c_str());
  const DecoderAlone alone = alones.Mean();
  if (getloadavg(load, 3) == 3)
    std::printf("load of the machine at the end: %.1f %.1f %.1f\n", load[0], load[1], load[2]);
  if (best.ports == 0) {
    std::printf("result no port count played in real time; libavcodec alone %.1f streams\n", alone.streams);
    return 1;
  }
  std::printf(
      "result %d ports in real time on %d cores; libavcodec alone %.1f streams (%zu measurements in turns with the "
      "trials, %.1f to %.1f): ratio %.3f\n",
      best.ports, cores, alone.streams, alones.runs.size(), alones.Lowest(), alones.Highest(),
      best.ports / alone.streams);
  std::printf(
      "result CPU per shown picture %.3f ms, the decoder's own %.3f ms (%.2fx); %.0f voluntary switches per "
      "port per second\n",
      1e3 * best.cpuPerPicture, 1e3 * alone.cpuPerPicture,
      alone.cpuPerPicture > 0 ? best.cpuPerPicture / alone.cpuPerPicture : 0, best.switchesPerPortSecond);
  return 0;
}
