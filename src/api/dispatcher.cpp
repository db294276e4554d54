// KQ_DecProc: every player operation by an operation code, for hosts that name their
// players by a caller key and the handle an open gave them instead of by port. It keeps
// no state of its own: the port table is its map from (key, handle) to port, and every
// operation forwards to the export that does the work, turning its result into the
// dispatcher's convention (0 success, 1 failure). Two operations have no export: 0x1201f
// sets the second display callback, which only the dispatcher offers, through the player's
// setter, and 0x16001 reads the time stamp of the picture on screen from the player.
#include <algorithm>
#include <cstdint>
#include <iterator>
#include <mutex>
#include <type_traits>

#include "api/port_lifecycle.h"
#include "api/port_table.h"
#include "kqplay.h"
#include "platform/process_settings.h"
#include "player/player.h"
#include "player/player_settings.h"

namespace {

using kq::CPlayer;
using Slot = uintptr_t;  // one word of a parameter block

// The largest key a port can be found by: the lookup stops there, so the opens refuse
// larger ones (such a port could never be reached again, not even to close it).
constexpr uintptr_t kMaxKey = 4095;
constexpr uint32_t kNoPort = kq::kMaxPorts;

// The port of (key, handle): the lowest whose entry holds the key and has the handle as
// its player. A free entry (key 0, no player) is never found, handle 0 finds nothing.
// Without a lock, as the plain exports read the table; the caller then holds the port.
uint32_t FindPort(uintptr_t key, const void* handle) {
  if (key > kMaxKey || !handle) return kNoPort;
  for (uint32_t port = 0; port < kq::kMaxPorts; ++port) {
    const kq::PortEntry& e = kq::PortTable[port];
    if (e.pPlayer.load() == handle && e.dwKey.load() == key) return port;
  }
  return kNoPort;
}

// ---- Result rules.

// ok: the export's non-zero is success.
int32_t Ok(int32_t result) { return result != 0 ? 0 : 1; }
// nz: the value goes to the caller first, then is judged.
template <class T>
int32_t Nz(void* out, T value) {
  *static_cast<T*>(out) = value;
  return value != 0 ? 0 : 1;
}
// gt0: as nz, success only above 0 as a signed number (0xFFFFFFFF is a failure).
int32_t Gt0(void* out, uint32_t value) {
  *static_cast<uint32_t*>(out) = value;
  return static_cast<int32_t>(value) > 0 ? 0 : 1;
}
// f>0: a NaN is not above 0.0 either.
template <class T>
int32_t Positive(void* out, T value) {
  *static_cast<T*>(out) = value;
  return value > T{0} ? 0 : 1;
}

// ---- Parameters. A 32-bit value sits in its slot (or in pParam) as a number: its low word.

template <class T>
T Arg(const void* block, size_t i) {
  const Slot s = static_cast<const Slot*>(block)[i];
  if constexpr (std::is_pointer_v<T>)
    return reinterpret_cast<T>(s);
  else
    return static_cast<T>(s);
}

uint32_t Value(const void* param) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(param)); }

template <class T>
T Pointer(void* param) {
  return reinterpret_cast<T>(param);
}

// ---- The operations on a found port.

// What pParam must be for an operation to run: kAny may be null (a value, a window, a
// callback that switches off), kNeeded is a block or an output pointer.
enum ParamUse { kAny, kNeeded };

struct Operation {
  uint32_t dwCommand;
  ParamUse param;
  int32_t (*run)(uint32_t nPort, void* pParam);
};

// Shared by the codes that are aliases of one another.
int32_t OneByOne(uint32_t n, void*) { return Ok(KQ_PLAY_OneByOne(n)); }
int32_t OneByOneBack(uint32_t n, void*) { return Ok(KQ_PLAY_OneByOneBack(n)); }
int32_t RefreshPlay(uint32_t n, void*) { return Ok(KQ_PLAY_RefreshPlay(n)); }
int32_t WriteZero(uint32_t, void* out) {
  *static_cast<uint32_t*>(out) = 0;
  return 1;
}
int32_t SetPlayTime(uint32_t n, void* v) { return Ok(KQ_PLAY_SetPlayTime(n, Value(v))); }
int32_t FileTotalFrames(uint32_t n, void* out) { return Nz(out, KQ_PLAY_GetFileTotalFrames(n)); }
int32_t PlayedFrames(uint32_t n, void* out) { return Gt0(out, KQ_PLAY_GetPlayedFrames(n)); }
int32_t KeyFramePos(uint32_t n, void* b) {
  return Ok(KQ_PLAY_GetKeyFramePos(n, Arg<uint32_t>(b, 0), Arg<uint32_t>(b, 1), Arg<KeyFrameIndexEntry*>(b, 2)));
}
int32_t OpenSound(uint32_t n, void*) { return Ok(KQ_PLAY_OpenSound(n)); }

