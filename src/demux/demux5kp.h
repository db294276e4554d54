// KQMS packet streams (stream type 5): packets opened by "KQMS" and one word with header
// length, payload length and stream kind. Video headers carry picture size, frame kind,
// sequence number and the recording time, and may carry text and time-line records that
// become the frames' on-screen text.
#pragma once

#include <cstdint>

#include "demux/demux.h"

namespace kq {

constexpr uint32_t kDemux5KPCapacity = 0x80000;
constexpr uint32_t kKqmsVideoHeaderLen = 20;  // sync, length word and the three video words
constexpr uint32_t kKqmsAudioHeaderLen = 8;   // sync and length word
constexpr uint32_t kOsdTextArea = 128;        // a formatted text holds at most 127 characters

// Formats into a text area of kOsdTextArea bytes; the text's length, or 0 (and an empty
// text) when it would not fit.
uint32_t FormatOsdText(char* area, const char* format, ...) __attribute__((format(printf, 2, 3)));

class CDemux5KP : public CDemux {
 public:
  CDemux5KP();
  void Parse() override;
  int32_t ParseAudioChunk(uint32_t offset) override;
  int32_t ParseVideoChunk(uint32_t offset) override;
  // Fills arrOsdSlots from the records of a whole video packet.
  void ParseExtensionRecords(const uint8_t* packet);
  // Rewrites the time line with this packet's time, for a packet without records.
  void RefreshTimeText(const uint8_t* packet);

 private:
  // The checks both parsers share: header, payload and the next packet's sync word present.
  int32_t CheckPacket(uint32_t offset, uint32_t minHeader) const;

  uint32_t dwOsdLatched = 0;  // slots the last key frame's records filled
  int32_t nTimeSlot = -1;     // slot of the time line, -1 for none
};

}  // namespace kq
