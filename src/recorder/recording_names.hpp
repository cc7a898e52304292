#pragma once
// The names of a recording's movie files: the page's name cleaned into a file stem, then one file name
// per file of the recording, never one that exists already.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace recorder {

// Keeps letters and digits of every script (Unicode Alphabetic, or general category Nd, Nl or No) and
// space - _ . ( ); every other character becomes one "_". Then trims white space at both ends, removes
// leading dots (once), and gives "Recording" for an empty result.
std::string sanitize_recording_name(std::string_view name);

// The path of the recording's file number `n` (1-based): "{stem}.mov" for 1, "{stem} ({n}).mov" after,
// beside `base_path`, whose last component is the stem. While that exists (anything that stat finds,
// following links), "{stem} ({n}-{k}).mov" for k = 2, 3, ... Blocks on the file system.
std::filesystem::path next_movie_path(const std::filesystem::path& base_path, std::uint32_t n);

}  // namespace recorder
