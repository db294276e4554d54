// Decoding a stream on the caller's thread, one frame a call, apart from the port's playing.
#include "api/port_table.h"
#include "kqplay.h"
#include "player/decode_one.h"

KQ_API int32_t KQ_STDCALL KQ_PLAY_DecodeOneFrame(uint32_t nPort, const uint8_t* pData, uint32_t dwLength,
                                                 uint32_t dwFormat, FrameOutput* pOutput, uint32_t* pFramesLeft) {
  return kq::OnPort<int32_t>(
      nPort, 0, [&](kq::CPlayer* p) { return kq::DecodeOneFrame(p, pData, dwLength, dwFormat, pOutput, pFramesLeft); });
}
