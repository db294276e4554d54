#include "player/video_render.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "display/display_manager.h"
#include "player/host_callback.h"

namespace kq {

namespace {

// Marks a picture as colour-adjusted in its own record: pool blocks are reused, so an
// address says nothing about whether a block's new picture has been adjusted.
constexpr uint32_t kAdjustedMark = 0x41444a44;

int32_t Divisor(uint32_t value) { return value == 64 ? 0 : 64 / (static_cast<int32_t>(value) - 64); }

uint8_t Clamp(int32_t v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); }

// Chroma moved away from or towards 128 by 1/d of its distance.
uint8_t Stretch(uint8_t c, int32_t d) {
  const int32_t s = c - 128;
  return Clamp(128 + s + s / d);
}

}  // namespace

// The display manager of a holder, kept from being deleted while this lives (null when the
// holder has none).
class ManagerUse {
 public:
  explicit ManagerUse(CVideoRender& r) : r_(r) {
    std::lock_guard l(r_.csUsers_);
    manager_ = r_.pDisplayManager.load();
    if (manager_) ++r_.nUsers_;
  }
  ~ManagerUse() {
    if (!manager_) return;
    std::lock_guard l(r_.csUsers_);
    if (--r_.nUsers_ == 0) r_.cvUsers_.notify_all();
  }
  ManagerUse(const ManagerUse&) = delete;
  ManagerUse& operator=(const ManagerUse&) = delete;
  CDisplayManager* operator->() const { return manager_; }
  explicit operator bool() const { return manager_ != nullptr; }

 private:
  CVideoRender& r_;
  CDisplayManager* manager_;
};

CVideoRender::CVideoRender(const CPlayer* owner) : pOwner(owner) {}

CVideoRender::~CVideoRender() { CloseDisplay(); }

void CVideoRender::CloseDisplay() {
  CDisplayManager* manager;
  {
    std::lock_guard l(lock_);  // no picture is being queued
    std::lock_guard u(csUsers_);
    manager = pDisplayManager.exchange(nullptr);
  }
  {
    // Out of reach now: only the users that took it before can still be using it.
    std::unique_lock u(csUsers_);
    cvUsers_.wait(u, [this] { return nUsers_ == 0; });
  }
  // Deleted outside the locks: it waits for the presentation thread, whose draw callback
  // may be asking the holder for its settings meanwhile (and is then refused).
  delete manager;
  {
    std::lock_guard l(csDrawDC_);
    pfnHostDrawDC = nullptr;
    dwHostDrawDCUser = 0;
  }
  std::lock_guard c(csColor_);
  stColor = VideoColor{};
}

int CVideoRender::Open(HWND hWnd) {
  std::lock_guard l(lock_);
  if (pDisplayManager) return 1;
  DisplayBlock block{};
  block.dwType = kDisplayRecordType;
  block.hWnd = hWnd;
  CDisplayManager* manager = nullptr;
  // A user may hold the player to some renderers (a GL that misbehaves, a comparison).
  const uint32_t flags =
      (kVideoRenderFlags | DMF_D3D9_SOFTWARE_GL) & RendererFlagsNamed(std::getenv(kRendererEnvironment));
  if (CDisplayManager::Create(flags, hWnd ? &block : nullptr, &manager) < 0) return 0;
  pDisplayManager = manager;
  return 1;
}

VideoColor::VideoColor(uint32_t brightness, uint32_t contrast, uint32_t saturation, uint32_t hue)
    : nBrightOffset(2 * static_cast<int32_t>(brightness) - 128),
      nContrastDiv(Divisor(contrast)),
      nSaturationDiv(Divisor(saturation)),
      nHueOffset(static_cast<int32_t>(hue) - 64),
      dwBrightness(brightness),
      dwContrast(contrast),
      dwSaturation(saturation),
      dwHue(hue) {}

void VideoColor::AdjustPictureColor(uint8_t* yuy2, uint32_t width, uint32_t height, uint64_t size) const {
  if (!yuy2 || (nBrightOffset == 0 && nContrastDiv == 0 && nSaturationDiv == 0 && nHueOffset == 0)) return;
  const uint64_t samples = uint64_t{width} * height;
  if (samples * 2 > size) return;
  // The settings act as signed bytes.
  const int32_t contrast = static_cast<int8_t>(nContrastDiv);
  const int32_t saturation = static_cast<int8_t>(nSaturationDiv);
  const int32_t bright = static_cast<int8_t>(nBrightOffset);
  const int32_t hue = static_cast<int8_t>(nHueOffset);
  for (uint64_t i = 0; i < samples; ++i) {
    uint8_t& y = yuy2[2 * i];
    uint8_t& c = yuy2[2 * i + 1];
    const bool isV = (i % width) % 2 == 1;
    if (contrast) {
      y = Clamp(y + y / contrast);
      c = Stretch(c, contrast);
    }
    if (saturation) c = Stretch(c, saturation);
    if (bright) y = Clamp(y + bright);
    if (hue > 0 && isV) c = Clamp(c + 2 * hue);
    if (hue < 0 && !isV) c = Clamp(c - 2 * hue);
  }
}

