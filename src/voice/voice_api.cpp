// The exported RU_DEVIZ_* frame functions: argument checks in the documented order, then
// the coder of the state's mode.
#include <algorithm>
#include <cstring>

#include "kqvoice.h"
#include "voice/adpcm2.h"
#include "voice/g711.h"
#include "voice/g726.h"
#include "voice/ima_adpcm.h"
#include "voice/voice_frame.h"

namespace kq::voice {

namespace {

constexpr char kVersion[] = "RU_DEVIZ_VERSION=De3511_VOICELIB_V1.0.0.0";
// The size counts the terminating zero; RU_DEVIZ_GetVersion copies all of it, so the caller's
// buffer needs 42 bytes.
static_assert(sizeof kVersion == 42);

// The IMA state after the mode word.
struct ImaRecord {
  int16_t wMode;
  int16_t predicted;
  uint8_t index;
};

// The record lies in caller memory, so the index is capped before it can select a step.
ImaState LoadIma(const void* state) {
  const auto r = LoadRecord<ImaRecord>(state);
  return {r.predicted, static_cast<uint8_t>(std::min<int>(r.index, kImaMaxIndex))};
}

void StoreIma(void* state, const ImaState& s) {
  // Loaded first so that the mode word survives the write of the whole record.
  auto r = LoadRecord<ImaRecord>(state);
  r.predicted = s.predicted;
  r.index = s.index;
  StoreRecord(state, r);
}

// Both directions share one reset: an unknown mode is stored all the same, so that the
// frame calls refuse it later, and `refusal` is returned.
uint32_t ResetCoder(void* state, int16_t mode, uint32_t refusal) {
  if (state == nullptr) return RU_DEVIZ_E_NULL_STATE;
  // Written first, so StoreIma reads the new mode back and keeps it in the record.
  StoreMode(state, mode);
  const ModeInfo info = DescribeMode(mode);
  switch (info.family) {
    case Family::kIma:
      StoreIma(state, ImaState{});
      break;
    case Family::kG726: {
      auto r = LoadRecord<G726Record>(state);
      G726Reset(r, info.bits);
      StoreRecord(state, r);
      break;
    }
    case Family::kAdpcm2: {
      auto r = LoadRecord<Adpcm2Record>(state);
      Adpcm2Reset(r);
      StoreRecord(state, r);
      break;
    }
    case Family::kG711:
      break;
    case Family::kNone:
      return refusal;
  }
  return RU_DEVIZ_OK;
}

// Payload words an encoder writes for n samples, and the work it does into `payload`.
size_t EncodeG711(const ModeInfo& info, const int16_t* pcm, int n, uint8_t* payload) {
  // An odd last sample is dropped: 161 samples give 80 words, which hold 160 codes.
  const size_t words = static_cast<size_t>(n) / 2;
  const unsigned swap = info.alternate ? 1 : 0;
  // With swap 1, k ^ 1 trades places within each pair: codes 0 and 1 go to bytes 1 and 0. The
  // bound is even, so no partner falls outside the payload.
  for (size_t k = 0; k < 2 * words; ++k) payload[k ^ swap] = info.ulaw ? UlawEncode(pcm[k]) : AlawEncode(pcm[k]);
  return words;
}

// Packs 4-bit codes two per byte: the earlier one high, or low (low_first).
void PutNibble(uint8_t* codes, size_t k, unsigned code, bool low_first) {
  const bool high = ((k & 1) == 0) != low_first;
  uint8_t& b = codes[k / 2];
  // Only one half of the byte changes, so the other code in it survives; code must be 0 to 15, as
  // the low half takes it unmasked.
  b = high ? static_cast<uint8_t>((b & 0x0F) | (code << 4)) : static_cast<uint8_t>((b & 0xF0) | code);
}

// Must choose the halves exactly as PutNibble does.
unsigned GetNibble(const uint8_t* codes, size_t k, bool low_first) {
  const bool high = ((k & 1) == 0) != low_first;
  return high ? codes[k / 2] >> 4 : codes[k / 2] & 0x0F;
}

size_t EncodeIma(void* state, int mode, const int16_t* pcm, int n, uint8_t* payload) {
  ImaState s = LoadIma(state);
  size_t words = 0;
  uint8_t* codes = payload;
  int first = 0;
  bool low_first = false;
  if (mode == RU_DEVIZ_MODE_IMA) {
    // The header takes the state from before the first code, which is where the decoder has to
    // start.
    WriteLe16(payload, static_cast<uint16_t>(s.predicted));
    WriteLe16(payload + 2, s.index);
    codes = payload + 4;
    words = static_cast<size_t>(n) / 4 + 2;
  } else if (mode == RU_DEVIZ_MODE_IMA_FIRST) {
    // The first sample travels whole as the predictor, so only n - 1 codes follow: 161 samples
    // give 40 words of codes and 2 of header. The step index carries over from the last frame.
    s.predicted = pcm[0];
    WriteLe16(payload, static_cast<uint16_t>(s.predicted));
    WriteLe16(payload + 2, s.index);
    codes = payload + 4;
    first = 1;
    low_first = true;
    words = static_cast<size_t>(n - 1) / 4 + 2;
  } else {
    words = static_cast<size_t>(n) / 4;
  }
  for (int k = first; k < n; ++k) PutNibble(codes, static_cast<size_t>(k - first), ImaEncode(s, pcm[k]), low_first);
  StoreIma(state, s);
  return words;
}

unsigned DecodeIma(void* state, int mode, const uint8_t* payload, unsigned words, int16_t* pcm) {
  ImaState s = LoadIma(state);
  const uint8_t* codes = payload;
  unsigned count = 4 * words;
  unsigned out = 0;
  bool low_first = false;
  if (mode != RU_DEVIZ_MODE_IMA_CODES) {
    // The frame carries the predictor: a lost frame costs only itself. An index past
    // the step table is taken as its last entry.
    s.predicted = static_cast<int16_t>(ReadLe16(payload));
    s.index = static_cast<uint8_t>(std::min<int>(payload[2], kImaMaxIndex));
    codes = payload + 4;
    // Needs words of at least 2, or the unsigned subtraction wraps; DecodedCount has refused
    // shorter frames by then.
    count = 4 * (words - 2);
    if (mode == RU_DEVIZ_MODE_IMA_FIRST) {
      pcm[out++] = s.predicted;
      low_first = true;
    }
  }
  for (unsigned k = 0; k < count; ++k) pcm[out++] = ImaDecode(s, GetNibble(codes, k, low_first));
  // Codes-only frames start from this stored state, so they must be decoded in order with none
  // left out.
  StoreIma(state, s);
  return out;
}

// Samples a frame of `words` payload words decodes to in a mode, or -1 when the mode's
// count rule refuses it.
int DecodedCount(const ModeInfo& info, int mode, unsigned words) {
  int count = -1;
  bool multiple_of_80 = true;
  switch (info.family) {
    case Family::kG711:
      count = static_cast<int>(2 * words);
      break;
    case Family::kG726:
    case Family::kAdpcm2:
      // Rounds down, and the multiple-of-80 rule below then rejects odd lengths: 30 words of 3-bit
      // codes give 160 samples, 31 give 165 and are refused.
      count = static_cast<int>(16 * words / info.bits);
      break;
    case Family::kIma:
      multiple_of_80 = false;
      // Caps all three IMA modes at 122 words (488 - 7 = 481; 123 words give 485). The cast to int
      // matters: one word gives -3, where unsigned arithmetic would wrap and refuse a codes-only
      // frame.
      if (4 * static_cast<int>(words) - 7 > RU_DEVIZ_MAX_ENCODE_SAMPLES) return -1;
      if (mode == RU_DEVIZ_MODE_IMA_CODES) return static_cast<int>(4 * words);
      // A single word would carry no step index.
      if (words < 2) return -1;
      return static_cast<int>(4 * (words - 2)) + (mode == RU_DEVIZ_MODE_IMA_FIRST ? 1 : 0);
    case Family::kNone:
      return -1;
  }
  if (count > RU_DEVIZ_MAX_ENCODE_SAMPLES || (multiple_of_80 && count % 80 != 0)) return -1;
  return count;
}

}  // namespace

}  // namespace kq::voice

