// Input: a control byte (codec, playing, output room), then frames, each a 2-byte length
// and that many bytes (cut at the end of the input).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "audio/audio_codec.h"
#include "platform/wave/wave_out.h"

namespace {

constexpr uint32_t kIds[] = {KQ_FRAME_AUDIO_ALAW, KQ_FRAME_AUDIO_G722, KQ_FRAME_AUDIO_G726, KQ_FRAME_AUDIO_PCM8};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static auto* sink = new kq::plat::WaveTestSink;  // no device thread, nothing heard; lives to the end
  const uint8_t ctl = data[0];
  kq::CAudioCodec* c = kq::AudioCodec_create(kIds[ctl & 3]);
  if (!c) return 0;
  if (ctl & 4) {
    c->SetManualFeederForTest(true);
    c->Play();
  }
  size_t at = 1;
  while (at + 2 <= size) {
    const uint32_t want = data[at] | data[at + 1] << 8;
    at += 2;
    const uint32_t n = static_cast<uint32_t>(std::min<size_t>(want, size - at));
    // Each frame gets its own heap copy, so a read past it is caught.
    std::unique_ptr<uint8_t[]> frame(new uint8_t[n ? n : 1]);
    std::copy(data + at, data + at + n, frame.get());
    at += n;
    uint32_t outLen = (ctl & 8) ? kq::kOutBufSize : (want * 7) % (kq::kOutBufSize + 1);
    std::unique_ptr<uint8_t[]> room(new uint8_t[outLen ? outLen : 1]);  // its own heap block too
    kq::AudioCodec_decode(c, frame.get(), n, (ctl & 16) ? nullptr : room.get(), &outLen);
    if (ctl & 4) {
      c->AudioFeederStep();
      sink->Complete(want % 8);
    }
  }
  kq::AudioCodec_destroy(c);
  return 0;
}
