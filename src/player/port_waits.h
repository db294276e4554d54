// Waits of one port's callbacks on another port. A thread inside a host callback of port A
// (A's decode, reverse-play, presentation or index thread, or a host's thread running a
// seek of A) holds one of A's locks, and the threads that stop, seek or close A wait for
// it. A call it makes on port B that waits for B's threads or for a lock that B's threads
// hold across B's callbacks (Play, Stop, a seek, a step, a close, and the stream input)
// would deadlock if one of those threads were itself inside a callback of B, waiting,
// perhaps through other ports, for A. Each such wait is registered for as long as it lasts,
// as an edge from every port whose callback the thread is inside to B; a wait that would
// close a circle of edges is refused instead of made, so the ports' threads never wait for
// each other in a circle. Threads outside every callback wait freely: nothing waits for them.
#pragma once

#include <cstddef>
#include <vector>

namespace kq {

class CPlayer;

class CrossPortWait {
 public:
  // `selfAllowed`: a wait on a port whose own callback the thread is inside is allowed (the
  // stream input, whose lock the thread already holds from a frame callback); otherwise it is
  // refused, as the waits for the port's own threads are.
  explicit CrossPortWait(const CPlayer* target, bool selfAllowed = false);
  ~CrossPortWait();
  CrossPortWait(const CrossPortWait&) = delete;
  CrossPortWait& operator=(const CrossPortWait&) = delete;
  // False: refused, nothing registered.
  explicit operator bool() const { return allowed_; }

  // Waits registered right now (for tests).
  static size_t Registered();

 private:
  const CPlayer* target_;
  std::vector<const CPlayer*> from_;  // the edges this wait registered, to target_
  bool allowed_ = true;
};

}  // namespace kq
