// Picture export: BMP files and BMP images in memory of pictures the host hands in, and
// snapshots of the picture on screen. The converters need an open port but not its player.
#include "api/port_table.h"
#include "kqplay.h"
#include "player/picture_export.h"
#include "player/player.h"

KQ_API int32_t KQ_STDCALL KQ_PLAY_ConvertToBMPFile(uint32_t nPort, const uint8_t* pBuf, uint32_t dwSize,
                                                   uint32_t dwWidth, uint32_t dwHeight, uint32_t dwDataType,
                                                   const char* pszPath) {
  return kq::OnPort<int32_t>(
      nPort, 0, [&](kq::CPlayer*) { return kq::WriteBmpFile(pszPath, dwDataType, dwWidth, dwHeight, pBuf, dwSize); });
}

KQ_API int32_t KQ_STDCALL KQ_PLAY_ConvertToBMPFileEx(uint32_t nPort, const uint8_t* pBuf, uint32_t dwSize,
                                                     uint32_t dwWidth, uint32_t dwHeight, uint32_t dwDataType,
                                                     uint8_t* pDest, uint32_t* pTotalSize, uint32_t* pHeaderSize) {
  return kq::OnPort<int32_t>(nPort, 0, [&](kq::CPlayer*) {
    return kq::WriteBmpMemory(pBuf, dwSize, dwWidth, dwHeight, dwDataType, pDest, pTotalSize, pHeaderSize);
  });
}

KQ_API int32_t KQ_STDCALL KQ_PLAY_SnapShot(uint32_t nPort, const wchar_t* pszPath) {
  return kq::OnPort<int32_t>(nPort, 0,
                             [&](kq::CPlayer* p) { return kq::TakeSnapshot(p, p->pVideoRender.get(), pszPath); });
}
