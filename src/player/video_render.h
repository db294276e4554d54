// The player's renderer holder: the play window's display manager, the colour settings
// applied to each picture on its way there, the host's draw-DC callback and the grab of
// the picture on screen.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include "display/display_types.h"
#include "kqplay.h"
#include "player/decoded_picture.h"

namespace kq {

class CDisplayManager;
class CPlayer;

// Flags the holder creates its display manager with: every renderer, best first.
constexpr uint32_t kVideoRenderFlags = 0xF;
// Longest time one picture stays on screen, ms.
constexpr uint32_t kMaxPictureDelay = 1100;

// The colour settings of a holder: the four values (0 to 127, 64 neutral) and what each
// picture is adjusted by (all 0 when neutral).
struct VideoColor {
  VideoColor() = default;
  VideoColor(uint32_t brightness, uint32_t contrast, uint32_t saturation, uint32_t hue);
  // In place on a packed YUY2 picture of width x height held in `size` bytes; nothing when
  // the settings are neutral or the picture does not hold its rows.
  void AdjustPictureColor(uint8_t* yuy2, uint32_t width, uint32_t height, uint64_t size) const;

  int32_t nBrightOffset = 0;
  int32_t nContrastDiv = 0;
  int32_t nSaturationDiv = 0;
  int32_t nHueOffset = 0;
  uint32_t dwBrightness = 64;
  uint32_t dwContrast = 64;
  uint32_t dwSaturation = 64;
  uint32_t dwHue = 64;
};

class CVideoRender {
 public:
  // `owner` is the player whose callbacks the holder's draw-DC adapter runs for (may be null).
  explicit CVideoRender(const CPlayer* owner = nullptr);
  ~CVideoRender();
  CVideoRender(const CVideoRender&) = delete;
  CVideoRender& operator=(const CVideoRender&) = delete;

  // 1 when the holder has a display manager afterwards. Only the first successful call
  // creates one, with region 0 on `hWnd` (no region for a null window).
  int Open(HWND hWnd);
  // Deletes the display manager and puts the settings back as a new holder has them (what
  // Stop does to the port's presentation). The holder itself stays: hosts read and change
  // its settings from any thread without a lock of the player, so it must not go away
  // under them. Not from the manager's own callbacks (deleting it waits for its thread).
  void CloseDisplay();
  // 1 when the display manager took the picture (it then owns it until PictureReleaseProc),
  // 0 when the caller keeps it.
  int ShowPicture(DecodedPicture* picture);
  // Copies the packed picture on screen (2 x width x height bytes) into *pixels, grown when
  // it is smaller, with its size: 1; 0 without a display manager, when the picture's bytes
  // do not hold its rows or memory runs out. Before the first picture the size is 0 x 0.
  // It never waits for the manager's drawing or the host's draw callback, so a host may
  // call it from any thread and from inside any of its callbacks.
  int GrabPicture(std::vector<uint8_t>* pixels, uint32_t* width, uint32_t* height);
  // Region 0 to 3 shows `source` (null: the whole picture) in hWnd (enable 1), or goes (any
  // other enable): 1, or 0 without a display manager, for a region of 4 or more and a
  // window that is not one. The display's thread makes the change soon after.
  int SetDisplayRegion(uint32_t region, const RECT* source, HWND hWnd, uint32_t enable);
  // The host's draw callback and its user word, called for region 0 from its next picture
  // on: 1, or 0 without a display manager. Neither waits for the host's draw callback.
  int RegisterDrawDCFun(DrawDCFun fn, uintptr_t user);
  int SetVideoColor(uint32_t brightness, uint32_t contrast, uint32_t saturation, uint32_t hue);
  int GetVideoColor(uint32_t* brightness, uint32_t* contrast, uint32_t* saturation, uint32_t* hue);

  void SetCallerKey(uint32_t key) { dwCallerKey = key; }
  bool HasDisplay() const { return pDisplayManager.load() != nullptr; }
  CDisplayManager* DisplayManager() const { return pDisplayManager; }
  // Always 0: the holder has no overlay and no colour key.
  uint32_t OverlayMode() const { return dwOverlayMode; }
  uint32_t ColorKey() const { return dwColorKey; }

 private:
  friend class ManagerUse;
  friend void KQ_STDCALL RenderDrawDCProc(uint32_t region, HDC hdc, uintptr_t render);

  // The settings that the host may change from inside its draw callback, or from another
  // thread while that callback runs with the manager's lock held, never take lock_ or the
  // manager's lock: the colour values and the host's draw callback with its user word have
  // locks of their own that nothing is taken under, and the regions are changed by the
  // manager's own thread.

  // ---- The same from construction to destruction (read without a lock).
  const CPlayer* const pOwner;
  const uint32_t dwOverlayMode = 0;
  const uint32_t dwColorKey = 0;

  // ---- Written by Play (SetCallerKey), read by the draw-DC adapter on the display's thread.
  std::atomic<uint32_t> dwCallerKey{0};

  // ---- Guarded by lock_: the creation of the display manager and the queueing of pictures
  // (taken before the manager's own lock). The manager is set under it, and taken away
  // under it and csUsers_; anyone reads it.
  mutable std::recursive_mutex lock_;
  std::atomic<CDisplayManager*> pDisplayManager{nullptr};

  // ---- Guarded by csUsers_ (held for nothing else): the host threads that use the manager
  // (a ManagerUse each). CloseDisplay deletes the manager only once it is out of reach and
  // no user is left.
  std::mutex csUsers_;
  std::condition_variable cvUsers_;
  uint32_t nUsers_ = 0;

  // ---- Guarded by csColor_: the colour settings, applied to each picture as it is queued.
  mutable std::mutex csColor_;
  VideoColor stColor;

  // ---- Guarded by csDrawDC_: the host's draw callback with its user word, read as one by
  // the adapter.
  mutable std::mutex csDrawDC_;
  DrawDCFun pfnHostDrawDC = nullptr;
  uintptr_t dwHostDrawDCUser = 0;
};

// The release callback of every picture the player queues: the picture's buffer and block
// go back to their pools.
void KQ_STDCALL PictureReleaseProc(void* data, uintptr_t picture);
// Region 0's draw-DC adapter: calls the host's callback with the caller key.
void KQ_STDCALL RenderDrawDCProc(uint32_t region, HDC hdc, uintptr_t render);

}  // namespace kq