// In code order (checked below), each code as the table of operations gives it.
constexpr Operation kOperations[] = {
    {0x12002, kAny, [](uint32_t n, void* v) { return Ok(KQ_PLAY_Play(n, Pointer<HWND>(v))); }},
    {0x12003, kAny, [](uint32_t n, void*) { return Ok(KQ_PLAY_Pause(n)); }},
    {0x12004, kAny, [](uint32_t n, void*) { return Ok(KQ_PLAY_Stop(n)); }},
    {0x12005, kAny, [](uint32_t n, void*) { return Ok(KQ_PLAY_Fast(n)); }},
    {0x12006, kAny, [](uint32_t n, void*) { return Ok(KQ_PLAY_Slow(n)); }},
    {0x12007, kAny, OneByOne},
    {0x12008, kAny, OneByOne},
    {0x12009, kAny, OneByOneBack},
    {0x1200a, kAny, OneByOneBack},
    {0x1200b, kAny, RefreshPlay},
    {0x1200c, kNeeded,
     [](uint32_t n, void* b) {
       return Ok(KQ_PLAY_InputData(n, Arg<const uint8_t*>(b, 0), Arg<uint32_t>(b, 1), Arg<uint32_t>(b, 2)));
     }},
    {0x1200d, kNeeded,
     [](uint32_t n, void* b) { return Ok(KQ_PLAY_InputData(n, Arg<const uint8_t*>(b, 0), Arg<uint32_t>(b, 1), 0)); }},
    {0x1200e, kNeeded,
     [](uint32_t n, void* b) { return Ok(KQ_PLAY_InputAudioData(n, Arg<const uint8_t*>(b, 0), Arg<uint32_t>(b, 1))); }},
    {0x1200f, kNeeded, WriteZero},
    {0x12010, kAny, [](uint32_t n, void*) { return Ok(KQ_PLAY_ResetSourceBuffer(n)); }},
    {0x12011, kNeeded,
     [](uint32_t n, void* b) {
       return Ok(KQ_PLAY_SetSourceBufferCB(n, Arg<uint32_t>(b, 0), Arg<SourceBufferCallBack>(b, 1),
                                           Arg<uintptr_t>(b, 2), Arg<uintptr_t>(b, 3)));
     }},
    {0x12012, kAny, RefreshPlay},
    {0x12013, kAny, [](uint32_t n, void* v) { return Ok(KQ_PLAY_SetMsgWnd(n, Pointer<HWND>(v))); }},
    {0x12014, kNeeded, WriteZero},
    {0x12016, kNeeded,
     [](uint32_t n, void* b) { return Ok(KQ_PLAY_SetPlaySpeed(n, Arg<uint32_t>(b, 0), Arg<uint32_t>(b, 1))); }},
    {0x12017, kAny, [](uint32_t n, void* v) { return Ok(KQ_PLAY_SnapShot(n, Pointer<const wchar_t*>(v))); }},
    {0x12018, kNeeded, [](uint32_t n, void* out) { return Positive(out, KQ_PLAY_GetDynamicBPS(n)); }},
    {0x12019, kNeeded, [](uint32_t n, void* out) { return Positive(out, KQ_PLAY_GetAverageBPS(n)); }},
    {0x1201d, kAny, [](uint32_t, void*) { return 0; }},
    {0x1201f, kAny,
     [](uint32_t n, void* v) {
       return kq::OnPort(n, 1, [&](CPlayer* p) {
         kq::PlayerSetDisplayCallBack2(p, Pointer<DisplayCallBack2>(v));
         return 0;
       });
     }},
    {0x12020, kAny, [](uint32_t n, void*) { return Ok(KQ_PLAY_PlayBack(n)); }},
    {0x12103, kAny, [](uint32_t n, void* v) { return Ok(KQ_PLAY_SetStreamOpenMode(n, Value(v))); }},
    {0x12104, kNeeded,
     [](uint32_t n, void* out) { return Nz(out, static_cast<uint32_t>(KQ_PLAY_GetStreamOpenMode(n))); }},
    {0x12106, kAny, [](uint32_t n, void* v) { return Ok(KQ_PLAY_SetDecodeMode(n, Value(v))); }},
    {0x12107, kNeeded, [](uint32_t n, void* out) { return Nz(out, KQ_PLAY_GetDecodeMode(n)); }},
    {0x13000, kNeeded, [](uint32_t n, void* out) { return Nz(out, KQ_PLAY_GetFileTime(n)); }},
    {0x13001, kNeeded, [](uint32_t n, void* out) { return Nz(out, KQ_PLAY_GetFileTimeMilliSec(n)); }},
    {0x13002, kNeeded, FileTotalFrames},
    {0x13003, kNeeded, FileTotalFrames},
    {0x13004, kNeeded, PlayedFrames},
    {0x13005, kNeeded, PlayedFrames},
    {0x13006, kNeeded, [](uint32_t n, void* out) { return Gt0(out, KQ_PLAY_GetCurrFrameNum(n)); }},
    {0x13007, kAny, SetPlayTime},
    {0x13008, kNeeded, [](uint32_t n, void* in) { return Ok(KQ_PLAY_SetPlayPos(n, *static_cast<const float*>(in))); }},
    {0x13009, kNeeded, [](uint32_t n, void* out) { return Positive(out, KQ_PLAY_GetPlayPos(n)); }},
    {0x1300a, kNeeded,
     [](uint32_t n, void* b) { return Ok(KQ_PLAY_SetFileEndMsg(n, Arg<HWND>(b, 0), Arg<uint32_t>(b, 1))); }},
    {0x1300b, kNeeded,
     [](uint32_t n, void* b) {
       uint32_t width = 0, height = 0;
       if (!KQ_PLAY_GetPictureSize(n, &width, &height)) return 1;
       static_cast<Slot*>(b)[0] = width;
       static_cast<Slot*>(b)[1] = height;
       return 0;
     }},
    {0x1300c, kAny, [](uint32_t n, void* v) { return Ok(KQ_PLAY_SetDisplayCallBack(n, Pointer<DisplayCallBack>(v))); }},
    {0x1300d, kNeeded,
     [](uint32_t n, void* b) { return Ok(KQ_PLAY_SetDecCallBack(n, Arg<DecCallBack>(b, 0), Arg<uint32_t>(b, 1))); }},
    {0x1300e, kNeeded,
     [](uint32_t n, void* b) {
       return Ok(KQ_PLAY_SetDecCallBackEx(n, Arg<DecCallBack>(b, 0), Arg<uintptr_t>(b, 2), Arg<uintptr_t>(b, 3),
                                          Arg<uint32_t>(b, 1)));
     }},
    {0x1300f, kAny, [](uint32_t, void*) { return 1; }},
    {0x13010, kNeeded,
     [](uint32_t n, void* b) {
       return Ok(KQ_PLAY_SetParseCallBack(n, Arg<ParseCallBack>(b, 0), Arg<uintptr_t>(b, 2), Arg<uintptr_t>(b, 3)));
     }},
    {0x13011, kAny, [](uint32_t n, void* v) { return Ok(KQ_PLAY_SetParseOnly(n, Value(v))); }},
    {0x13012, kNeeded,
     [](uint32_t n, void* b) { return Ok(KQ_PLAY_SetPlayOption(n, Arg<uint32_t>(b, 0), Arg<uint32_t>(b, 1))); }},
    {0x13013, kAny, [](uint32_t n, void* v) { return Ok(KQ_PLAY_SetPicQuality(n, Value(v))); }},
    {0x13014, kNeeded, [](uint32_t n, void* out) { return Ok(KQ_PLAY_GetPicQuality(n, static_cast<uint32_t*>(out))); }},
    {0x13015, kNeeded,
     [](uint32_t n, void* b) {
       KQ_PLAY_SetOverlayMode(n, Arg<uint32_t>(b, 0), Arg<uint32_t>(b, 1));
       return 1;
     }},
    {0x13018, kAny, SetPlayTime},
    {0x13019, kNeeded, [](uint32_t n, void* out) { return Nz(out, KQ_PLAY_GetPlayTime(n)); }},
    {0x1301a, kNeeded, [](uint32_t n, void* out) { return Nz(out, KQ_PLAY_GetCurrFrameRate(n)); }},
    {0x1301b, kNeeded,
     [](uint32_t n, void* out) { return Nz(out, static_cast<uint32_t>(KQ_PLAY_GetFileHeadLength(n))); }},
    {0x1301c, kNeeded, [](uint32_t n, void* out) { return Nz(out, KQ_PLAY_GetCurrentFrameNum(n)); }},
    {0x1301d, kAny, [](uint32_t n, void* v) { return Ok(KQ_PLAY_SetCurrentFrameNum(n, Value(v))); }},
    {0x1301e, kNeeded, KeyFramePos},
    {0x1301f, kNeeded, KeyFramePos},
    {0x13020, kNeeded,
     [](uint32_t n, void* b) {
       return Ok(
           KQ_PLAY_GetNextKeyFramePos(n, Arg<uint32_t>(b, 0), Arg<uint32_t>(b, 1), Arg<KeyFrameIndexEntry*>(b, 2)));
     }},
    {0x13021, kNeeded,
     [](uint32_t n, void* b) {
       return Ok(KQ_PLAY_SetDisplayRegion(n, Arg<uint32_t>(b, 0), Arg<const KQ_RECT*>(b, 1), Arg<HWND>(b, 2),
                                          Arg<uint32_t>(b, 3)));
     }},
    {0x13022, kNeeded,
     [](uint32_t n, void* b) {
       return Ok(KQ_PLAY_SetIndexInfoCallBack(n, Arg<IndexInfoCallBack>(b, 0), Arg<uintptr_t>(b, 1)));
     }},
    {0x13023, kNeeded,
     [](uint32_t n, void* b) {
       return Ok(KQ_PLAY_SetParseCallBackEx(n, Arg<ParseCallBackEx>(b, 0), Arg<uintptr_t>(b, 2)));
     }},
    {0x13024, kNeeded,
     [](uint32_t n, void* b) {
       return Ok(KQ_PLAY_SetVideoColor(n, Arg<uint32_t>(b, 0), Arg<uint32_t>(b, 1), Arg<uint32_t>(b, 2),
                                       Arg<uint32_t>(b, 3), Arg<uint32_t>(b, 4)));
     }},
    {0x13025, kNeeded,
     [](uint32_t n, void* b) {
       uint32_t v[4];
       if (!KQ_PLAY_GetVideoColor(n, &v[0], &v[1], &v[2], &v[3], Arg<uint32_t>(b, 4))) return 1;
       std::copy(std::begin(v), std::end(v), static_cast<Slot*>(b));
       return 0;
     }},
    {0x13026, kNeeded,
     [](uint32_t n, void* b) { return Ok(KQ_PLAY_RegisterDrawDCFun(n, Arg<DrawDCFun>(b, 0), Arg<uintptr_t>(b, 2))); }},
    {0x13027, kNeeded,
     [](uint32_t n, void* b) { return Ok(KQ_PLAY_GetIndexInfo(n, Arg<uint8_t*>(b, 0), Arg<uint32_t*>(b, 1))); }},
    {0x13029, kNeeded,
     [](uint32_t n, void* b) { return Ok(KQ_PLAY_GetFileHead(n, Arg<uint8_t*>(b, 0), Arg<uint32_t*>(b, 1))); }},
    {0x13030, kNeeded,
     [](uint32_t n, void* b) {
       return Ok(KQ_PLAY_DecodeOneFrame(n, Arg<const uint8_t*>(b, 0), Arg<uint32_t>(b, 1), Arg<uint32_t>(b, 2),
                                        Arg<FrameOutput*>(b, 3), Arg<uint32_t*>(b, 4)));
     }},
    {0x14000, kAny, OpenSound},
    {0x14001, kAny, OpenSound},
    {0x14002, kAny, [](uint32_t n, void*) { return Ok(KQ_PLAY_CloseSound(n)); }},
    {0x14003, kAny, [](uint32_t n, void* v) { return Ok(KQ_PLAY_SetVolume(n, Value(v))); }},
    {0x14004, kNeeded, [](uint32_t n, void* out) { return Nz(out, static_cast<uint16_t>(KQ_PLAY_GetVolume(n))); }},
    {0x15000, kNeeded,
     [](uint32_t n, void* b) {
       return Ok(KQ_PLAY_ConvertToBMPFile(n, Arg<const uint8_t*>(b, 0), Arg<uint32_t>(b, 1), Arg<uint32_t>(b, 2),
                                          Arg<uint32_t>(b, 3), Arg<uint32_t>(b, 4), Arg<const char*>(b, 5)));
     }},
    {0x15001, kNeeded,
     [](uint32_t n, void* b) {
       return Ok(KQ_PLAY_ConvertToBMPFileEx(n, Arg<const uint8_t*>(b, 0), Arg<uint32_t>(b, 1), Arg<uint32_t>(b, 2),
                                            Arg<uint32_t>(b, 3), Arg<uint32_t>(b, 4), Arg<uint8_t*>(b, 5),
                                            Arg<uint32_t*>(b, 6), Arg<uint32_t*>(b, 7)));
     }},
    {0x16001, kNeeded,
     [](uint32_t n, void* out) {
       return kq::OnPort(n, 1, [&](CPlayer* p) { return Nz(out, p->dwCurTimeStamp.load()); });
     }},
};

