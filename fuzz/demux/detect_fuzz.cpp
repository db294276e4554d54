// Stream-type detection on any bytes: it must only read what it is given, and what it
// reports must be one of the three types it knows.
#include <cstdint>
#include <cstdlib>

#include "demux/stream_type.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > UINT32_MAX) return 0;
  kq::StreamInfo info;
  const int r = kq::DetectStreamType(data, static_cast<uint32_t>(size), &info);
  if (r == 1 && info.dwStreamType != 6 && info.dwStreamType != 7 && info.dwStreamType != 8) abort();
  if (r == 0 && (info.dwStreamType != 6 || info.dwHeaderLen != 0 || info.pHeader)) abort();
  if (info.dwHeaderLen != 0 && !info.pHeader) abort();
  return 0;
}
