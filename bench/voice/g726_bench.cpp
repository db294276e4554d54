// G.726 at 32 kbit/s, encode and decode, this library against spandsp on the same second of
// speech (decoding: the same code bytes), the sides taking turns in one run, in samples per
// second; prints our speed over spandsp's.

extern "C" {
#include <spandsp.h>
}

#include <vector>

#include "bench/interleaved.h"
#include "voice/voice_signals.h"

namespace {

using kq::voice::test::Frame;
using kq::voice::test::SpeechLike;
using kq::voice::test::State;

constexpr int kFrameSamples = 160;
constexpr int kFrames = 50;  // one second of speech a unit
constexpr int kPayloadBytes = kFrameSamples / 2;

const std::vector<int16_t>& Speech() {
  static const auto pcm = SpeechLike(kFrameSamples * kFrames, 16384, 3);
  return pcm;
}

// The same second coded once, as our frames and as spandsp's bytes (they are equal).
const std::vector<Frame>& OurFrames() {
  static const auto frames = [] {
    std::vector<Frame> out(kFrames);
    State s;
    RU_DEVIZ_EncReset(s.get(), RU_DEVIZ_MODE_G726_32);
    for (int i = 0; i < kFrames; ++i)
      RU_DEVIZ_EncodeFrame(s.get(), &Speech()[i * kFrameSamples], out[i].words(), kFrameSamples);
    return out;
  }();
  return frames;
}

}  // namespace

int main() {
  State enc, dec;
  RU_DEVIZ_EncReset(enc.get(), RU_DEVIZ_MODE_G726_32);
  RU_DEVIZ_DecReset(dec.get(), RU_DEVIZ_MODE_G726_32);
  g726_state_t* theirEnc = g726_init(nullptr, 32000, G726_ENCODING_LINEAR, G726_PACKING_RIGHT);
  g726_state_t* theirDec = g726_init(nullptr, 32000, G726_ENCODING_LINEAR, G726_PACKING_RIGHT);
  std::vector<Frame> frames = OurFrames();  // a copy: the words are read through a non-const view
  Frame f;
  uint8_t out[kPayloadBytes];
  int16_t pcm[RU_DEVIZ_MAX_DECODE_SAMPLES];

  std::vector<kq::bench::Side> encode(2), decode(2);
  encode[0].name = "ours";
  encode[0].once = [&] {
    for (int i = 0; i < kFrames; ++i)
      RU_DEVIZ_EncodeFrame(enc.get(), &Speech()[i * kFrameSamples], f.words(), kFrameSamples);
  };
  encode[1].name = "spandsp";
  encode[1].once = [&] {
    for (int i = 0; i < kFrames; ++i) g726_encode(theirEnc, out, &Speech()[i * kFrameSamples], kFrameSamples);
  };
  decode[0].name = "ours";
  decode[0].once = [&] {
    for (auto& fr : frames) {
      uint16_t n = 0;
      RU_DEVIZ_DecodeFrame(dec.get(), fr.words(), pcm, &n);
    }
  };
  decode[1].name = "spandsp";
  decode[1].once = [&] {
    for (auto& fr : frames) g726_decode(theirDec, pcm, fr.payload(), kPayloadBytes);
  };
  for (auto* sides : {&encode, &decode})
    for (auto& side : *sides) side.items = kFrames * kFrameSamples;
  kq::bench::RunInterleaved("G.726 32 kbit/s encode", "samples", encode, {{0, 1}});
  kq::bench::RunInterleaved("G.726 32 kbit/s decode", "samples", decode, {{0, 1}});
  g726_free(theirEnc);
  g726_free(theirDec);
  return 0;
}
