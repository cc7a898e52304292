#pragma once
// The names of a recording's movie files: the page's name cleaned into a file stem, then one file name
// per file of the recording, with the next candidate when one is taken.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace recorder {

// Keeps letters and digits of every script (Unicode Alphabetic, or general category Nd, Nl or No) and
// space - _ . ( ); every other character becomes one "_". Then trims white space at both ends, removes
// leading dots (once), and gives "Recording" for an empty result.
std::string sanitize_recording_name(std::string_view name);

// The name to try at attempt k for the recording's file number `n` (both 1-based), beside `base_path`,
// whose last component is the stem: "{stem}.mov" for n = 1, "{stem} ({n}).mov" after, and when that is
// taken "{stem} ({n}-{k}).mov" for k = 2, 3, ... (create_new_file walks them).
std::filesystem::path movie_file_name(const std::filesystem::path& base_path, std::uint32_t n, std::uint32_t k);

}  // namespace recorder
