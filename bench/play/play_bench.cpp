// Frames per second of a port playing a 1080p recording to its end with display off, as
// fast as its pacing allows (one frame per 5 ms pulse: at most 200 a second), beside
// libavcodec decoding the same pictures alone, the two taking turns in one run. The ratio
// printed is the share of the decoder's speed that playing keeps; "pacing_bound" is the
// fraction of the pulse's 200 frames a second that the port reached.

#include <unistd.h>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "api/process.h"
#include "bench/interleaved.h"
#include "bench/libavcodec_alone.h"
#include "bench/play/bench_recording.h"
#include "kqmux/chunk_stream.h"
#include "kqplay.h"
#include "player/companion.h"
#include "player/h264_decoder.h"

namespace {

constexpr int kFrames = 50;
constexpr double kPulsesPerSecond = 200.0;

using kq::bench::Recording;

const Recording& Get1080p() {
  static const Recording r = kq::bench::WriteRecording("play_bench", 1920, 1080, kFrames, 25);
  return r;
}

std::atomic<int> g_pictures{0};
void KQ_STDCALL CountPicture(uint32_t, uint8_t*, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) {
  ++g_pictures;
}

// A port plays the file to its end: open, Play, every picture delivered, close. False when
// a picture did not come.
bool PlayDisplayOff(const Recording& r) {
  constexpr uint32_t kPort = 1;
  g_pictures = 0;
  if (!KQ_PLAY_OpenFileA(kPort, r.path.c_str())) return false;
  KQ_PLAY_SetDisplayCallBack(kPort, &CountPicture);
  KQ_PLAY_SetPlayOption(kPort, 0, 0);
  KQ_PLAY_Play(kPort, nullptr);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (g_pictures < kFrames && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  KQ_PLAY_CloseFile(kPort);
  return g_pictures >= kFrames;
}

// libavcodec alone on the same pictures, opened with the holder's settings.
int LibavcodecAlone(const Recording& r) {
  kq::bench::LibavcodecAlone decoder;
  int pictures = 0;
  for (const auto& f : r.frames)
    if (f.frameType & 0x2000) pictures += decoder.Decode(f.payload);
  return pictures;
}

}  // namespace

int main() {
  kq::bench::Prologue(1u);
  const Recording& r = Get1080p();
  KQ_PLAY_EnableIndexThread(0);  // the scan would compete for the same cores
  bool whole = true;
  std::vector<kq::bench::Side> sides(2);
  sides[0].name = "port, display off";
  sides[0].once = [&] { whole &= PlayDisplayOff(r); };
  sides[1].name = "libavcodec alone";
  sides[1].once = [&] { whole &= LibavcodecAlone(r) == kFrames; };
  for (auto& side : sides) side.items = kFrames;
  const std::vector<double> fps = kq::bench::RunInterleaved("play_1080p", "frames", sides, {{0, 1}});
  std::printf("pacing_bound play_1080p the port plays %.1f frames/s, %.2f of the pulse's %.0f\n", fps[0],
              fps[0] / kPulsesPerSecond, kPulsesPerSecond);
  KQ_PLAY_EnableIndexThread(1);
  std::remove(r.path.c_str());
  if (!whole) std::fprintf(stderr, "a side did not deliver every picture\n");
  return whole ? 0 : 1;
}
