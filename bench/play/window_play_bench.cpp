// What real-time play into an X11 window costs the processor per picture: one 704x576,
// 25 fps recording played through a port of the module into an X11 window with the
// renderer it picks by itself, beside libavcodec alone decoding the same pictures (as fast
// as it can, opened with the holder's settings) and mpv playing the same H.264 pictures in
// real time through its X11 output (a reference only). The three take turns in one run,
// in an order that rotates round by round, on an X server of the benchmark's own (Xvfb),
// and it prints each side's processor time per picture, the X server's beside it, and the
// ratios to libavcodec alone.
//
// The port and libavcodec are measured inside this process (its processor time, every
// thread, from the first picture the port shows to its last); mpv from the outside (its
// rusage), less a run of its first second, so that its start-up does not count.
//
//   KQ_BENCH_ROUNDS   rounds (default 3)
//   KQ_BENCH_SECONDS  length of the recording in seconds (default 10)
//   KQ_BENCH_MPV      mpv's path (default: mpv on the PATH; "none" leaves it out)
//   KQ_BENCH_ONLY     "kqplay": the port's side alone, for a profiler (no ratios)
//   KQ_BENCH_KBPS     the recording's bit rate (default 1500, as a camera sends D1; 0: the
//                     encoder's constant quality), KQ_BENCH_PRESET its preset (default veryfast)
// It runs for a minute or more and is run by hand, not by the tests.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <libavutil/log.h>
}

#include "bench/libavcodec_alone.h"
#include "bench/play/bench_recording.h"
#include "kqmux/chunk_stream.h"
#include "kqplay.h"
#include "kqwindow.h"
#include "platform/process_settings.h"
#include "player/companion.h"
#include "window/xvfb_server.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kWidth = 704, kHeight = 576, kFps = 25;  // the camera recording's

double ProcessCpu() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Processor seconds a process has used so far, from /proc (0 when it is gone).
double CpuOf(pid_t pid) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
  FILE* f = std::fopen(path, "r");
  if (!f) return 0;
  char buf[1024];
  const size_t n = std::fread(buf, 1, sizeof buf - 1, f);
  std::fclose(f);
  buf[n] = '\0';
  const char* p = std::strrchr(buf, ')');  // the name may hold spaces
  if (!p) return 0;
  unsigned long utime = 0, stime = 0;
  // Fields after the name: state, then 10 more, then utime and stime (14th and 15th).
  if (std::sscanf(p + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &utime, &stime) != 2) return 0;
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// The X server of this benchmark's own, and its processor time.
struct Server : kq::test::Xvfb {
  Server() : Xvfb("1280x1024x24") {}
  double Cpu() const { return Pid() > 0 ? CpuOf(Pid()) : 0; }
};

struct Recording {
  std::string path;  // the module's stream
  std::string h264;  // the same pictures as a raw H.264 stream, for mpv
  std::vector<std::vector<uint8_t>> packets;
  double kbps = 0;  // of the pictures
};

bool MakeRecording(int seconds, Recording* r) {
  kq::mux::ChunkStreamOptions o = kq::bench::CameraD1(seconds);
  if (const char* kbps = std::getenv("KQ_BENCH_KBPS")) o.bitrateKbps = std::atoi(kbps);
  if (const char* preset = std::getenv("KQ_BENCH_PRESET"); preset && *preset) o.preset = preset;
  const kq::bench::Recording written = kq::bench::WriteRecording("window_play", o);
  std::vector<uint8_t> raw;
  for (const auto& f : written.frames)
    if (f.frameType & 0x2000) {
      r->packets.push_back(f.payload);
      raw.insert(raw.end(), f.payload.begin(), f.payload.end());
    }
  r->kbps = static_cast<double>(raw.size()) * 8 / 1000 / seconds;
  r->path = written.path;
  r->h264 = written.path + ".h264";
  FILE* f = std::fopen(r->h264.c_str(), "wb");
  if (!f) return false;
  const bool ok = std::fwrite(raw.data(), 1, raw.size(), f) == raw.size();
  return std::fclose(f) == 0 && ok;
}

// What one side cost: processor seconds of the player and of the X server, per picture.
struct Cost {
  double cpu = 0, server = 0, pictures = 0;
  bool ok = true;
  void Add(const Cost& c) {
    cpu += c.cpu;
    server += c.server;
    pictures += c.pictures;
    ok = ok && c.ok;
  }
  double PerPicture() const { return pictures > 0 ? cpu / pictures : 0; }
  double ServerPerPicture() const { return pictures > 0 ? server / pictures : 0; }
};

