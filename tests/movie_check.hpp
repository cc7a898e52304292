#pragma once
// Movie files checked by real third-party readers: ffprobe's description, ffmpeg's decoder and
// GStreamer's discoverer, run as child processes.

#include <nlohmann/json.hpp>

#include <cstdio>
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

// gst-discoverer-1.0's report; empty when it did not finish discovering the file.
inline std::string discover(const std::filesystem::path& path)
{
    auto out = run("gst-discoverer-1.0 " + quoted(path));
    return out.status == 0 && out.text.find("Done discovering") != std::string::npos ? out.text : std::string();
}

}  // namespace movie_check
