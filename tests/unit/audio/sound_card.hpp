#pragma once
// A sound card for tests: ALSA's `default` PCM, in a home folder of the test's own, is the "file" plug-in
// in front of the paced test device (paced_device.c). Whatever a program plays on `default` is paced as
// real hardware paces it and lands, raw, in a file.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <alsa/asoundlib.h>

namespace audio_test {

struct CardSpec {
    std::string format = "FLOAT_LE";  // ALSA's format name; the one format the card takes
    int channels = 2;
    int rate = 48000;
};

// The asoundrc that makes `default` that card, writing to `output`.
inline std::string asoundrc_text(const CardSpec& spec, const std::filesystem::path& output)
{
    return "pcm_type.velacast_paced { lib \"" VELACAST_PACED_DEVICE "\" }\n"
           "pcm.velacast_card { type velacast_paced format \"" + spec.format + "\" channels " +
           std::to_string(spec.channels) + " rate " + std::to_string(spec.rate) + " }\n"
           "pcm.!default { type file slave.pcm \"velacast_card\" file \"" + output.string() + "\" format \"raw\" }\n";
}

inline void write_asoundrc(const std::filesystem::path& home, const CardSpec& spec, const std::filesystem::path& output)
{
    std::ofstream(home / ".asoundrc") << asoundrc_text(spec, output);
}

// Points this process's HOME at a fresh folder holding the card's asoundrc, and makes ALSA read its
// configuration again. Use before any PCM is opened; the old HOME comes back at the end.
class FileSoundCard {
public:
    explicit FileSoundCard(const CardSpec& spec = {})
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "velacast-sound-XXXXXX").string();
        m_home = mkdtemp(pattern.data());
        write_asoundrc(m_home, spec, output());
        if (const char* home = std::getenv("HOME")) m_old_home = home;
        setenv("HOME", m_home.c_str(), 1);
        snd_config_update_free_global();
    }
    ~FileSoundCard()
    {
        if (m_old_home)
            setenv("HOME", m_old_home->c_str(), 1);
        else
            unsetenv("HOME");
        snd_config_update_free_global();
        std::error_code ignored;
        std::filesystem::remove_all(m_home, ignored);
    }
    FileSoundCard(const FileSoundCard&) = delete;
    FileSoundCard& operator=(const FileSoundCard&) = delete;

    const std::filesystem::path& home() const { return m_home; }
    std::filesystem::path output() const { return m_home / "played.raw"; }

    // The bytes played so far (the file plug-in writes them out at the latest when the device closes).
    std::vector<char> played() const
    {
        std::ifstream file(output(), std::ios::binary);
        return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    }

private:
    std::filesystem::path m_home;
    std::optional<std::string> m_old_home;
};

}  // namespace audio_test
