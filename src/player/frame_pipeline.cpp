/*
 * Moves frames from the demultiplexer to the host and the picture queue. A fetched frame is first
 * counted and shown to the parse callbacks; sound is then decoded and delivered at once, while
 * video goes back to the caller, who feeds it to the decoder. Finished pictures are collected
 * separately, because one may belong to an earlier frame than the one just sent. Sound decoding
 * runs under csAudio and the queue functions under csPictures, and records and buffers come from
 * the shared pools, so a path that gives up has to return what it took.
 */
#include "player/frame_pipeline.h"

#include <cstring>
#include <new>

#include "audio/audio_codec.h"
#include "demux/demux.h"
#include "platform/debug_output.h"
#include "player/companion.h"
#include "player/host_callback.h"
#include "player/input_source.h"
#include "player/player.h"
#include "player/video_decoder.h"

namespace kq {

namespace {

// The time stamp of a file's first key frame as its key-frame index recorded it; 0 until
// the index has seen one.
uint32_t FirstKeyFrameTime(const CPlayer* player) { return player->pInput ? player->pInput->FirstKeyFrameTime() : 0; }

// Time stamps handed to the host: on file ports counted from the file's first key frame.
uint32_t HostTimeStamp(CPlayer* player, uint32_t timeStamp) {
  if (player->dwStreamOpenMode != 0) return timeStamp;
  // With a first key frame at 5000 ms, a picture stamped 5040 is reported at 40.
  return timeStamp - FirstKeyFrameTime(player);
}

// Decodes an audio frame into a block for the decode callback, or null. The caller holds
// csAudio. Reverse play is silent: its groups are decoded forwards.
DecodedPicture* DecodeAudioFrame(CPlayer* player, const _tagFRAME* frame) {
  if (!player->bDecodeAudio || !player->bNormalSpeed || player->bReversePlaying || !player->pAudioCodec ||
      player->bParseOnly)
    return nullptr;
  // Decoding goes to the stack first because the pooled buffer is chosen by the decoded size,
  // which is not known before.
  uint8_t pcm[kAudioBlockCapacity];
  uint32_t size = sizeof pcm;
  if (!DecodeAudioPayload(player->pAudioCodec.get(), *frame, pcm, &size)) return nullptr;
  DecodedPicture* block = NewDecodedPicture();
  if (!block) return nullptr;
  // The size must be set before a buffer is requested, since it selects the pool.
  block->dwBufSize = size;
  if (!AcquirePictureBuffer(block)) {
    // Gives back the record alone, as no buffer was attached.
    ReleaseDecodedPicture(block);
    return nullptr;
  }
  std::memcpy(block->pBuffer, pcm, size);
  block->dwTimeStamp = frame->dwTimeStamp;
  block->dwFrameNo = frame->dwFrameNo;
  block->dwDataType = KQ_DATATYPE_PCM16;
  block->dwBitsPerSample = 16;
  block->dwSampleRate = 8000;
  return block;
}

}  // namespace

// The capacity is remembered because *size serves as input and output. It is overwritten on
// success only, so after a failure it still holds the capacity. A payload of 160 bytes may yield
// at most 1280 bytes of PCM.
bool DecodeAudioPayload(CAudioCodec* codec, const _tagFRAME& frame, uint8_t* out, uint32_t* size) {
  if (!frame.pPayload || frame.dwPayloadLen == 0) return false;
  const uint32_t capacity = *size;
  uint32_t decoded = capacity;
  if (AudioCodec_decode(codec, frame.pPayload, frame.dwPayloadLen, out, &decoded) != 0) return false;
  // A codec never yields more than 8 bytes of PCM per payload byte; more means the size is wrong.
  if (decoded > capacity || uint64_t{decoded} > uint64_t{frame.dwPayloadLen} * 8) return false;
  *size = decoded;
  return true;
}

void FollowAudioCodec(AudioCodecPtr& codec, std::atomic<uint32_t>& audioType, uint16_t codecId, bool play) {
  if (!codec || audioType == codecId) return;
  codec.reset();  // before the new one opens its device
  // The new id is stored before creation is tried. If creation fails, the codec stays null, and
  // the test at the top then skips later frames instead of trying again for each of them.
  audioType = codecId;
  codec.reset(AudioCodec_create(codecId));
  if (codec && play) AudioCodec_play(codec.get());
}

int MakeFrameTime(const uint16_t stTime[8], FrameTime* out) {
  if (!stTime || !out) return 0;
  *out = FrameTime{stTime[0], stTime[1], stTime[3], stTime[4], stTime[5], stTime[6], stTime[7], stTime[2]};
  return 1;
}

// A 704 x 288 field takes 405504 bytes and is given 811008, room for its doubled lines. The first
// group of sizes must match the ones DoubleFieldLines accepts, or the doubling would find too
// little room and leave the picture as it is.
uint64_t PictureBufferSize(uint32_t width, uint32_t height) {
  const uint64_t bytes = uint64_t{width} * height * 2;
  const bool doubled = ((width == 704 || width == 720) && (height == 288 || height == 240)) ||
                       (width == 352 && (height == 576 || height == 480));
  return doubled ? bytes * 2 : bytes;
}

int FetchNextFrame(CDemux* demux, CPlayer* player, _tagFRAME** out) {
  const int n = Demux_count(demux);
  if (n < 0) return 0;  // no demultiplexer
  // One copy of the callbacks serves the whole call, so a function and its user value stay
  // together.
  const PlayerCallbacks cb = player->Callbacks();
  const uint32_t key = player->dwKey;
  HostCallbackScope scope(player);
  // This comes before the test for an empty demultiplexer, so the host is also asked for data when
  // nothing is left. With 2 frames waiting and a threshold of 4 it is told 3; with none waiting it
  // is told 5.
  if (player->dwStreamOpenMode != 0 && cb.pfnSourceBuffer && static_cast<uint32_t>(n) < cb.dwSrcBufThreshold)
    cb.pfnSourceBuffer(key, 5u - static_cast<uint32_t>(n), cb.dwSrcBufUser, cb.dwSrcBufUser2);
  if (n == 0) return 0;
  _tagFRAME* frame = Demux_get(demux);
  if (!frame) return 0;
  if (frame->wFrameType == 0) {
    // Frames without a type go back before the statistics and the parse callbacks see them.
    Demux_release(demux, frame);
    return 0;
  }

  UpdateBitRateStats(player->stBitRate, *frame);
  FrameTime time{};
  MakeFrameTime(frame->stTime, &time);
  if (cb.pfnParse) {
    // A frame that keeps no bytes is reported with none, not with the length it announced.
    const uint32_t len = frame->pBuffer ? frame->dwHeaderLen + frame->dwPayloadLen : 0;
    cb.pfnParse(key, frame->pBuffer, frame->wFrameType, cb.dwParseUser, len, time);
  }
  if (cb.pfnParseEx) cb.pfnParseEx(key, frame, cb.dwParseExUser);

  if (IsVideoFrame(frame->wFrameType)) {
    *out = frame;
    return 1;
  }
  DecodedPicture* block;
  {
    std::lock_guard l(player->csAudio);
    // Switching the codec and decoding share one lock, so the frame is decoded by the codec it
    // names and no other thread can replace it in between.
    FollowAudioCodec(player->pAudioCodec, player->dwAudioType, frame->wFrameType,
                     player->bNormalSpeed && player->bSoundOn);
    block = DecodeAudioFrame(player, frame);
  }
  // Outside csAudio: the sound operations that hosts call from any thread take it, and
  // must not wait for the host's callback.
  if (block) {
    DeliverAudio(player, block);
    // The buffer returns to its pool here, so the pointer given to the host is good only during
    // the callback.
    ReleaseDecodedPicture(block);
  }
  Demux_release(demux, frame);
  return 0;
}

int32_t DecodeVideoFrame(_tagFRAME* frame, CPlayer* player) {
  if (!frame || !IsVideoFrame(frame->wFrameType) || !player->pVideoDecoder) return 0;
  return player->pVideoDecoder->Send(frame);
}

DecodedPicture* TakeDecodedPicture(CPlayer* player, uint32_t duration) {
  CVideoDecoder* decoder = player->pVideoDecoder.get();
  _tagFRAME source{};
  // Looks at the waiting picture without taking it, because its size is needed to get a buffer
  // first.
  if (!decoder || !decoder->PeekPicture(&source)) return nullptr;
  // The buffer follows the announcement of the picture's own frame.
  const uint64_t bytes = PictureBufferSize(source.wWidth, source.wHeight);
  DecodedPicture* picture = bytes > 0 && bytes <= UINT32_MAX ? NewDecodedPicture() : nullptr;
  if (picture) {
    picture->dwBufSize = static_cast<uint32_t>(bytes);
    if (!AcquirePictureBuffer(picture)) {
      ReleaseDecodedPicture(picture);
      picture = nullptr;
    }
  }
  if (!picture) {
    // Without a buffer the picture is given up; left waiting, it would be met again by the next
    // call and hold back those behind it.
    decoder->DropPicture();
    return nullptr;
  }
  if (decoder->TakePicture(picture->pBuffer, picture->dwBufSize, &source) <= 0) {
    ReleaseDecodedPicture(picture);
    return nullptr;
  }
  // The details come from `source` as it stands after TakePicture, which is handed it again, and
  // not from the earlier peek.
  picture->dwFrameNo = source.dwFrameNo;
  picture->dwDelay = duration;
  picture->dwWidth = source.wWidth;
  picture->dwHeight = source.wHeight;
  picture->dwTimeStamp = source.dwTimeStamp;
  std::memcpy(picture->stTime, source.stTime, sizeof picture->stTime);
  return picture;
}

void DeliverPicture(CPlayer* player, const DecodedPicture* picture) {
  const PlayerCallbacks cb = player->Callbacks();
  const uint32_t key = player->dwKey;
  HostCallbackScope scope(player);
  const uint32_t w = picture->dwWidth, h = picture->dwHeight;
  // The bytes the pixels fill, which can be fewer than dwBufSize: PictureBufferSize gives 811008
  // for 352 x 576, while the pixels need 405504. The first display callback receives the buffer
  // size, the second this one.
  const uint64_t packed = uint64_t{w} * h * 2;
  const bool yv12 = cb.dwDecCbFormat == KQ_DATATYPE_YV12;
  FrameInfo info{w, h, HostTimeStamp(player, picture->dwTimeStamp), yv12 ? KQ_DATATYPE_YV12 : KQ_DATATYPE_YUY2,
                 player->stBitRate.dwFrameRate};

  if (cb.pfnDisplay)
    cb.pfnDisplay(key, picture->pBuffer, picture->dwBufSize, w, h, info.dwTimeStamp, KQ_DATATYPE_YUY2, 0);
  if (cb.pfnDisplay2) cb.pfnDisplay2(key, static_cast<uint32_t>(packed), picture->pBuffer, w, h, KQ_DATATYPE_YUY2);
  if (!cb.pfnDec) return;

  uint8_t* data = picture->pBuffer;
  uint32_t size = picture->dwBufSize;
  if (yv12) {
    // If the conversion cannot be done, the decode callback still runs, with null data and size 0.
    data = nullptr;
    size = 0;
    const uint64_t need = packed + 4;
    if (player->dwYv12BufSize < need) {
      player->pYv12Buf.reset(new (std::nothrow) uint8_t[need]);
      // The buffer stays with the player and is replaced only when a larger one is needed. After a
      // failed allocation the size is 0, so the next picture tries again.
      player->dwYv12BufSize = player->pYv12Buf ? need : 0;
    }
    // The converter reads w x h x 2 bytes of the picture: only a picture that holds them
    // is converted.
    if (player->pYv12Buf && picture->pBuffer && packed <= picture->dwBufSize) {
      uint8_t* buf = player->pYv12Buf.get();
      // For 704 x 576 the luma plane has 405504 bytes, the chroma planes start at 405504 and
      // 506880, and the whole picture is 608256 bytes.
      const uint64_t luma = uint64_t{w} * h;
      CompanionYuyvToYv12(buf, buf + luma, buf + luma * 5 / 4, picture->pBuffer, static_cast<int>(w),
                          static_cast<int>(h), static_cast<int>(w));
      data = buf;
      size = static_cast<uint32_t>(luma * 3 / 2);
    } else {
      plat::OutputDebugStringA("pOutBuff error! Can't convert yuyv to yv12...........\n");
    }
  }
  FrameTime time{};
  MakeFrameTime(picture->stTime, &time);
  cb.pfnDec(key, data, size, &info, cb.dwDecUser, &time);
}

void DeliverAudio(CPlayer* player, const DecodedPicture* block) {
  const PlayerCallbacks cb = player->Callbacks();
  if (!cb.pfnDec || !player->bDecCbEnabled) return;
  HostCallbackScope scope(player);
  // Sound is stamped with the player's current time, not the block's own, and its date words are
  // all zero.
  FrameInfo info{0, 0, HostTimeStamp(player, player->dwCurTimeStamp), KQ_DATATYPE_PCM16, 0};
  FrameTime time{};
  cb.pfnDec(player->dwKey, block->pBuffer, block->dwBufSize, &info, cb.dwDecUser, &time);
}

uint32_t GetPictureCount(CPlayer* player) {
  std::lock_guard l(player->csPictures);
  return static_cast<uint32_t>(player->lstPictures.size());
}

DecodedPicture* PeekFrontPicture(CPlayer* player) {
  std::lock_guard l(player->csPictures);
  if (player->lstPictures.empty()) return nullptr;
  DecodedPicture* front = player->lstPictures.front();
  player->SetCurPicture(*front);
  // The picture still belongs to the queue and the lock ends here, so the pointer lasts until the
  // picture is dropped or the queue is cleared.
  return front;
}

int DropFrontPicture(CPlayer* player) {
  std::lock_guard l(player->csPictures);
  if (player->lstPictures.empty()) return 0;
  // Released while still in the list; the lock keeps other users of csPictures from seeing it
  // before it is removed.
  ReleaseDecodedPicture(player->lstPictures.front());
  player->lstPictures.pop_front();
  return 1;
}

void ClearPictureList(CPlayer* player) {
  std::lock_guard l(player->csPictures);
  // Calls the overload for a plain list, which expects csPictures to be held already.
  ClearPictureList(player->lstPictures);
}

void ClearReversePictureList(CPlayer* player) {
  std::lock_guard l(player->csPictures);
  ClearPictureList(player->lstReversePictures);
}

}  // namespace kq