using namespace kq::voice;

KQ_API uint32_t KQ_CDECL RU_DEVIZ_GetVersion(char* buffer) {
  if (buffer == nullptr) return 0xFFFFFFFFu;
  std::memcpy(buffer, kVersion, sizeof kVersion);
  return RU_DEVIZ_OK;
}

KQ_API uint32_t KQ_CDECL RU_DEVIZ_EncReset(void* state, uint16_t mode) {
  return ResetCoder(state, static_cast<int16_t>(mode), RU_DEVIZ_E_ENC_MODE);
}

KQ_API uint32_t KQ_CDECL RU_DEVIZ_DecReset(void* state, uint16_t mode) {
  return ResetCoder(state, static_cast<int16_t>(mode), RU_DEVIZ_E_DEC_MODE);
}

// The frame is written only after all checks and all coding, so a refused call leaves it as it
// was, and the samples are fully read before the output begins.
KQ_API uint32_t KQ_CDECL RU_DEVIZ_EncodeFrame(void* state, const int16_t* pcm, uint16_t* frame, int16_t samples) {
  if (state == nullptr) return RU_DEVIZ_E_NULL_STATE;
  if (pcm == nullptr) return RU_DEVIZ_E_NULL_INPUT;
  if (frame == nullptr) return RU_DEVIZ_E_NULL_OUTPUT;
  if (samples < 1 || samples > RU_DEVIZ_MAX_ENCODE_SAMPLES) return RU_DEVIZ_E_ENC_SAMPLES;
  const int mode = LoadMode(state);
  const ModeInfo info = DescribeMode(mode);
  // Coded into scratch first: the coders may fill a partial word that is not sent.
  uint8_t payload[kMaxPayloadBytes + 4] = {};
  size_t words = 0;
  switch (info.family) {
    case Family::kG711:
      words = EncodeG711(info, pcm, samples, payload);
      break;
    case Family::kIma:
      words = EncodeIma(state, mode, pcm, samples, payload);
      break;
    case Family::kG726: {
      auto r = LoadRecord<G726Record>(state);
      words = G726EncodeFrame(r, info.bits, pcm, samples, payload, info.alternate);
      // The coder worked on a copy; without this store the next frame would start from the old
      // state.
      StoreRecord(state, r);
      break;
    }
    case Family::kAdpcm2: {
      auto r = LoadRecord<Adpcm2Record>(state);
      words = Adpcm2EncodeFrame(r, pcm, samples, payload);
      StoreRecord(state, r);
      break;
    }
    case Family::kNone:
      return RU_DEVIZ_E_ENC_MODE;
  }
  auto* out = reinterpret_cast<uint8_t*>(frame);
  // One byte holds the word count; the sample limit keeps G.711, at two samples a word, to 240.
  WriteHeader(out, words);
  std::memcpy(out + kHeaderBytes, payload, 2 * words);
  return RU_DEVIZ_OK;
}

