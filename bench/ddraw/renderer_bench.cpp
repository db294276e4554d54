// A 1920x1080 YUY2 picture into a 1280x720 memory window through the DirectDraw 7
// renderer and through the GDI renderer, each new picture drawn once. The two take turns
// within every iteration on the same picture, so both see the same machine; the
// counters give each one's time per picture and GDI's time over DirectDraw's (above 1:
// DirectDraw is faster).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <vector>

#include "display/ddraw_renderer.h"
#include "display/gdi_renderer.h"
#include "platform/window/window.h"

namespace {

constexpr uint16_t kWidth = 1920, kHeight = 1080;

template <class Renderer>
double DrawOnce(Renderer& r, const kq::PictureDescriptor& p) {
  const auto start = std::chrono::steady_clock::now();
  r.SetPicture(&p);  // a new picture: converted and scaled again
  if (r.Render(0) != kq::DM_OK) return -1;
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

void BM_NewPictureInto1280x720(benchmark::State& state) {
  std::vector<uint8_t> bytes(size_t{kWidth} * kHeight * 2);
  uint32_t s = 12345;
  for (auto& b : bytes) b = static_cast<uint8_t>((s = s * 1103515245 + 12345) >> 16);
  kq::PictureDescriptor p{};
  p.dwType = 3;
  p.dwFourCC = kq::kFourCCYuy2;
  p.wWidth = kWidth;
  p.wHeight = kHeight;
  p.pData = bytes.data();
  p.dwDataSize = static_cast<uint32_t>(bytes.size());
  HWND ddWin = kq::plat::CreateMemoryWindow(1280, 720, true), gdiWin = kq::plat::CreateMemoryWindow(1280, 720, true);
  kq::CDirectDraw7 ddraw;
  kq::CGdi gdi;
  kq::DisplayBlock b{};
  b.dwType = 3;
  b.hWnd = ddWin;
  if (ddraw.Init() < 0 || ddraw.SetRegion(0, &b) < 0) state.SkipWithError("no DirectDraw");
  b.hWnd = gdiWin;
  gdi.Init();
  gdi.SetRegion(0, &b);
  double ddMs = 0, gdiMs = 0;
  for (auto _ : state) {
    const double d = DrawOnce(ddraw, p), g = DrawOnce(gdi, p);
    if (d < 0 || g < 0) {
      state.SkipWithError("a renderer refused the picture");
      break;
    }
    ddMs += d;
    gdiMs += g;
  }
  const double n = static_cast<double>(state.iterations());
  if (n > 0 && ddMs > 0) {
    state.counters["ddraw_ms"] = ddMs / n;
    state.counters["gdi_ms"] = gdiMs / n;
    state.counters["gdi_over_ddraw"] = gdiMs / ddMs;
  }
  kq::plat::DestroyWindow(ddWin);
  kq::plat::DestroyWindow(gdiWin);
}

BENCHMARK(BM_NewPictureInto1280x720)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