// libavcodec alone: every picture of the recording decoded, at least twice and for at
// least a second of processor time.
Cost DecodeAlone(const Recording& r, const Server& x) {
  Cost c;
  const double cpu0 = ProcessCpu(), server0 = x.Cpu();
  for (int pass = 0; pass < 2 || ProcessCpu() - cpu0 < 1.0; ++pass) {
    kq::bench::LibavcodecAlone decoder;
    int pictures = 0;
    for (const auto& p : r.packets) pictures += decoder.Decode(p);
    c.ok = c.ok && pictures == static_cast<int>(r.packets.size());
    c.pictures += pictures;
  }
  c.cpu = ProcessCpu() - cpu0;
  c.server = x.Cpu() - server0;
  return c;
}

// The port: the pictures it shows, with the process's and the server's processor time at
// the first and at the last.
struct Shown {
  std::atomic<int> pictures{0};
  std::atomic<double> cpuFirst{0}, cpuLast{0};
};
Shown g_shown;
void KQ_STDCALL OnPicture(uint32_t, uint8_t*, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) {
  const double now = ProcessCpu();
  if (g_shown.pictures.fetch_add(1) == 0) g_shown.cpuFirst = now;
  g_shown.cpuLast = now;
}

Cost PlayThroughPort(const Recording& r, const Server& x, std::string* renderer) {
  Cost c;
  constexpr uint32_t kPort = 1;
  HWND win = KQ_WINDOW_CreateX11(x.Display().c_str(), "kqplay", kWidth, kHeight, 1);
  if (!win || !KQ_PLAY_OpenFileA(kPort, r.path.c_str())) {
    if (win) KQ_WINDOW_Destroy(win);
    c.ok = false;
    return c;
  }
  g_shown.pictures = 0;
  KQ_PLAY_SetDisplayCallBack(kPort, &OnPicture);
  const int total = static_cast<int>(r.packets.size());
  double server0 = 0, server1 = 0;
  bool started = false;
  KQ_PLAY_Play(kPort, win);
  // The host's part: the window's events and messages, as a viewer pumps them.
  const auto deadline = Clock::now() + std::chrono::seconds(total / kFps + 30);
  while (g_shown.pictures.load() < total && Clock::now() < deadline) {
    KQ_WINDOW_PumpEvents(win);
    KQ_WINDOW_MSG m;
    while (KQ_WINDOW_PeekMessage(win, &m, 1)) {
    }
    if (!started && g_shown.pictures.load() > 0) {
      started = true;
      server0 = x.Cpu();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // The last picture is drawn at its time, one picture's duration after it was shown.
  std::this_thread::sleep_for(std::chrono::milliseconds(2 * 1000 / kFps));
  server1 = x.Cpu();
  char name[160] = "";
  KQ_WINDOW_GetRenderer(win, name, sizeof name);
  char why[160] = "";
  if (KQ_WINDOW_GetRendererPassedOver(win, why, sizeof why))
    *renderer = std::string(name) + ", passed over " + why;
  else
    *renderer = name;
  KQ_PLAY_Stop(kPort);
  KQ_PLAY_CloseFile(kPort);
  KQ_WINDOW_Destroy(win);
  const int shown = g_shown.pictures.load();
  c.ok = shown == total;
  c.pictures = shown - 1;  // the time between the first and the last
  c.cpu = g_shown.cpuLast - g_shown.cpuFirst;
  c.server = server1 - server0;
  return c;
}

// mpv on the raw stream through its X11 output, in real time; its rusage and the
// server's processor time over the run.
Cost RunMpv(const std::string& mpv, const std::string& file, const Server& x, int frames) {
  Cost c;
  const double server0 = x.Cpu();
  const pid_t pid = fork();
  if (pid == 0) {
    setenv("DISPLAY", x.Display().c_str(), 1);
    const int null = open("/dev/null", O_WRONLY);
    if (null >= 0) {
      dup2(null, 1);
      dup2(null, 2);
    }
    const std::string count = "--frames=" + std::to_string(frames);
    execlp(mpv.c_str(), mpv.c_str(), "--no-config", "--vo=x11", "--no-audio", "--hwdec=no", "--really-quiet",
           "--no-osc", "--osd-level=0", "--fps=25", "--demuxer=lavf", "--demuxer-lavf-format=h264", count.c_str(),
           file.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  rusage u{};
  if (pid < 0 || wait4(pid, &status, 0, &u) != pid) {
    c.ok = false;
    return c;
  }
  c.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  c.cpu = static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
          static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
  c.server = x.Cpu() - server0;
  c.pictures = frames;
  return c;
}

// A whole run less its first second: start-up and the first pictures do not count.
Cost PlayThroughMpv(const std::string& mpv, const Recording& r, const Server& x) {
  const int total = static_cast<int>(r.packets.size());
  Cost whole = RunMpv(mpv, r.h264, x, total);
  const Cost start = RunMpv(mpv, r.h264, x, kFps);
  Cost c;
  c.ok = whole.ok && start.ok;
  c.cpu = whole.cpu - start.cpu;
  c.server = whole.server - start.server;
  c.pictures = whole.pictures - start.pictures;
  return c;
}

}  // namespace

int main() {
  av_log_set_level(AV_LOG_ERROR);
  const char* rounds_ = std::getenv("KQ_BENCH_ROUNDS");
  const char* seconds_ = std::getenv("KQ_BENCH_SECONDS");
  const char* mpv_ = std::getenv("KQ_BENCH_MPV");
  const int rounds = rounds_ && std::atoi(rounds_) > 0 ? std::atoi(rounds_) : 3;
  const int seconds = seconds_ && std::atoi(seconds_) > 1 ? std::atoi(seconds_) : 10;
  std::string mpv = mpv_ && *mpv_ ? mpv_ : "mpv";
  if (mpv != "none" && std::system((mpv + " --version >/dev/null 2>&1").c_str()) != 0) {
    std::printf("mpv is not here (apt-get install mpv): it is left out\n");
    mpv = "none";
  }
  Server x;
  if (x.Display().empty()) {
    std::fprintf(stderr, "no X server (Xvfb) could be started\n");
    return 1;
  }
  Recording r;
  if (!MakeRecording(seconds, &r)) return 1;
  kq::LoadCompanionFunctions(nullptr);
  std::printf("%dx%d at %d fps, %zu pictures (%.0f kbit/s), into a %dx%d X11 window on %s; %u processors, load %.1f\n",
              kWidth, kHeight, kFps, r.packets.size(), r.kbps, kWidth, kHeight, x.Display().c_str(),
              kq::g_dwProcessorCount.load(), [] {
                double l[1] = {0};
                return getloadavg(l, 1) == 1 ? l[0] : 0.0;
              }());
  std::fflush(stdout);

  const char* names[] = {"libavcodec alone", "kqplay into the window", "mpv --vo=x11"};
  Cost total[3];
  std::string renderer;
  const char* only = std::getenv("KQ_BENCH_ONLY");
  const bool portOnly = only && std::string(only) == "kqplay";
  const int sides = mpv == "none" ? 2 : 3;
  for (int round = 0; round < rounds; ++round) {
    for (int k = 0; k < sides; ++k) {
      const int side = (round + k) % sides;
      if (portOnly && side != 1) continue;
      const Cost c = side == 0   ? DecodeAlone(r, x)
                     : side == 1 ? PlayThroughPort(r, x, &renderer)
                                 : PlayThroughMpv(mpv, r, x);
      total[side].Add(c);
      std::printf("  round %d  %-26s %7.3f ms a picture, X server %6.3f ms%s\n", round + 1, names[side],
                  1e3 * c.PerPicture(), 1e3 * c.ServerPerPicture(), c.ok ? "" : "  (did not show every picture)");
      std::fflush(stdout);
    }
  }
  std::printf("kqplay drew with %s\n", renderer.c_str());
  std::printf("processor time per picture, %d rounds, sides in turns:\n", rounds);
  for (int side = 0; side < sides; ++side)
    std::printf("  %-26s %7.3f ms (X server %.3f ms)\n", names[side], 1e3 * total[side].PerPicture(),
                1e3 * total[side].ServerPerPicture());
  const double alone = total[0].PerPicture();
  for (int side = 1; side < sides; ++side)
    if (alone > 0)
      std::printf("ratio window_play: %s is %.2fx libavcodec alone\n", names[side], total[side].PerPicture() / alone);
  if (sides == 3 && total[2].PerPicture() > 0)
    std::printf("ratio window_play: kqplay is %.2fx mpv\n", total[1].PerPicture() / total[2].PerPicture());
  std::remove(r.path.c_str());
  std::remove(r.h264.c_str());
  bool ok = true;
  for (int side = 0; side < sides; ++side) ok = ok && total[side].ok;
  if (!ok) std::fprintf(stderr, "a side did not play every picture\n");
  return ok ? 0 : 1;
}
