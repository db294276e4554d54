// A stream port opened on the input and fed all of it: every frame fetched, sound decoded,
// video decoded one frame late, and every picture handed to callbacks that read each byte
// they are lent. No crash, no read past a buffer, no hang.
//   byte 0: bit 0 the decode callback's format (YUY2 or YV12), bit 1 sound decoding
//   the rest: the stream, its header first
#include <cstdint>
#include <memory>
#include <mutex>

extern "C" {
#include <libavutil/log.h>
}

#include "api/process.h"
#include "demux/demux.h"
#include "kqplay.h"
#include "platform/sync.h"
#include "platform/wave/wave_out.h"
#include "player/companion.h"
#include "player/decode_step.h"
#include "player/frame_pipeline.h"
#include "player/player.h"
#include "player/pulse.h"

namespace {

volatile uint32_t g_sink;

// Reads every byte (AddressSanitizer checks each read) without coverage: a comparison
// traced per byte of every picture would cost more than decoding it, and finds nothing.
__attribute__((noinline, no_sanitize("coverage"))) void Touch(const uint8_t* p, uint32_t n) {
  uint32_t sum = 0;
  for (uint32_t i = 0; p && i < n; ++i) sum += p[i];
  g_sink = sum;
}

void KQ_STDCALL OnParse(uint32_t, uint8_t* buf, uint32_t, uintptr_t, uint32_t len, FrameTime) { Touch(buf, len); }
void KQ_STDCALL OnParseEx(uint32_t, _tagFRAME* f, uintptr_t) {
  Touch(f->pBuffer, f->pBuffer ? f->dwHeaderLen + f->dwPayloadLen : 0);
}
void KQ_STDCALL OnDisplay(uint32_t, uint8_t* buf, uint32_t size, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) {
  Touch(buf, size);
}
void KQ_STDCALL OnDisplay2(uint32_t, uint32_t size, uint8_t* buf, uint32_t, uint32_t, uint32_t) { Touch(buf, size); }
void KQ_STDCALL OnDec(uint32_t, uint8_t* buf, uint32_t size, FrameInfo*, uintptr_t, FrameTime*) { Touch(buf, size); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > (1u << 22)) return 0;
  static const bool once = [] {
    kq::LoadCompanionFunctions(nullptr);
    // Cheap players, the production defaults aside: a decoder without slice threads (a
    // thread per processor costs more to start than these frames take to decode), sound
    // devices on the hand-completed sink (no sound card opened, no device thread), and
    // one pulse held for the whole run on a clock nobody advances, so no player starts
    // a timer thread of its own and none fires (the steps below are driven by hand, and
    // a timer's callbacks would be credited to whichever input runs).
    kq::g_dwProcessorCount = 1;
    av_log_set_level(AV_LOG_QUIET);  // a line for each damaged picture would fill the log
    static kq::plat::WaveTestSink sink;
    static kq::plat::TestClock clock;
    static std::unique_ptr<kq::PulseHolder> pulse = kq::AcquireSharedPulse();
    return true;
  }();
  (void)once;
  const uint8_t flags = data[0];
  const uint8_t* stream = data + 1;
  const uint32_t len = static_cast<uint32_t>(size - 1);

  kq::CPlayer player;
  if (!kq::OpenPlayerStream(&player, stream, len)) return 0;
  player.bNormalSpeed = 1;
  player.bDecodeAudio = (flags & 2) ? 1 : 0;
  player.bDecCbEnabled = 1;
  player.UpdateCallbacks([&](kq::PlayerCallbacks& cb) {
    cb.pfnParse = OnParse;
    cb.pfnParseEx = OnParseEx;
    cb.pfnDisplay = OnDisplay;
    cb.pfnDisplay2 = OnDisplay2;
    cb.pfnDec = OnDec;
    cb.dwDecCbFormat = (flags & 1) ? KQ_DATATYPE_YV12 : KQ_DATATYPE_YUY2;
  });
  {
    std::lock_guard l(player.csDemux);
    player.pDemux.reset(kq::Demux_create(player.dwStreamType));
    if (!player.pDemux) return 0;
    kq::Demux_push(player.pDemux.get(), stream, len);
    kq::Demux_end(player.pDemux.get());
  }
  // The decode thread's steps, every picture handed to the callbacks as it is queued.
  kq::DecodeQueuedFrames(&player, [&] {
    std::lock_guard p(player.csPictures);
    while (kq::DecodedPicture* pic = kq::PeekFrontPicture(&player)) {
      kq::DeliverPicture(&player, pic);
      kq::DropFrontPicture(&player);
    }
  });
  return 0;
}
