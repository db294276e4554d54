// A stream port opened on the input, its bytes pushed through KQ_PLAY_DecodeOneFrame in
// pieces, each piece's outputs taken by calls whose records offer hostile room: no record,
// no buffer, none, too little, exactly what the last call asked for, more. Every buffer is
// exactly as large as its record says, so a write past it is caught, and every byte an
// output says it wrote is read; then the host stops and takes what the end brings. No crash,
// no hang, and the fields an output does not own keep the caller's values.
//   byte 0: bits 0-1 the picture format (YUY2, YV12, another one, YUY2), bits 2-7 the piece
//           size (1 + 97 x n bytes)
//   byte 1: the seed of the room offered
//   the rest: the stream, its header first
#include <algorithm>
#include <cstdint>
#include <memory>

#include "kqplay.h"
#include "platform/mm_timer.h"
#include "platform/process_settings.h"
#include "platform/wave/wave_out.h"
#include "player/companion.h"

namespace {

constexpr uint32_t kPort = 0;
constexpr uint32_t kFormats[4] = {KQ_DATATYPE_YUY2, KQ_DATATYPE_YV12, KQ_DATATYPE_RGB32, KQ_DATATYPE_YUY2};
constexpr uint32_t kSentinel = 0xA5A5A5A5;

volatile uint32_t g_sink;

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
    std::unique_ptr<uint8_t[]> memory(buffer && room ? new uint8_t[room] : nullptr);
    FrameOutput out{};
    out.wReserved = 0x5A5A;
    out.dwWidth = out.dwHeight = out.dwTimeStamp = out.dwSampleRate = out.dwBitsPerSample = kSentinel;
    for (uint32_t& w : out.dwReserved) w = kSentinel;
    out.dwSize = room;
    out.pBuffer = memory.get();
    uint32_t left = 0;
    const int r =
        KQ_PLAY_DecodeOneFrame(kPort, data, length, format_, record ? &out : nullptr, (Next() & 1) ? &left : nullptr);
    if (!record) return r;
    if (out.wReserved != 0x5A5A) __builtin_trap();
    for (uint32_t w : out.dwReserved)
      if (w != kSentinel) __builtin_trap();
    if (out.wDataType != 0) {
      if (out.dwSize > room || !out.pBuffer) __builtin_trap();
      const bool sound = out.wDataType == KQ_DATATYPE_PCM16;
      if ((sound ? out.dwWidth : out.dwSampleRate) != kSentinel) __builtin_trap();
      uint32_t sum = 0;
      for (uint32_t i = 0; i < out.dwSize; ++i) sum += out.pBuffer[i];
      g_sink = sum;
      asked_ = 0;
    } else if (out.dwSize != room) {
      asked_ = out.dwSize;  // an output waits for this much room
      largest_ = std::max(largest_, asked_);
    }
    return r;
  }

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
    kq::g_dwProcessorCount = 1;  // one decoder thread: no slice threads to start per input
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
  const uint32_t piece = 1 + 97u * (data[0] >> 2);
  for (uint32_t at = 0; at < len; at += piece) caller.Push(stream + at, std::min(piece, len - at));
  // The host stops: the last frame and the pictures held back for reordering come out.
  KQ_PLAY_Stop(kPort);
  caller.Push(nullptr, 0);
  KQ_PLAY_CloseStream(kPort);
  return 0;
}
