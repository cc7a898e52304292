/*
 * Holds the ALSA calls that each PCM use begins with: format mapping, error text, opening a
 * nonblocking playback handle, and hardware parameter spaces owned by HwParams so they are freed
 * on every return path.
 */
#include "audio/alsa_pcm.hpp"

#include <cstdlib>

namespace audio::alsa {

snd_pcm_format_t to_alsa(SampleFormat format)
{
    switch (format) {
    case SampleFormat::I8: return SND_PCM_FORMAT_S8;
    case SampleFormat::I16: return SND_PCM_FORMAT_S16;
    // Packed 3-byte little-endian samples, so a stereo I24 frame is 6 bytes.
    case SampleFormat::I24: return SND_PCM_FORMAT_S24_3LE;
    case SampleFormat::I32: return SND_PCM_FORMAT_S32;
    case SampleFormat::U8: return SND_PCM_FORMAT_U8;
    case SampleFormat::U16: return SND_PCM_FORMAT_U16;
    case SampleFormat::U24: return SND_PCM_FORMAT_U24_3LE;
    case SampleFormat::U32: return SND_PCM_FORMAT_U32;
    case SampleFormat::F32: return SND_PCM_FORMAT_FLOAT;
    case SampleFormat::F64: return SND_PCM_FORMAT_FLOAT64;
    case SampleFormat::I64:
    case SampleFormat::U64: break;
    }
    return SND_PCM_FORMAT_UNKNOWN;
}

std::string alsa_text(std::string_view what, int error)
{
    return std::string(what) + ": " + snd_strerror(error);
}

Result<Pcm> open_pcm(const std::string& name)
{
    snd_pcm_t* pcm = nullptr;
    if (int error = snd_pcm_open(&pcm, name.c_str(), SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK); error < 0)
        return fail(alsa_text("cannot open the sound device " + name, error));
    return Pcm(pcm);
}

HwParams new_hw_params()
{
    snd_pcm_hw_params_t* params = nullptr;
    // An allocation failure aborts instead of returning an error, so new_hw_params and copy_of
    // always hand back a usable object.
    if (snd_pcm_hw_params_malloc(&params) < 0) std::abort();
    return HwParams(params);
}

HwParams copy_of(const snd_pcm_hw_params_t* source)
{
    HwParams copy = new_hw_params();
    snd_pcm_hw_params_copy(copy.get(), source);
    return copy;
}

Result<HwParams> full_space(snd_pcm_t* pcm)
{
    HwParams params = new_hw_params();
    if (int error = snd_pcm_hw_params_any(pcm, params.get()); error < 0)
        return fail(alsa_text("cannot read the sound device's configurations", error));
    // Restricting access to interleaved read/write first means every later query sees only
    // configurations that writes from one interleaved buffer can use.
    if (int error = snd_pcm_hw_params_set_access(pcm, params.get(), SND_PCM_ACCESS_RW_INTERLEAVED); error < 0)
        return fail(alsa_text("the sound device takes no interleaved samples", error));
    return params;
}

}  // namespace audio::alsa
