// Offset-table blocks (stream type 4): each block the caller gives opens with a table of
// 32-bit entries, ended by 0, that point at fixed-size audio frames and length-prefixed video
// frames inside the block. Every entry becomes a payload-only frame at once; the frames stay
// with the demultiplexer until Reset, and GetFrame walks them without taking them out.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "demux/demux.h"

namespace kq {

constexpr uint32_t kDemux8300AudioBytes = 120;
constexpr uint32_t kDemux8300MinVideo = 32;
constexpr uint32_t kDemux8300MaxVideo = 32768;
constexpr uint16_t kDemux8300Width = 352;
constexpr uint16_t kDemux8300Height = 288;

class CDemux8300 : public CDemux {
 public:
  CDemux8300();
  ~CDemux8300() override;
  // Parses the whole block during the call (its bytes are copied); always 1.
  int InputData(const uint8_t* data, uint32_t length) override;
  // The next frame of the read walk, still owned by the demultiplexer; null at the walk's end.
  _tagFRAME* GetFrame() override;
  // Drops every frame and puts the read walk back to the first frame.
  int Reset() override;
  uint32_t GetFrameCount() const override;
  void Parse() override;
  int32_t ParseAudioChunk(uint32_t offset) override;
  int32_t ParseVideoChunk(uint32_t offset) override;
  // Moves the read walk to frame `index` (0 to the frame count); 0 for any other index.
  int SetReadIndex(int32_t index) override;
  // Frames stay with the demultiplexer: nothing to give back.
  int ReleaseFrame(_tagFRAME* frame) override { return 1; }

 private:
  void Keep(CKQFrame* f);
  void DeleteFrames();

  const uint8_t* pBlock = nullptr;  // the caller's block, only during InputData
  uint32_t dwBlockLen = 0;
  uint32_t dwEntryIndex = 0;
  uint32_t dwVideoCount = 0;      // numbers the video frames over all blocks and resets
  uint64_t qwBlockBytesLeft = 0;  // frame bytes the current block may still yield
  bool bReady = false;
  uint32_t dwReadIndex = 0;
  bool bReposition = true;
  size_t nRead = 0;  // the walk's position in frames_

  mutable std::mutex csFrames;
  std::vector<CKQFrame*> frames_;
};

}  // namespace kq