constexpr bool InCodeOrder() {
  for (size_t i = 1; i < std::size(kOperations); ++i)
    if (kOperations[i - 1].dwCommand >= kOperations[i].dwCommand) return false;
  return true;
}
static_assert(InCodeOrder(), "the operations are looked up by code");

const Operation* FindOperation(uint32_t dwCommand) {
  const Operation* op = std::lower_bound(std::begin(kOperations), std::end(kOperations), dwCommand,
                                         [](const Operation& o, uint32_t code) { return o.dwCommand < code; });
  return op != std::end(kOperations) && op->dwCommand == dwCommand ? op : nullptr;
}

// ---- Opening and closing, serialised under the port-table lock.

// Opens the lowest free port with open(player) and gives it the key: 0 when opened, 1 not.
// The handle is written unless no port was free: the new player, or null when refused.
template <class Open>
int32_t OpenByKey(void** pHandle, uintptr_t dwKey, Open&& open) {
  if (!pHandle || dwKey > kMaxKey) return 1;
  const auto key = static_cast<uint32_t>(dwKey);
  std::lock_guard l(kq::g_csPortTable);
  const uint32_t port = kq::LowestFreePort();
  if (port == kq::kMaxPorts) return 1;
  // The player has its key before any of its threads can call back.
  const int32_t opened = kq::OpenPort(
      port,
      [&](CPlayer* p) {
        p->dwKey = key;
        return open(p);
      },
      key);
  *pHandle = opened ? kq::PortPlayer(port) : nullptr;
  return opened ? 0 : 1;
}

