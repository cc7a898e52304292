#pragma once
// Movie files checked by real third-party readers: ffprobe's description, ffmpeg's decoder and
// GStreamer's discoverer, run as child processes.

#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <filesystem>
#include <string>

namespace movie_check {

struct Output {
    int status = -1;
    std::string text;  // standard output and standard error together
};

inline Output run(const std::string& command)
{
    Output out;
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (!pipe) return out;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.text.append(buffer, n);
    out.status = ::pclose(pipe);
    return out;
}

inline std::string quoted(const std::filesystem::path& path)
{
    std::string out = "'";
    for (char c : path.string()) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// ffprobe's streams (frames counted by reading them) and format; null when ffprobe fails.
inline nlohmann::json probe(const std::filesystem::path& path)
{
    auto out = run("ffprobe -v error -count_frames -show_streams -show_format -of json " + quoted(path));
    if (out.status != 0) return nullptr;
    return nlohmann::json::parse(out.text, nullptr, false);
}

// What ffmpeg says while it decodes every frame (empty when it has no complaint), or its failure.
inline std::string decode_complaints(const std::filesystem::path& path)
{
    auto out = run("ffmpeg -nostdin -v error -i " + quoted(path) + " -f null -");
    return out.status == 0 ? out.text : "ffmpeg failed: " + out.text;
}

// What gst-discoverer-1.0 reports of a file.
struct Discovery {
    bool ok = false;  // discovered without an error, with at least one stream
    std::string text;  // the whole report
    std::string video_codec;  // "H.264"; empty without a video stream
    int width = 0;
    int height = 0;
    bool audio = false;
    int sample_rate = 0;
    int channels = 0;
    double duration_s = 0;
};

inline Discovery discover(const std::filesystem::path& path)
{
    Discovery found;
    auto out = run("gst-discoverer-1.0 " + quoted(path));
    found.text = out.text;
    auto after = [](const std::string& line, const std::string& key) -> std::optional<std::string> {
        const auto at = line.find(key);
        if (at == std::string::npos) return std::nullopt;
        return line.substr(at + key.size());
    };
    std::istringstream lines(out.text);
    bool in_audio = false;
    for (std::string line; std::getline(lines, line);) {
        if (auto duration = after(line, "Duration: ")) {
            int hours = 0, minutes = 0;
            double seconds = 0;
            if (std::sscanf(duration->c_str(), "%d:%d:%lf", &hours, &minutes, &seconds) == 3)
                found.duration_s = hours * 3600.0 + minutes * 60.0 + seconds;
        } else if (auto video = after(line, "video #")) {
            const auto colon = video->find(": ");
            const auto paren = video->find(" (");
            found.video_codec = video->substr(colon + 2, paren == std::string::npos ? std::string::npos : paren - colon - 2);
            in_audio = false;
        } else if (after(line, "audio #")) {
            found.audio = in_audio = true;
        } else if (auto width = after(line, "Width: ")) {
            found.width = std::atoi(width->c_str());
        } else if (auto height = after(line, "Height: ")) {
            found.height = std::atoi(height->c_str());
        } else if (auto rate = after(line, "Sample rate: "); rate && in_audio) {
            found.sample_rate = std::atoi(rate->c_str());
        } else if (auto channels = after(line, "Channels: "); channels && in_audio) {
            found.channels = std::atoi(channels->c_str());
        }
    }
    found.ok = out.status == 0 && out.text.find("Done discovering") != std::string::npos &&
               out.text.find("error was encountered") == std::string::npos &&
               (!found.video_codec.empty() || found.audio);
    return found;
}

}  // namespace movie_check
