// ALSA playback. Only this file of the module includes ALSA's headers.
#include <alsa/asoundlib.h>

#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "platform/exit_order.h"
#include "platform/wave/wave_sink.h"

namespace kq::plat {

namespace {

// ALSA reports every failed open on stderr; a machine without sound is normal here.
void QuietAlsaErrors(const char*, int, const char*, int, const char*, ...) {}

class AlsaSink final : public WaveSink {
 public:
  explicit AlsaSink(snd_pcm_t* pcm) : pcm_(pcm) {}
  ~AlsaSink() override {
    snd_pcm_drop(pcm_);
    snd_pcm_close(pcm_);
  }

  int64_t Play(const uint8_t* data, size_t size, const WaveFormatEx& format, uint32_t volume) override {
    samples_.resize(SampleCount(size, format));
    ToScaledPcm16(data, size, format, volume, samples_.data());
    size_t done = 0;
    int retries = 0;
    while (done < samples_.size()) {
      const snd_pcm_sframes_t n = snd_pcm_writei(pcm_, samples_.data() + done, samples_.size() - done);
      if (n >= 0) {
        done += static_cast<size_t>(n);
        continue;
      }
      // An underrun or a suspend is recovered once per buffer; anything else drops it.
      if (++retries > 2 || snd_pcm_recover(pcm_, static_cast<int>(n), 1) < 0) break;
    }
    return 0;
  }

  void Drop() override {
    snd_pcm_drop(pcm_);
    snd_pcm_prepare(pcm_);
  }

 private:
  snd_pcm_t* pcm_;
  std::vector<int16_t> samples_;
};

}  // namespace

std::string AlsaDeviceName() {
  const char* name = std::getenv("KQ_ALSA_DEVICE");
  return name && *name ? name : "default";
}

std::unique_ptr<WaveSink> OpenAlsaSink(const WaveFormatEx& format) {
  static std::once_flag quiet;
  std::call_once(quiet, [] { snd_lib_error_set_handler(QuietAlsaErrors); });
  const std::string name = AlsaDeviceName();
  snd_pcm_t* pcm = nullptr;
  if (snd_pcm_open(&pcm, name.c_str(), SND_PCM_STREAM_PLAYBACK, 0) < 0) return nullptr;
  // The device may have brought in plugin libraries that the feeder threads will use.
  KeepExitHandlerLast();
  // Every format reaches ALSA as 16-bit samples: A-law is expanded on the way, so that
  // the volume applies to it too.
  if (snd_pcm_set_params(pcm, SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED, format.nChannels,
                         format.nSamplesPerSec, 1, 120000) < 0) {
    snd_pcm_close(pcm);
    return nullptr;
  }
  return std::make_unique<AlsaSink>(pcm);
}

bool AlsaDeviceOpens() {
  constexpr WaveFormatEx kPcm{kWaveFormatPcm, 1, 8000, 16000, 2, 16, 0};
  return OpenAlsaSink(kPcm) != nullptr;
}

}  // namespace kq::plat
