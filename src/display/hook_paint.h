// The process-wide paint hook: redraws the video of a window when it is repainted.
#pragma once

namespace kq {

class CHookPaint {
 public:
  CHookPaint() = default;
  ~CHookPaint() = default;
  CHookPaint(const CHookPaint&) = delete;
  CHookPaint& operator=(const CHookPaint&) = delete;
};

// The one instance, built at library load.
CHookPaint& HookPaint();

}  // namespace kq