int CVideoRender::ShowPicture(DecodedPicture* picture) {
  std::lock_guard l(lock_);
  CDisplayManager* manager = pDisplayManager;
  if (!picture || !manager) return 0;
  if (picture->dwReserved != kAdjustedMark) {
    std::lock_guard c(csColor_);
    stColor.AdjustPictureColor(picture->pBuffer, picture->dwWidth, picture->dwHeight, picture->dwBufSize);
    picture->dwReserved = kAdjustedMark;
  }
  picture->dwDelay = std::min(picture->dwDelay, kMaxPictureDelay);
  PictureDescriptor d{};
  d.dwType = kDisplayRecordType;
  d.dwFourCC = kFourCCYuy2;
  d.wWidth = static_cast<uint16_t>(picture->dwWidth);
  d.wHeight = static_cast<uint16_t>(picture->dwHeight);
  d.pData = picture->pBuffer;
  d.dwDataSize = picture->dwBufSize;
  d.dwDuration = picture->dwDelay;
  d.pfnRelease = &PictureReleaseProc;
  d.pReleaseUser = reinterpret_cast<uintptr_t>(picture);
  return manager->QueuePicture(&d) >= 0 ? 1 : 0;
}

int CVideoRender::GrabPicture(std::vector<uint8_t>* pixels, uint32_t* width, uint32_t* height) {
  ManagerUse manager(*this);
  if (!manager || !pixels || !width || !height) return 0;
  int grabbed = 0;
  manager->ReadCurrentPicture([&](const PictureDescriptor& d) {
    const uint64_t bytes = uint64_t{d.wWidth} * d.wHeight * 2;
    if (bytes > 0 && (!d.pData || bytes > d.dwDataSize)) return;
    try {
      if (pixels->size() < bytes) pixels->resize(bytes);
    } catch (const std::bad_alloc&) {
      return;
    }
    if (bytes > 0) std::memcpy(pixels->data(), d.pData, bytes);
    *width = d.wWidth;
    *height = d.wHeight;
    grabbed = 1;
  });
  return grabbed;
}

// The region changes below are made by the display's own thread: the manager's lock is
// held across the host's draw callback, and a host whose draw callback waits for the
// thread that changes a region must not find that thread waiting for the lock.
int CVideoRender::SetDisplayRegion(uint32_t region, const RECT* source, HWND hWnd, uint32_t enable) {
  ManagerUse manager(*this);
  if (!manager || region >= kRegionCount) return 0;
  if (enable != 1) return manager->PostRegion(region, nullptr) >= 0 ? 1 : 0;
  DisplayBlock block{};
  block.dwType = kDisplayRecordType;
  block.hWnd = hWnd;
  if (source) block.rcSource = *source;
  return manager->PostRegion(region, &block) >= 0 ? 1 : 0;
}

int CVideoRender::RegisterDrawDCFun(DrawDCFun fn, uintptr_t user) {
  ManagerUse manager(*this);
  if (!manager) return 0;
  {
    // The adapter reads the pair as one: a callback never gets another's user word.
    std::lock_guard l(csDrawDC_);
    pfnHostDrawDC = fn;
    dwHostDrawDCUser = user;
  }
  manager->PostDrawDC(0, &RenderDrawDCProc, reinterpret_cast<uintptr_t>(this));
  return 1;
}

int CVideoRender::SetVideoColor(uint32_t brightness, uint32_t contrast, uint32_t saturation, uint32_t hue) {
  if (brightness > 128 || contrast > 128 || saturation > 128 || hue > 128) return 0;
  // Tested under the colour lock, so values set while the display closes do not outlive it.
  std::lock_guard c(csColor_);
  if (!pDisplayManager.load()) return 0;
  stColor = VideoColor(brightness, contrast, saturation, hue);
  return 1;
}

int CVideoRender::GetVideoColor(uint32_t* brightness, uint32_t* contrast, uint32_t* saturation, uint32_t* hue) {
  std::lock_guard c(csColor_);
  if (!pDisplayManager.load()) return 0;
  if (brightness) *brightness = stColor.dwBrightness;
  if (contrast) *contrast = stColor.dwContrast;
  if (saturation) *saturation = stColor.dwSaturation;
  if (hue) *hue = stColor.dwHue;
  return 1;
}

void KQ_STDCALL PictureReleaseProc(void*, uintptr_t picture) {
  if (picture) ReleaseDecodedPicture(reinterpret_cast<DecodedPicture*>(picture));
}

void KQ_STDCALL RenderDrawDCProc(uint32_t, HDC hdc, uintptr_t render) {
  auto* r = reinterpret_cast<CVideoRender*>(render);
  if (!r) return;
  DrawDCFun fn;
  uintptr_t user;
  {
    std::lock_guard l(r->csDrawDC_);
    fn = r->pfnHostDrawDC;
    user = r->dwHostDrawDCUser;
  }
  if (!fn) return;
  // Inside the host's callback the presentation thread must not be joined by a Stop or a
  // close of the same port.
  HostCallbackScope scope(r->pOwner);
  fn(r->dwCallerKey, hdc, user);
}

}  // namespace kq
