// Opening and closing ports, and the stream header of an open port. Every open and close
// tests and fills or empties its entry under the port-table lock, so two threads never
// claim one port and never close one player twice.
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <vector>

#include "api/port_lifecycle.h"
#include "api/port_table.h"
#include "api/process.h"
#include "kqplay.h"
#include "platform/exit_order.h"
#include "player/player.h"
#include "player/port_threads.h"
#include "player/port_waits.h"

namespace {

using kq::CPlayer;

// Open ports, under the port-table lock. While there are any, the module keeps itself
// loaded: a host that unloads it then leaves them playing until the process exits.
uint32_t g_openPorts = 0;

// Every port as its own close would close it. A port whose callback is running on the
// calling thread (a host that exits from inside one) cannot be closed and is left as it
// is: its other threads are held where they wait, and the module's process-wide objects
// outlive the rest of the exit work.
void CloseEveryPort() {
  bool left = false;
  for (uint32_t port = 0; port < kq::kMaxPorts; ++port) {
    bool fileClose;
    {
      std::lock_guard l(kq::g_csPortTable);
      const CPlayer* player = kq::PortPlayer(port);
      if (!player) continue;
      fileClose = player->dwStreamOpenMode == 0;
    }
    if (!kq::ClosePort([port] { return port; }, fileClose)) left = true;
  }
  if (left) kq::plat::LeaveThreadsAtExit();
}

}  // namespace

namespace kq {

// Memory running out on the way fails the open and leaves the port free.
//
// The ports a host leaves open are closed when the process exits: their threads use the
// pools, the pulse and the platform layer's objects, which are destroyed right after, the
// libraries the module brought in, and the host's objects that its callbacks use. The
// first open registers that close, so it runs before the exit work of everything that
// existed by then (the module's objects and the host's); libraries brought in or first
// used later get it registered again behind them. A host that unloads the module with
// ports open leaves it loaded (see g_openPorts), so the close still comes at exit.
int32_t OpenPort(uint32_t nPort, const std::function<int(CPlayer*)>& open, std::optional<uint32_t> dwKey) {
  ResumeAfterFork();
  plat::SetExitHandler(&CloseEveryPort);
  plat::KeepExitHandlerLast();
  std::lock_guard l(g_csPortTable);
  if (!PortIsFree(nPort)) return 0;
  try {
    auto player = std::make_unique<CPlayer>();
    const int32_t r = open(player.get());
    if (r) {
      if (dwKey) PortTable[nPort].dwKey = *dwKey;
      PortTable[nPort].pPlayer = player.release();
      if (++g_openPorts == 1) plat::KeepModuleLoaded(true);
    }
    return r;
  } catch (const std::bad_alloc&) {
    return 0;
  }
}

// A close that waits for the player's threads never holds up the other ports' opens and
// closes.
//
// Calls that found the player before the entry was emptied may still be using it (a host
// that closes a port while another of its threads calls it): the player is closed and
// destroyed only once they have ended, and the entry is free for an open only then. A close
// from inside a call on the port (from one of its callbacks) would wait for itself: it is
// refused, as a close from inside one of the player's own callbacks is.
//
// From inside another port's callback the close is refused, as the port's other control
// calls are, when the port's threads wait for that port (CrossPortWait).
int32_t ClosePort(const std::function<uint32_t()>& findPort, bool fileClose) {
  CPlayer* player = nullptr;
  uint32_t nPort;
  std::optional<CrossPortWait> cross;
  {
    std::lock_guard l(g_csPortTable);
    nPort = findPort();
    player = PortPlayer(nPort);
    if (!player || !PlayerClosable(player, fileClose) || PortUse::HeldHere(nPort)) return 0;
    if (!cross.emplace(player)) return 0;
    PortTable[nPort].bClosing = true;
    PortTable[nPort].dwKey = 0;
    PortTable[nPort].pPlayer = nullptr;
  }
  // Seeks and steps in flight end at their next pulse.
  AnnounceStop(player);  // never taken back: the player goes
  WaitForPortCalls(nPort);
  fileClose ? ClosePlayerFile(player) : ClosePlayerStream(player);
  delete player;
  std::lock_guard l(g_csPortTable);
  PortTable[nPort].bClosing = false;
  if (--g_openPorts == 0) plat::KeepModuleLoaded(false);
  return 1;
}

void ForgetPortsAfterFork() {
  // A lock held by one of the parent's threads would never be given back here.
  new (&g_csPortTable) std::recursive_mutex;
  static std::vector<CPlayer*>* inherited = new std::vector<CPlayer*>;
  for (PortEntry& e : PortTable)
    if (CPlayer* p = e.pPlayer.load()) inherited->push_back(p);
  ForgetPortUsesAfterFork();
  g_openPorts = 0;
}

}  // namespace kq

KQ_API int32_t KQ_STDCALL KQ_PLAY_OpenFileW(uint32_t nPort, const wchar_t* pszPath) {
  return kq::OpenPort(nPort, [&](CPlayer* p) { return kq::OpenPlayerFile(p, pszPath); });
}

KQ_API int32_t KQ_STDCALL KQ_PLAY_OpenFileA(uint32_t nPort, const char* pszPath) {
  if (!pszPath) return 0;
  return kq::OpenPort(nPort, [&](CPlayer* p) { return kq::OpenPlayerFilePrefixed(p, pszPath, nullptr); });
}

KQ_API int32_t KQ_STDCALL KQ_PLAY_CloseFile(uint32_t nPort) {
  return kq::ClosePort([nPort] { return nPort; }, true);
}

KQ_API int32_t KQ_STDCALL KQ_PLAY_OpenStream(uint32_t nPort, const uint8_t* pHeader, uint32_t dwHeaderLen,
                                             uint32_t /*dwBufSize*/) {
  return kq::OpenPort(nPort, [&](CPlayer* p) { return kq::OpenPlayerStream(p, pHeader, dwHeaderLen); });
}

KQ_API int32_t KQ_STDCALL KQ_PLAY_OpenStreamEx(const uint8_t* pHeader, uint32_t dwHeaderLen, uint32_t dwBufSize) {
  std::lock_guard l(kq::g_csPortTable);
  const uint32_t port = kq::LowestFreePort();
  if (port == kq::kMaxPorts) return -1;
  return KQ_PLAY_OpenStream(port, pHeader, dwHeaderLen, dwBufSize) ? int32_t(port) : -1;
}

KQ_API int32_t KQ_STDCALL KQ_PLAY_CloseStream(uint32_t nPort) {
  return kq::ClosePort([nPort] { return nPort; }, false);
}

KQ_API int32_t KQ_STDCALL KQ_PLAY_GetFileHead(uint32_t nPort, uint8_t* pBuf, uint32_t* pSize) {
  return kq::OnPort(nPort, 0, [&](CPlayer* p) { return kq::PlayerGetFileHead(p, pBuf, pSize); });
}

KQ_API int32_t KQ_STDCALL KQ_PLAY_GetFileHeadLength(uint32_t nPort) {
  return kq::OnPort(nPort, 0, [](CPlayer*) { return 64; });
}
