// The player's renderer holder. It will own the play window's display manager and the
// colour settings; until presentation is built it only marks that the holder exists, so the
// player's life cycle (created at open, destroyed by Stop and at close) is already in place.
#pragma once

#include <mutex>

namespace kq {

class CVideoRender {
 public:
  CVideoRender() = default;
  CVideoRender(const CVideoRender&) = delete;
  CVideoRender& operator=(const CVideoRender&) = delete;

  std::recursive_mutex lock_;
};

}  // namespace kq