// Refusals come before any sample, payload byte or coder state is touched; once the pointers have
// passed, they leave the count at 0. pcm needs room for the whole announced count, up to 488
// samples for codes-only IMA.
KQ_API uint32_t KQ_CDECL RU_DEVIZ_DecodeFrame(void* state, const uint16_t* frame, int16_t* pcm, uint16_t* samples) {
  if (state == nullptr) return RU_DEVIZ_E_NULL_STATE;
  if (frame == nullptr) return RU_DEVIZ_E_NULL_INPUT;
  if (pcm == nullptr || samples == nullptr) return RU_DEVIZ_E_NULL_OUTPUT;
  *samples = 0;
  // The MSB-packed G.726 modes rewrite the caller's payload in place, as documented.
  auto* in = reinterpret_cast<uint8_t*>(const_cast<uint16_t*>(frame));
  if (FrameType(in) != 1) return RU_DEVIZ_E_DEC_TYPE;
  const unsigned words = FrameWords(in);
  if (words == 0) return RU_DEVIZ_E_DEC_LENGTH;
  const int mode = LoadMode(state);
  const ModeInfo info = DescribeMode(mode);
  if (info.family == Family::kNone) return RU_DEVIZ_E_DEC_MODE;
  // The counts DecodeIma and G726DecodeFrame return are ignored below, as this follows the same
  // formulas.
  const int count = DecodedCount(info, mode, words);
  if (count < 0) return RU_DEVIZ_E_DEC_LENGTH;
  *samples = static_cast<uint16_t>(count);
  uint8_t* payload = in + kHeaderBytes;
  switch (info.family) {
    case Family::kG711: {
      const auto& table = info.ulaw ? kUlawToLinear : kAlawToLinear;
      const unsigned swap = info.alternate ? 1 : 0;
      // Reads with the same k ^ swap as EncodeG711, which undoes the exchange.
      for (unsigned k = 0; k < 2 * words; ++k) pcm[k] = table[payload[k ^ swap]];
      break;
    }
    case Family::kIma:
      DecodeIma(state, mode, payload, words, pcm);
      break;
    case Family::kG726: {
      auto r = LoadRecord<G726Record>(state);
      G726DecodeFrame(r, info.bits, payload, words, pcm, info.alternate);
      StoreRecord(state, r);
      break;
    }
    case Family::kAdpcm2: {
      auto r = LoadRecord<Adpcm2Record>(state);
      Adpcm2DecodeFrame(r, payload, words, pcm);
      StoreRecord(state, r);
      break;
    }
    case Family::kNone:
      break;
  }
  return RU_DEVIZ_OK;
}
