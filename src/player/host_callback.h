// Marks the calling thread as inside a host callback of a player while it lives. A host
// that closes the port from inside one of its callbacks would pull the player away under
// the call that is still running: the close is refused instead.
#pragma once

namespace kq {

class CPlayer;

class HostCallbackScope {
 public:
  explicit HostCallbackScope(const CPlayer* player);
  ~HostCallbackScope();
  HostCallbackScope(const HostCallbackScope&) = delete;
  HostCallbackScope& operator=(const HostCallbackScope&) = delete;
  // True when the calling thread is inside a callback of `player`, however deeply nested.
  static bool Inside(const CPlayer* player);
  // The calling thread's innermost callback (null outside any), and the one around it.
  static const HostCallbackScope* Innermost();
  const HostCallbackScope* Outer() const { return outer_; }
  const CPlayer* Player() const { return player_; }

 private:
  const CPlayer* player_;
  const HostCallbackScope* outer_;
};

}  // namespace kq
