// A stream port opened on the input, its bytes pushed through KQ_PLAY_DecodeOneFrame in
// pieces, each piece's outputs taken by calls whose records offer hostile room: no record,
// no buffer, none, too little, exactly what the last call asked for, more. Every buffer is
// exactly as large as its record says, so a write past it is caught, and the bytes an
// output says it wrote lie in it; then the host stops and takes what the end brings. No
// crash, no hang, and the fields an output does not own keep the caller's values.
//   byte 0: bits 0-1 the picture format (YUY2, YV12, another one, YUY2), bits 2-7 the piece
//           size (1 + 97 x n bytes; one-byte pieces for the first 256 bytes, then 97)
//   byte 1: the seed of the room offered
//   the rest: the stream, its header first
#include <sanitizer/asan_interface.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <memory>

extern "C" {
#include <libavutil/log.h>
}

#include "kqplay.h"
#include "platform/mm_timer.h"
#include "platform/process_settings.h"
#include "platform/wave/wave_out.h"
#include "player/companion.h"

namespace {

constexpr uint32_t kPort = 0;
constexpr uint32_t kFormats[4] = {KQ_DATATYPE_YUY2, KQ_DATATYPE_YV12, KQ_DATATYPE_RGB32, KQ_DATATYPE_YUY2};
constexpr uint32_t kSentinel = 0xA5A5A5A5;
constexpr uint32_t kBytewise = 256;  // bytes pushed one at a time in one-byte pieces

// The room a call offers: the first `room` bytes of a block that only grows, every byte
// after them poisoned, so that AddressSanitizer catches a write or read past the room as it
// would past a block of exactly that size (and one before it in the block's own redzone),
// without a fresh block, its page faults and its quarantine for each of the thousands of
// calls an input makes. Only the bytes between the last room and this one change state, and
// rooms of each power of two have a block of their own: the sizes a run offers come near
// the same few (what an output asked for, the largest yet), so that is little.
class Room {
 public:
  uint8_t* Offer(uint32_t room) {
    Block& b = blocks_[std::bit_width(room)];
    if (room > b.capacity) {
      b.capacity = std::max<uint64_t>(room, 2 * b.capacity);
      b.memory.reset(new uint8_t[b.capacity]);
      ASAN_POISON_MEMORY_REGION(b.memory.get(), b.capacity);
      b.open = 0;
    }
    if (room > b.open)
      ASAN_UNPOISON_MEMORY_REGION(b.memory.get() + b.open, room - b.open);
    else if (room < b.open)
      ASAN_POISON_MEMORY_REGION(b.memory.get() + room, b.open - room);
    b.open = room;
    return b.memory.get();
  }

 private:
  struct Block {
    std::unique_ptr<uint8_t[]> memory;
    uint64_t capacity = 0;
    uint32_t open = 0;  // bytes not poisoned, from the start
  };
  Block blocks_[33];
};

// Calls on one piece of the stream, then without data until the result is 0.
class Caller {
 public:
  Caller(uint32_t format, uint32_t seed) : format_(format), seed_(seed | 1) {}

  void Push(const uint8_t* data, uint32_t length) {
    // Enough calls for every frame a piece can bring, with room to spare for refusals.
    for (int calls = 0; calls < 400; ++calls) {
      if (Call(data, length) == 0) return;
      data = nullptr;
      length = 0;
    }
  }

 private:
  uint32_t Next() {  // xorshift: the same sizes for the same input
    seed_ ^= seed_ << 13;
    seed_ ^= seed_ >> 17;
    seed_ ^= seed_ << 5;
    return seed_;
  }

  int Call(const uint8_t* data, uint32_t length) {
    const uint32_t kind = Next() % 8;
    // An output that waits gets the room it asked for every other call at least.
    uint32_t room = asked_ && (kind & 1) ? asked_ : 0;
    bool record = true, buffer = true;
    if (!room) switch (kind) {
        case 0:
          record = false;
          break;
        case 1:
          buffer = false;
          room = Next();
          break;
        case 2:
          room = 0;
          break;
        case 3:
          room = Next() % 4096;
          break;
        case 4:
          room = asked_ ? asked_ - 1 : Next() % 65536;
          break;
        case 5:
          room = asked_ + Next() % 64;
          break;
        default:
          room = largest_ + Next() % 256;  // room for any output seen so far
          break;
      }
    uint8_t* memory = buffer && room ? room_.Offer(room) : nullptr;
    FrameOutput out{};
    out.wReserved = 0x5A5A;
    out.dwWidth = out.dwHeight = out.dwTimeStamp = out.dwSampleRate = out.dwBitsPerSample = kSentinel;
    for (uint32_t& w : out.dwReserved) w = kSentinel;
    out.dwSize = room;
    out.pBuffer = memory;
    uint32_t left = 0;
    const int r =
        KQ_PLAY_DecodeOneFrame(kPort, data, length, format_, record ? &out : nullptr, (Next() & 1) ? &left : nullptr);
    if (!record) return r;
    if (out.wReserved != 0x5A5A) __builtin_trap();
    for (uint32_t w : out.dwReserved)
      if (w != kSentinel) __builtin_trap();
    if (out.wDataType != 0) {
      // The bytes it says it wrote lie in the caller's own buffer, inside the room offered.
      if (out.dwSize > room || out.pBuffer != memory) __builtin_trap();
      const bool sound = out.wDataType == KQ_DATATYPE_PCM16;
      if ((sound ? out.dwWidth : out.dwSampleRate) != kSentinel) __builtin_trap();
      asked_ = 0;
    } else if (out.dwSize != room) {
      asked_ = out.dwSize;  // an output waits for this much room
      largest_ = std::max(largest_, asked_);
    }
    return r;
  }

  static inline Room room_;  // one for the whole run
  uint32_t format_;
  uint32_t seed_;
  uint32_t asked_ = 0;
  uint32_t largest_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3 || size > (1u << 22)) return 0;
  static const bool once = [] {
    kq::LoadCompanionFunctions(nullptr);
    kq::g_dwProcessorCount = 1;      // one decoder thread: no slice threads to start per input
    av_log_set_level(AV_LOG_QUIET);  // a line for each damaged picture would fill the log
    // A timer too coarse for the pulse: the ports are built without one, so no timer runs.
    kq::plat::SetTimerCapsForTest(kq::plat::TimeCaps{10, 1000});
    static auto* sink = new kq::plat::WaveTestSink;  // no sound device, nothing heard; lives to the end
    (void)sink;
    return true;
  }();
  (void)once;
  const uint8_t* stream = data + 2;
  const uint32_t len = static_cast<uint32_t>(size - 2);
  if (!KQ_PLAY_OpenStream(kPort, stream, len, 0)) return 0;
  Caller caller(kFormats[data[0] & 3], data[1] * 2654435761u);
  // Pieces of one byte split every header of the first 256 bytes at each of its bytes: the
  // stream's header, the first frame's and those of any small frames behind it (a frame's
  // payload split so only waits, as it does at any byte). A whole stream so would cost a
  // call a byte (thousands an input) for the same code, so the rest goes on in pieces of 97.
  const uint32_t piece = 1 + 97u * (data[0] >> 2);
  for (uint32_t at = 0; at < len;) {
    const uint32_t n = std::min(piece == 1 && at >= kBytewise ? 97u : piece, len - at);
    caller.Push(stream + at, n);
    at += n;
  }
  // The host stops: the last frame and the pictures held back for reordering come out.
  KQ_PLAY_Stop(kPort);
  caller.Push(nullptr, 0);
  KQ_PLAY_CloseStream(kPort);
  return 0;
}
