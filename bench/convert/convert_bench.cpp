// Planar 4:2:0 to packed YUY2: the module's converter (the one the decode step calls when
// the host handed no companion library) beside libswscale's point sampling, on one thread,
// on the same planes, at the picture sizes cameras send; the sides take turns in one run.
#include <string>
#include <vector>

#include "bench/interleaved.h"
#include "player/companion.h"

extern "C" {
#include <libswscale/swscale.h>
}

namespace {

struct Picture {
  int w, h;
  std::vector<uint8_t> y, cb, cr, out;
  Picture(int width, int height)
      : w(width), h(height), y(size_t(w) * h), cb(size_t(w / 2) * (h / 2)), cr(cb.size()), out(size_t(w) * h * 2) {
    uint32_t s = 7;
    for (auto* plane : {&y, &cb, &cr})
      for (auto& b : *plane) b = static_cast<uint8_t>((s = s * 1103515245 + 12345) >> 16);
  }
};

bool RunSize(int w, int h) {
  Picture p(w, h);
  SwsContext* sws =
      sws_getContext(w, h, AV_PIX_FMT_YUV420P, w, h, AV_PIX_FMT_YUYV422, SWS_POINT, nullptr, nullptr, nullptr);
  if (!sws) return false;
  const uint8_t* src[3] = {p.y.data(), p.cb.data(), p.cr.data()};
  const int srcStride[3] = {w, w / 2, w / 2};
  uint8_t* dst[1] = {p.out.data()};
  const int dstStride[1] = {w * 2};
  std::vector<kq::bench::Side> sides(2);
  sides[0].name = "ours";
  sides[0].once = [&] {
    kq::CompanionYv12ToYuyv(p.out.data(), w, p.y.data(), p.cb.data(), p.cr.data(), w, w / 2, w, h);
  };
  sides[1].name = "libswscale";
  sides[1].once = [&] { sws_scale(sws, src, srcStride, 0, h, dst, dstStride); };
  kq::bench::RunInterleaved("yuv420_to_yuy2 " + std::to_string(w) + "x" + std::to_string(h), "pictures", sides,
                            {{0, 1}});
  sws_freeContext(sws);
  return true;
}

}  // namespace

int main() {
  kq::LoadCompanionFunctions(nullptr);
  bool ok = true;
  for (auto [w, h] : {std::pair{352, 288}, {704, 576}, {1920, 1080}}) ok = RunSize(w, h) && ok;
  return ok ? 0 : 1;
}