int32_t CloseByKey(void* const* pHandle, uintptr_t dwKey, bool fileClose) {
  const void* handle = pHandle ? *pHandle : nullptr;
  return Ok(kq::ClosePort([&] { return FindPort(dwKey, handle); }, fileClose));
}

}  // namespace

KQ_API int32_t KQ_STDCALL KQ_DecProc(void** pHandle, uint32_t dwCommand, uintptr_t dwKey, void* pParam) {
  switch (dwCommand) {
    case 0x11000:
      KQ_PLAY_InitDDraw(reinterpret_cast<HMODULE>(dwKey));
      return 0;
    case 0x11001:
      return 0;
    case 0x11002:
      kq::g_nCpuLoadThreshold = static_cast<int32_t>(static_cast<uint32_t>(dwKey));
      return 0;
    case 0x1201a:
      KQ_PLAY_EnableIndexThread(static_cast<uint32_t>(dwKey));
      return 0;
    case 0x1201e:
      return OpenByKey(pHandle, dwKey,
                       [&](CPlayer* p) { return kq::OpenPlayerFile(p, static_cast<const wchar_t*>(pParam)); });
    case 0x12021:
      if (!pParam) return 1;
      return OpenByKey(pHandle, dwKey, [&](CPlayer* p) {
        return kq::OpenPlayerFilePrefixed(p, Arg<const char*>(pParam, 0), Arg<const HeaderPrefix*>(pParam, 1));
      });
    case 0x12100:
      if (!pParam) return 1;
      return OpenByKey(pHandle, dwKey, [&](CPlayer* p) {
        return kq::OpenPlayerStream(p, Arg<const uint8_t*>(pParam, 0), Arg<uint32_t>(pParam, 1));
      });
    case 0x12108:
      if (!pParam) return 1;
      return OpenByKey(pHandle, dwKey, [&](CPlayer* p) {
        return kq::OpenPlayerStreamPrefixed(p, Arg<const uint8_t*>(pParam, 0), Arg<uint32_t>(pParam, 1),
                                            Arg<const HeaderPrefix*>(pParam, 3));
      });
    case 0x12001:
      return CloseByKey(pHandle, dwKey, true);
    case 0x12102:
      return CloseByKey(pHandle, dwKey, false);
    default:
      break;
  }
  const Operation* op = FindOperation(dwCommand);
  if (!op || (op->param == kNeeded && !pParam)) return 1;
  const void* handle = pHandle ? *pHandle : nullptr;
  const uint32_t port = FindPort(dwKey, handle);
  if (port == kNoPort) return 1;
  // Held for the operation, so a close meanwhile waits for it; the port may have been
  // closed between the search and the hold.
  const kq::PortUse use(port);
  if (use.get() != handle || kq::PortTable[port].dwKey.load() != dwKey) return 1;
  return op->run(port, pParam);
}
