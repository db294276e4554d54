// RU_DEVIZ_TransCode*: in-place conversion of voice frames between the library's formats.
#include <utility>

#include "kqvoice.h"
#include "voice/voice_frame.h"

namespace kq::voice {

namespace {

struct Conversion {
  int16_t decoder_mode;
  int16_t encoder_mode;
};

constexpr bool FindConversion(int mode, Conversion& c) {
  switch (mode) {
    case RU_DEVIZ_MODE_TRANS_ALAW:
      c = {RU_DEVIZ_MODE_ALAW_SWAPPED, RU_DEVIZ_MODE_ALAW};
      return true;
    case RU_DEVIZ_MODE_TRANS_ULAW:
      c = {RU_DEVIZ_MODE_ULAW_SWAPPED, RU_DEVIZ_MODE_ULAW};
      return true;
    case RU_DEVIZ_MODE_TRANS_IMA:
      c = {RU_DEVIZ_MODE_IMA_CODES, RU_DEVIZ_MODE_IMA};
      return true;
    case RU_DEVIZ_MODE_TRANS_ADPCM2:
      c = {RU_DEVIZ_MODE_ADPCM2, RU_DEVIZ_MODE_G726_16};
      return true;
    default:
      return false;
  }
}

// One caller block holds both coders: the encoder's record at its start, the decoder's at this
// offset.
inline uint8_t* DecoderState(void* state) { return static_cast<uint8_t*>(state) + RU_DEVIZ_TRANSCODE_DECODER_OFFSET; }

}  // namespace

}  // namespace kq::voice

using namespace kq::voice;

KQ_API uint32_t KQ_CDECL RU_DEVIZ_TransCodeReset(void* state, uint16_t mode) {
  if (state == nullptr) return RU_DEVIZ_E_TRANS_NULL_STATE;
  Conversion c{};
  // Looked up before either reset, so an unknown mode leaves both records as they were.
  if (!FindConversion(static_cast<int16_t>(mode), c)) return RU_DEVIZ_E_TRANS_MODE;
  RU_DEVIZ_DecReset(DecoderState(state), static_cast<uint16_t>(c.decoder_mode));
  RU_DEVIZ_EncReset(state, static_cast<uint16_t>(c.encoder_mode));
  return RU_DEVIZ_OK;
}

KQ_API uint32_t KQ_CDECL RU_DEVIZ_TransCodeFrame(void* state, uint16_t* frame) {
  if (state == nullptr) return RU_DEVIZ_E_TRANS_NULL_STATE;
  if (frame == nullptr) return RU_DEVIZ_E_NULL_INPUT;
  auto* bytes = reinterpret_cast<uint8_t*>(frame);
  // The word at the start is the encoder's mode, so the cases name output modes, not the TRANS
  // modes given to the reset.
  switch (LoadMode(state)) {
    case RU_DEVIZ_MODE_ALAW:
    case RU_DEVIZ_MODE_ULAW: {
      uint8_t* payload = bytes + kHeaderBytes;
      // Both sides hold the same G.711 codes in a different byte order, so swapping each pair is
      // the whole conversion; header and coder states stay untouched.
      for (unsigned j = 0; j < FrameWords(bytes); ++j) std::swap(payload[2 * j], payload[2 * j + 1]);
      return RU_DEVIZ_OK;
    }
    case RU_DEVIZ_MODE_IMA:
    case RU_DEVIZ_MODE_G726_16: {
      // Room for every count a decoder may report (a codes-only IMA frame of 122 words
      // gives 488): the encoder then refuses counts above 481 and the frame stays as it was.
      int16_t pcm[RU_DEVIZ_MAX_DECODE_SAMPLES];
      uint16_t count = 0;
      // A refused frame leaves count at 0, which the encoder refuses in turn, so the frame stays
      // unchanged and the call still returns RU_DEVIZ_OK.
      RU_DEVIZ_DecodeFrame(DecoderState(state), frame, pcm, &count);
      // The result can be longer than the input: 40 words of bare IMA codes give 160 samples,
      // written back as 42 words with the predictor header.
      RU_DEVIZ_EncodeFrame(state, pcm, frame, static_cast<int16_t>(count));
      return RU_DEVIZ_OK;
    }
    default:
      return RU_DEVIZ_E_TRANS_MODE;
  }
}
