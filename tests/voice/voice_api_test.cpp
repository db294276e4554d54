// The exported frame interface: check orders, result codes, frame sizes and payload layouts.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "voice/voice_signals.h"

namespace kq::voice::test {
namespace {

// The codes both resets accept. Adding one here also puts it through the alignment and round-trip
// tests, the latter at 10 dB unless it is exempted there.
constexpr uint16_t kCoderModes[] = {1, 2, 65, 66, 3, 35, 67, 4, 5, 6, 7, 36, 37, 38, 39, 68};

TEST(VoiceVersion, CopiesTextWithItsZero) {
  char buf[64];
  // State and Frame start zeroed, but this buffer does not. The fill makes a copy that runs past
  // the terminator visible: 41 characters and the zero occupy indexes 0 to 41.
  std::memset(buf, 'x', sizeof buf);
  EXPECT_EQ(RU_DEVIZ_GetVersion(buf), 0u);
  EXPECT_STREQ(buf, "RU_DEVIZ_VERSION=De3511_VOICELIB_V1.0.0.0");
  EXPECT_EQ(buf[42], 'x');  // 42 bytes with the zero, nothing more
  EXPECT_EQ(RU_DEVIZ_GetVersion(nullptr), 0xFFFFFFFFu);
}

TEST(VoiceReset, RefusesButStoresUnknownModes) {
  for (uint16_t mode : {0, 8, 69, 97, 100, 0xFFFF}) {
    State s;
    EXPECT_EQ(RU_DEVIZ_EncReset(s.get(), mode), RU_DEVIZ_E_ENC_MODE) << mode;
    // A refused reset still leaves its mode in the first two bytes of the state. That is how the
    // encode call below can report a bad mode even though the caller ignored the result of the
    // reset.
    EXPECT_EQ(std::memcmp(s.bytes, &mode, 2), 0);
    const int16_t pcm[160] = {};
    Frame f;
    EXPECT_EQ(RU_DEVIZ_EncodeFrame(s.get(), pcm, f.words(), 160), RU_DEVIZ_E_ENC_MODE);
    EXPECT_EQ(RU_DEVIZ_DecReset(s.get(), mode), RU_DEVIZ_E_DEC_MODE) << mode;
  }
  for (uint16_t mode : kCoderModes) {
    State s;
    EXPECT_EQ(RU_DEVIZ_EncReset(s.get(), mode), 0u) << mode;
    EXPECT_EQ(RU_DEVIZ_DecReset(s.get(), mode), 0u) << mode;
  }
  EXPECT_EQ(RU_DEVIZ_EncReset(nullptr, 1), RU_DEVIZ_E_NULL_STATE);
  EXPECT_EQ(RU_DEVIZ_DecReset(nullptr, 1), RU_DEVIZ_E_NULL_STATE);
}

// Most rows carry several faults at once, and the expected code names the one tested first: state,
// input, output, sample count, then mode. Row four has both a refused mode and n = 0, and the
// count wins.
TEST(VoiceEncode, ChecksInOrder) {
  State good, bad;
  RU_DEVIZ_EncReset(good.get(), 1);
  RU_DEVIZ_EncReset(bad.get(), 8);
  // One sample more than the largest accepted count, so the row with 482 still describes memory
  // that exists.
  const int16_t pcm[482] = {};
  Frame f;
  struct Case {
    void* state;
    const int16_t* pcm;
    uint16_t* frame;
    int16_t n;
    uint32_t expected;
  } cases[] = {
      {nullptr, nullptr, nullptr, 0, RU_DEVIZ_E_NULL_STATE},
      {bad.get(), nullptr, nullptr, 0, RU_DEVIZ_E_NULL_INPUT},
      {bad.get(), pcm, nullptr, 0, RU_DEVIZ_E_NULL_OUTPUT},
      {bad.get(), pcm, f.words(), 0, RU_DEVIZ_E_ENC_SAMPLES},
      {good.get(), pcm, f.words(), 482, RU_DEVIZ_E_ENC_SAMPLES},
      {good.get(), pcm, f.words(), -1, RU_DEVIZ_E_ENC_SAMPLES},
      {bad.get(), pcm, f.words(), 160, RU_DEVIZ_E_ENC_MODE},
      {good.get(), pcm, f.words(), 481, 0},
  };
  for (const auto& c : cases) {
    // Refilled for each row because a successful call writes 0x00 to byte 0. A remaining 0xAB
    // therefore shows that the failing call stopped before its header.
    std::memset(f.bytes, 0xAB, sizeof f.bytes);
    EXPECT_EQ(RU_DEVIZ_EncodeFrame(c.state, c.pcm, c.frame, c.n), c.expected) << c.n;
    if (c.expected != 0) {
      EXPECT_EQ(f.bytes[0], 0xAB) << "a failing call wrote its output";
    }
  }
}

// Payload words for n samples, and exactly 4 + 2 L bytes written.
TEST(VoiceEncode, FrameLengths) {
  // Words are samples times bits per sample over 16, rounded down. Mode 7 takes 5 bits, so 481
  // samples give 2405 / 16 = 150. Mode 3 packs four samples to a word after a two-word header: 320
  // / 4 + 2 = 82. Mode 35 also carries one sample in that header, so 321 samples fill the same 82
  // words. Mode 67 has no header, and 3 samples leave it with an empty but successful frame.
  struct Case {
    uint16_t mode;
    int16_t n;
    unsigned words;
  } cases[] = {{1, 160, 80},  {65, 160, 80}, {1, 81, 40},   {2, 481, 240}, {3, 320, 82}, {3, 481, 122}, {35, 321, 82},
               {35, 1, 2},    {67, 320, 80}, {67, 3, 0},    {4, 160, 20},  {5, 160, 30}, {6, 160, 40},  {7, 160, 50},
               {7, 481, 150}, {6, 81, 20},   {37, 100, 18}, {68, 160, 20}, {68, 7, 0}};
  // Long enough for the largest n in the table; shorter cases encode a prefix of the same signal.
  const auto pcm = SpeechLike(481, 16384, 4);
  for (const auto& c : cases) {
    State s;
    ASSERT_EQ(RU_DEVIZ_EncReset(s.get(), c.mode), 0u);
    Frame f;
    std::memset(f.bytes, 0xAB, sizeof f.bytes);
    ASSERT_EQ(RU_DEVIZ_EncodeFrame(s.get(), pcm.data(), f.words(), c.n), 0u) << c.mode;
    EXPECT_EQ(f.bytes[0], 0x00);
    EXPECT_EQ(f.bytes[1], 0x01);
    EXPECT_EQ(f.bytes[2], c.words) << "mode " << c.mode << " n " << c.n;
    EXPECT_EQ(f.bytes[3], 0);
    EXPECT_EQ(f.bytes[4 + 2 * c.words], 0xAB) << "mode " << c.mode << " wrote past its frame";
  }
}

TEST(VoiceEncode, PayloadLayouts) {
  // The two samples in each pair differ, so exchanging neighbouring bytes changes the payload: 55
  // D5 D5 55 becomes D5 55 55 D5.
  const int16_t pcm[4] = {-1, 0, 0, -1};
  State s;
  Frame plain, swapped;
  RU_DEVIZ_EncReset(s.get(), 1);
  RU_DEVIZ_EncodeFrame(s.get(), pcm, plain.words(), 4);
  EXPECT_EQ(plain.payload()[0], 0x55);  // -1 in A-law
  EXPECT_EQ(plain.payload()[1], 0xD5);  // 0 in A-law
  RU_DEVIZ_EncReset(s.get(), 65);
  RU_DEVIZ_EncodeFrame(s.get(), pcm, swapped.words(), 4);
  // k ^ 1 pairs 0 with 1 and 2 with 3, which is a byte swap inside each 16-bit word.
  for (int k = 0; k < 4; ++k) EXPECT_EQ(swapped.payload()[k], plain.payload()[k ^ 1]);
  RU_DEVIZ_EncReset(s.get(), 2);
  RU_DEVIZ_EncodeFrame(s.get(), pcm, plain.words(), 4);
  EXPECT_EQ(plain.payload()[0], 0x7E);  // -1 in µ-law
  EXPECT_EQ(plain.payload()[1], 0xFF);  // 0 in µ-law

  // G.726: the first code sits in bits 0-1 (LSB packing) or 7-6 (MSB packing).
  std::vector<int16_t> loud(160, 0);
  loud[0] = -20000;  // a large negative step: code 2
  for (auto [mode, shift] : {std::pair<uint16_t, int>{4, 0}, {36, 6}}) {
    Frame f;
    RU_DEVIZ_EncReset(s.get(), mode);
    RU_DEVIZ_EncodeFrame(s.get(), loud.data(), f.words(), 160);
    // Code 2 is binary 10, so the first byte ends in 10 for mode 4 and begins with 10 for mode 36.
    // The mask drops the neighbouring codes.
    EXPECT_EQ((f.payload()[0] >> shift) & 3, 2) << mode;
  }
}

// The rows fix the order after the pointers: frame type, zero length, mode, and last whether the
// length suits the mode. A state with a refused mode therefore still reports a wrong type or an
// empty frame first.
TEST(VoiceDecode, ChecksInOrder) {
  State g711, bad;
  RU_DEVIZ_DecReset(g711.get(), 1);
  RU_DEVIZ_DecReset(bad.get(), 8);
  struct Case {
    const char* what;
    void* state;
    // Stored low byte first. Bits 8-9 must equal 1: 0xFD01 passes because 0xFD & 3 is 1, while
    // 0x0200 gives 2 and fails.
    uint16_t type;
    uint8_t length;
    // Goes into header byte 3. If it counted, length 0x28 with high 1 would mean 296 words instead
    // of 40, and length 0 with high 5 would not be empty.
    uint8_t high;
    uint32_t expected;
    uint16_t samples;
  } cases[] = {
      {.what = "type 2",
       .state = g711.get(),
       .type = 0x0200,
       .length = 40,
       .high = 0,
       .expected = RU_DEVIZ_E_DEC_TYPE,
       .samples = 0},
      {.what = "type 0",
       .state = g711.get(),
       .type = 0x0000,
       .length = 40,
       .high = 0,
       .expected = RU_DEVIZ_E_DEC_TYPE,
       .samples = 0},
      {.what = "type 0 before mode",
       .state = bad.get(),
       .type = 0x0000,
       .length = 40,
       .high = 0,
       .expected = RU_DEVIZ_E_DEC_TYPE,
       .samples = 0},
      {.what = "only bits 8-9 count",
       .state = g711.get(),
       .type = 0x01FF,
       .length = 40,
       .high = 0,
       .expected = 0,
       .samples = 80},
      {.what = "only bits 8-9 count",
       .state = g711.get(),
       .type = 0xFD01,
       .length = 40,
       .high = 0,
       .expected = 0,
       .samples = 80},
      {.what = "length 0",
       .state = g711.get(),
       .type = 0x0100,
       .length = 0,
       .high = 5,
       .expected = RU_DEVIZ_E_DEC_LENGTH,
       .samples = 0},
      {.what = "length 0 before mode",
       .state = bad.get(),
       .type = 0x0100,
       .length = 0,
       .high = 0,
       .expected = RU_DEVIZ_E_DEC_LENGTH,
       .samples = 0},
      {.what = "high length byte ignored",
       .state = g711.get(),
       .type = 0x0100,
       .length = 0x28,
       .high = 0x01,
       .expected = 0,
       .samples = 80},
      {.what = "mode",
       .state = bad.get(),
       .type = 0x0100,
       .length = 40,
       .high = 0,
       .expected = RU_DEVIZ_E_DEC_MODE,
       .samples = 0},
      {.what = "41 words",
       .state = g711.get(),
       .type = 0x0100,
       .length = 41,
       .high = 0,
       .expected = RU_DEVIZ_E_DEC_LENGTH,
       .samples = 0},
      {.what = "240 words",
       .state = g711.get(),
       .type = 0x0100,
       .length = 240,
       .high = 0,
       .expected = 0,
       .samples = 480},
      {.what = "250 words",
       .state = g711.get(),
       .type = 0x0100,
       .length = 250,
       .high = 0,
       .expected = RU_DEVIZ_E_DEC_LENGTH,
       .samples = 0},
  };
  for (const auto& c : cases) {
    Frame f;
    f.SetHeader(c.type, c.length);
    // Must follow SetHeader, which clears this byte.
    f.bytes[3] = c.high;
    int16_t pcm[RU_DEVIZ_MAX_DECODE_SAMPLES];
    // A value no row expects, so the zero count after a refused frame is shown to be written by
    // the call.
    uint16_t n = 999;
    EXPECT_EQ(RU_DEVIZ_DecodeFrame(c.state, f.words(), pcm, &n), c.expected) << c.what;
    EXPECT_EQ(n, c.samples) << c.what;
  }
  // Pointer checks come first and leave the count alone.
  Frame f;
  // The header is valid and each call below has a single null pointer, so nothing else can produce
  // the expected code. A null count pointer shares its code with a null sample buffer.
  f.SetHeader(0x0100, 40);
  int16_t pcm[RU_DEVIZ_MAX_DECODE_SAMPLES];
  uint16_t n = 999;
  EXPECT_EQ(RU_DEVIZ_DecodeFrame(nullptr, f.words(), pcm, &n), RU_DEVIZ_E_NULL_STATE);
  EXPECT_EQ(RU_DEVIZ_DecodeFrame(g711.get(), nullptr, pcm, &n), RU_DEVIZ_E_NULL_INPUT);
  EXPECT_EQ(RU_DEVIZ_DecodeFrame(g711.get(), f.words(), nullptr, &n), RU_DEVIZ_E_NULL_OUTPUT);
  EXPECT_EQ(RU_DEVIZ_DecodeFrame(g711.get(), f.words(), pcm, nullptr), RU_DEVIZ_E_NULL_OUTPUT);
  EXPECT_EQ(n, 999);
}

TEST(VoiceDecode, SampleCountsByMode) {
  // The encoder's arithmetic in reverse. Mode 3 gives (82 - 2) * 4 = 320 samples, mode 35 one
  // more, and mode 67 82 * 4 = 328. For mode 37, 15 words hold 240 bits, or 80 codes of 3 bits,
  // while 16 words are refused. Mode 67 reaches 488 samples, so the output buffer must hold more
  // than the 480 of the other coders.
  struct Case {
    uint16_t mode;
    uint8_t words;
    uint32_t expected;
    uint16_t samples;
  } cases[] = {
      {3, 82, 0, 320},
      {35, 82, 0, 321},
      {67, 82, 0, 328},
      {67, 122, 0, 488},
      {67, 123, RU_DEVIZ_E_DEC_LENGTH, 0},
      {3, 122, 0, 480},
      {35, 122, 0, 481},
      {3, 2, 0, 0},
      {35, 2, 0, 1},
      {3, 1, RU_DEVIZ_E_DEC_LENGTH, 0},  // a single word carries no step index
      {35, 1, RU_DEVIZ_E_DEC_LENGTH, 0},
      {4, 10, 0, 80},
      {4, 60, 0, 480},
      {4, 11, RU_DEVIZ_E_DEC_LENGTH, 0},
      {37, 15, 0, 80},
      {37, 16, RU_DEVIZ_E_DEC_LENGTH, 0},
      {38, 120, 0, 480},
      {7, 150, 0, 480},
      {7, 155, RU_DEVIZ_E_DEC_LENGTH, 0},
      {68, 60, 0, 480},
      {68, 61, RU_DEVIZ_E_DEC_LENGTH, 0},
  };
  for (const auto& c : cases) {
    State s;
    ASSERT_EQ(RU_DEVIZ_DecReset(s.get(), c.mode), 0u);
    // Exactly the frame's bytes on the heap: reading past them would be caught.
    std::vector<uint8_t> frame(4 + 2u * c.words, 0x5A);
    frame[0] = 0x00;
    frame[1] = 0x01;
    frame[2] = c.words;
    frame[3] = 0;
    // The extra element keeps pcm[c.samples] in range even at the maximum count. For a refused
    // frame the index is 0, so the check below also shows that no sample was written.
    std::vector<int16_t> pcm(RU_DEVIZ_MAX_DECODE_SAMPLES + 1, 0x7777);
    uint16_t n = 999;
    EXPECT_EQ(RU_DEVIZ_DecodeFrame(s.get(), reinterpret_cast<uint16_t*>(frame.data()), pcm.data(), &n), c.expected)
        << "mode " << c.mode << " words " << int(c.words);
    EXPECT_EQ(n, c.samples) << "mode " << c.mode << " words " << int(c.words);
    EXPECT_EQ(pcm[c.samples], 0x7777) << "mode " << c.mode << " wrote past its count";
  }
}

// Payload byte 2 is the step index, and 88 is the last entry, so 200 must decode exactly as 88
// does. Ten words are 20 bytes: 4 of header and 16 of codes, two samples each, hence 32.
TEST(VoiceDecode, StepIndexBeyondTableIsTakenAsLast) {
  State s;
  RU_DEVIZ_DecReset(s.get(), 3);
  Frame hostile, last;
  for (Frame* f : {&hostile, &last}) {
    f->SetHeader(0x0100, 10);
    for (int k = 4; k < 20; ++k) f->payload()[k] = static_cast<uint8_t>(0x70 + k);
  }
  hostile.payload()[2] = 200;
  last.payload()[2] = 88;
  int16_t a[64], b[64];
  uint16_t na = 0, nb = 0;
  // Both frames go through one state. The outputs can match because a mode 3 frame brings its own
  // starting values, so the first decode must not influence the second.
  ASSERT_EQ(RU_DEVIZ_DecodeFrame(s.get(), hostile.words(), a, &na), 0u);
  ASSERT_EQ(RU_DEVIZ_DecodeFrame(s.get(), last.words(), b, &nb), 0u);
  ASSERT_EQ(na, 32);
  EXPECT_EQ(0, std::memcmp(a, b, sizeof(int16_t) * na));
}

// Decoding modes 36 to 39 rewrites the caller's frame in place. A caller that needs the received
// bytes again, to forward or decode them a second time, has to copy them first.
TEST(VoiceDecode, MsbPackedFrameIsLeftInLsbPacking) {
  const auto pcm = SpeechLike(160, 16384, 8);
  for (auto [lsb, msb] : {std::pair<uint16_t, uint16_t>{4, 36}, {5, 37}, {6, 38}, {7, 39}}) {
    // These coders adapt from frame to frame, so each encoder and decoder has a state of its own;
    // sharing one would mix their histories.
    State enc_l, enc_m, dec_l, dec_m;
    RU_DEVIZ_EncReset(enc_l.get(), lsb);
    RU_DEVIZ_EncReset(enc_m.get(), msb);
    RU_DEVIZ_DecReset(dec_l.get(), lsb);
    RU_DEVIZ_DecReset(dec_m.get(), msb);
    Frame fl, fm;
    RU_DEVIZ_EncodeFrame(enc_l.get(), pcm.data(), fl.words(), 160);
    RU_DEVIZ_EncodeFrame(enc_m.get(), pcm.data(), fm.words(), 160);
    // The two packings must differ before decoding, or their equality at the end would prove
    // nothing.
    ASSERT_NE(0, std::memcmp(fl.bytes, fm.bytes, 4 + 2 * fl.length()));
    int16_t out_l[RU_DEVIZ_MAX_DECODE_SAMPLES], out_m[RU_DEVIZ_MAX_DECODE_SAMPLES];
    uint16_t nl = 0, nm = 0;
    ASSERT_EQ(RU_DEVIZ_DecodeFrame(dec_l.get(), fl.words(), out_l, &nl), 0u);
    ASSERT_EQ(RU_DEVIZ_DecodeFrame(dec_m.get(), fm.words(), out_m, &nm), 0u);
    ASSERT_EQ(nl, nm);
    EXPECT_EQ(0, std::memcmp(out_l, out_m, 2u * nl)) << msb;
    EXPECT_EQ(0, std::memcmp(fl.bytes, fm.bytes, 4 + 2 * fl.length())) << msb;
  }
}

// The state record may sit anywhere in the caller's memory; a reset starts it afresh.
TEST(VoiceState, AnyAlignmentAndRepeatableReset) {
  // One sample more than a frame, because the second encode below starts at index 1 and reads 480.
  const auto pcm = SpeechLike(481, 16384, 12);
  for (uint16_t mode : kCoderModes) {
    State buf;
    // The array is 8-byte aligned, so one byte in is misaligned for every wider type. The 16 spare
    // bytes in State leave room for the shift.
    void* odd = buf.bytes + 1;
    Frame first, again;
    ASSERT_EQ(RU_DEVIZ_EncReset(odd, mode), 0u);
    ASSERT_EQ(RU_DEVIZ_EncodeFrame(odd, pcm.data(), first.words(), 480), 0u);
    // Moves the adaptive state on with different input, so the following reset has something to
    // undo. The frame itself is overwritten by the next encode.
    RU_DEVIZ_EncodeFrame(odd, pcm.data() + 1, again.words(), 480);
    ASSERT_EQ(RU_DEVIZ_EncReset(odd, mode), 0u);
    ASSERT_EQ(RU_DEVIZ_EncodeFrame(odd, pcm.data(), again.words(), 480), 0u);
    EXPECT_EQ(0, std::memcmp(first.bytes, again.bytes, 4 + 2 * first.length())) << mode;
  }
}

// Every coder mode round-trips a speech-like signal closely enough to be the same signal.
TEST(VoiceRoundTrip, EveryModeFollowsTheSignal) {
  const auto pcm = SpeechLike(160 * 50, 16384, 21);
  for (uint16_t mode : kCoderModes) {
    State enc, dec;
    RU_DEVIZ_EncReset(enc.get(), mode);
    RU_DEVIZ_DecReset(dec.get(), mode);
    // Mode 35 stores one sample in the header and the rest in fours: 161 is 1 + 160, whereas 160
    // would leave 159, which is not a multiple of four, and decode to fewer than the 160 samples
    // compared.
    const int16_t n = mode == 35 ? 161 : 160;
    double err = 0, sig = 0;
    // The step stays 160 even when n is 161, so in mode 35 each frame ends on the sample that
    // starts the next. Its last block would need 7840 + 161 = 8001 samples, so it runs 49 frames
    // where the others run 50.
    for (size_t off = 0; off + n <= pcm.size(); off += 160) {
      Frame f;
      ASSERT_EQ(RU_DEVIZ_EncodeFrame(enc.get(), &pcm[off], f.words(), n), 0u);
      int16_t out[RU_DEVIZ_MAX_DECODE_SAMPLES];
      uint16_t got = 0;
      ASSERT_EQ(RU_DEVIZ_DecodeFrame(dec.get(), f.words(), out, &got), 0u) << mode;
      ASSERT_GE(got, 160);
      for (int k = 0; k < 160; ++k) {
        // One factor is converted to double before multiplying: a difference can reach 65535,
        // whose square does not fit in an int.
        err += (out[k] - pcm[off + k]) * double(out[k] - pcm[off + k]);
        sig += pcm[off + k] * double(pcm[off + k]);
      }
    }
    const double snr = 10 * std::log10(sig / err);
    // At 10 dB the error has a tenth of the signal's power, at 3 dB about half. The lower bound is
    // for the coders that spend 2 bits on a sample, 160 samples in 20 words.
    EXPECT_GT(snr, mode == 4 || mode == 36 || mode == 68 ? 3.0 : 10.0) << "mode " << mode;
  }
}

}  // namespace
}  // namespace kq::voice::test

