#pragma once
// What the ALSA layer's files share: ALSA handles as owned values, and the few calls that every use of a
// PCM starts with. Internal to src/audio; only the ALSA layer includes it.

#include "audio/alsa_output.hpp"
#include "base/result.hpp"

#include <alsa/asoundlib.h>

#include <memory>
#include <string>
#include <string_view>

namespace audio::alsa {

struct PcmCloser {
    void operator()(snd_pcm_t* pcm) const { snd_pcm_close(pcm); }
};
using Pcm = std::unique_ptr<snd_pcm_t, PcmCloser>;

struct HwParamsFree {
    void operator()(snd_pcm_hw_params_t* params) const { snd_pcm_hw_params_free(params); }
};
using HwParams = std::unique_ptr<snd_pcm_hw_params_t, HwParamsFree>;

// 24-bit samples are the packed 3-byte ones; ALSA has no 64-bit integer samples (SND_PCM_FORMAT_UNKNOWN).
snd_pcm_format_t to_alsa(SampleFormat format);

// "{what}: {ALSA's text for the error}".
std::string alsa_text(std::string_view what, int error);

// Opens a playback PCM without blocking, so a busy device answers at once instead of holding the caller.
Result<Pcm> open_pcm(const std::string& name);

HwParams new_hw_params();
HwParams copy_of(const snd_pcm_hw_params_t* source);

// Everything the device offers for interleaved writes.
Result<HwParams> full_space(snd_pcm_t* pcm);

}  // namespace audio::alsa
