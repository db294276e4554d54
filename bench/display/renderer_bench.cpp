// A 1920x1080 YUY2 picture shown in a 1280x720 window by the Direct3D 9 renderer (GL
// converts and scales), the DirectDraw 7 renderer (the layer's blitter converts and scales
// in one pass) and the GDI renderer (the CPU converts, then scales), interleaved picture by
// picture in one run: wall time and process CPU time per picture of each, and each one's
// ratios to GDI. The GL's own name is printed, since a software GL spends CPU where a GPU
// would not; Direct3D 9 is taken on it all the same, as when a user names that renderer.
//
// Usage: bench_renderers [pictures] [x11]   (x11: an X11 window on $DISPLAY instead of
// a memory window)
#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "display/d3d9_renderer.h"
#include "display/ddraw_renderer.h"
#include "display/gdi_renderer.h"
#include "platform/d3d9/d3d9.h"
#include "platform/window/window.h"

namespace {

constexpr uint16_t kWidth = 1920, kHeight = 1080;
constexpr int32_t kWindowWidth = 1280, kWindowHeight = 720;
constexpr int kWarmUp = 3;

std::vector<uint8_t> Picture(uint32_t seed) {
  std::vector<uint8_t> p(size_t{kWidth} * kHeight * 2);
  for (auto& b : p) b = static_cast<uint8_t>((seed = seed * 1103515245 + 12345) >> 16);
  return p;
}

double CpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

double WallSeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

struct Side {
  const char* name;
  std::unique_ptr<kq::CBaseYuv> renderer;
  double wall = 0, cpu = 0;
  int pictures = 0;
  bool failed = false;
};

// One picture through one renderer: made current, then drawn and shown.
void Show(Side& s, const kq::PictureDescriptor& p, bool counted) {
  const double w0 = WallSeconds(), c0 = CpuSeconds();
  const bool ok = s.renderer->SetPicture(&p) == kq::DM_OK && s.renderer->Render(0) == kq::DM_OK;
  const double w1 = WallSeconds(), c1 = CpuSeconds();
  if (!ok) s.failed = true;
  if (!counted) return;
  s.wall += w1 - w0;
  s.cpu += c1 - c0;
  ++s.pictures;
}

}  // namespace

int main(int argc, char** argv) {
  const int pictures = argc > 1 ? std::max(1, std::atoi(argv[1])) : 100;
  const bool x11 = argc > 2 && std::strcmp(argv[2], "x11") == 0;
  HWND hwnd = x11 ? kq::plat::CreateX11Window(nullptr, "bench", kWindowWidth, kWindowHeight, true)
                  : kq::plat::CreateMemoryWindow(kWindowWidth, kWindowHeight, true);
  if (!hwnd) {
    std::fprintf(stderr, "no %s window\n", x11 ? "X11" : "memory");
    return 1;
  }
  const std::string gl = kq::plat::D3D9AdapterDescription();
  std::printf("GL: %s\n", gl.empty() ? "none (no EGL with OpenGL ES 3)" : gl.c_str());
  std::printf("%ux%u YUY2 into a %dx%d %s window, %d pictures through each renderer, interleaved\n", kWidth, kHeight,
              kWindowWidth, kWindowHeight, x11 ? "X11" : "memory", pictures);

  constexpr int kSides = 3;
  Side sides[kSides] = {{"Direct3D 9", std::make_unique<kq::CDirect3D9>(true)},
                        {"DirectDraw 7", std::make_unique<kq::CDirectDraw7>()},
                        {"GDI", std::make_unique<kq::CGdi>()}};
  const Side& gdi = sides[kSides - 1];
  kq::DisplayBlock block{};
  block.dwType = kq::kDisplayRecordType;
  block.hWnd = hwnd;
  for (Side& s : sides)
    if (s.renderer->Init() != kq::DM_OK || s.renderer->SetRegion(0, &block) != kq::DM_OK) s.failed = true;
  for (const Side& s : sides)
    if (s.failed) std::printf("%s does not start here\n", s.name);
  if (gdi.failed) return 1;

  const std::vector<uint8_t> frames[2] = {Picture(1), Picture(2)};
  for (int i = 0; i < kWarmUp + pictures; ++i) {
    kq::PictureDescriptor p{};
    p.dwType = kq::kDisplayRecordType;
    p.dwFourCC = kq::kFourCCYuy2;
    p.wWidth = kWidth;
    p.wHeight = kHeight;
    p.pData = frames[i % 2].data();
    p.dwDataSize = static_cast<uint32_t>(frames[i % 2].size());
    // The renderers take turns at going first, so none always finds the caches another
    // left.
    for (int k = 0; k < kSides; ++k)
      if (Side& s = sides[(i + k) % kSides]; !s.failed) Show(s, p, i >= kWarmUp);
    if (x11) kq::plat::PumpWindowEvents(hwnd);
  }

  for (const Side& s : sides) {
    if (s.failed || s.pictures == 0) {
      std::printf("%-12s failed to draw\n", s.name);
      continue;
    }
    std::printf("%-12s %8.2f ms per picture, CPU %8.2f ms per picture\n", s.name, 1e3 * s.wall / s.pictures,
                1e3 * s.cpu / s.pictures);
  }
  for (const Side& s : sides)
    if (&s != &gdi && !s.failed && !gdi.failed && s.wall > 0 && gdi.cpu > 0)
      std::printf("ratio %s is %.2fx as fast as GDI, and uses %.2fx its CPU time\n", s.name, gdi.wall / s.wall,
                  s.cpu / gdi.cpu);
  for (Side& s : sides) s.renderer.reset();
  kq::plat::DestroyWindow(hwnd);
  return 0;
}