namespace kq::voice::test {
namespace {

// Copies the bytes out instead of casting the pointer, which keeps clear of aliasing and alignment
// rules. The offset is not range-checked: offset + sizeof(T) must stay inside State::bytes.
template <class T>
T At(const State& s, size_t offset) {
  T v;
  std::memcpy(&v, s.bytes + offset, sizeof v);
  return v;
}

// The records as a caller sees them after a reset.
TEST(VoiceState, ResetValuesSitAtTheirOffsets) {
  State g726;
  // State starts zeroed, so without this fill the zero fields below would pass even if the reset
  // skipped them.
  std::memset(g726.bytes, 0x5A, sizeof g726.bytes);
  ASSERT_EQ(RU_DEVIZ_DecReset(g726.get(), 5), 0u);
  // The mode is a 16-bit value, while the fields after it are read as 32-bit values from offset 4
  // on.
  EXPECT_EQ(At<int16_t>(g726, 0), 5);
  EXPECT_EQ(At<int32_t>(g726, 4), 0);  // 16-bit linear
  EXPECT_EQ(At<int32_t>(g726, 8), 3);  // code size
  for (size_t off : {12, 16, 20, 24, 44, 48, 52, 56, 60, 96}) EXPECT_EQ(At<int32_t>(g726, off), 0) << off;
  // Offsets 64 and 84 are the two ends of the six-entry dq run, four bytes apart; sr1 and sr2
  // follow at 88 and 92.
  for (size_t off : {64, 84, 88, 92}) EXPECT_EQ(At<int32_t>(g726, off), 32) << off;  // dq1..dq6, sr1, sr2
  // The same starting value as yu on a finer scale: 544 * 64 = 34816.
  EXPECT_EQ(At<int32_t>(g726, 100), 34816);                                          // yl
  EXPECT_EQ(At<int32_t>(g726, 104), 544);                                            // yu
  EXPECT_EQ(g726.bytes[108], 0x5A);                                                  // nothing past the record

  State own;
  std::memset(own.bytes, 0x5A, sizeof own.bytes);
  ASSERT_EQ(RU_DEVIZ_EncReset(own.get(), 68), 0u);
  // Mode 68 keeps a different, tighter record: 24 words of 16 bits, word k at byte 2 * k, then one
  // 32-bit value at 48. It ends at byte 52, against 108 for the record above, so code that reads
  // one layout cannot be used on the other.
  const int16_t want[24] = {68, 16, 16, 0, 0, 0, 0, 0, 0, 0, 0, 32, 32, 32, 32, 32, 32, 0, 0, 0, 544, 0, 0, 0};
  for (size_t k = 0; k < 24; ++k) EXPECT_EQ(At<int16_t>(own, 2 * k), want[k]) << "word " << k;
  EXPECT_EQ(At<int32_t>(own, 48), 34816);
  EXPECT_EQ(own.bytes[52], 0x5A);
}

}  // namespace
}  // namespace kq::voice::test
