#pragma once
// The recordings and screenshots folders (`Velacast` inside the user's Videos or Pictures folder, or
// inside Downloads when that one is not known) and the screenshot files saved in the second one.
//
// Nothing is cached: every call finds and creates its folder again, so it may block on the file system.
// Safe to call from several threads at once: a folder that another call has just made is no error.

#include "base/result.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>

namespace recorder {

inline constexpr const char* unknown_path_text = "unknown path";

enum class UserFolder { Videos, Pictures, Download };

// The user's folder of a kind, or none; the shell's path resolver behind it.
using UserFolderLookup = std::function<std::optional<std::filesystem::path>(UserFolder)>;

// The folder, created with its missing parents (mode 0777 less the umask). Errors: unknown_path_text
// when neither the first choice nor Downloads is known (nothing is created), else the file system's text.
Result<std::filesystem::path> recordings_folder(const UserFolderLookup& lookup);
Result<std::filesystem::path> screenshots_folder(const UserFolderLookup& lookup);

// Milliseconds since 1970-01-01 UTC, truncated; 0 for a clock set before 1970.
std::uint64_t unix_milliseconds(std::chrono::system_clock::time_point now);

// "Screenshot-{milliseconds}.png" at attempt 1, "Screenshot-{milliseconds}-{attempt}.png" after.
std::string screenshot_file_name(std::uint64_t milliseconds, std::uint32_t attempt = 1);

// Whether the bytes begin as a PNG image does: the PNG signature, then the IHDR chunk.
bool looks_like_png(std::span<const std::uint8_t> bytes);

// Writes `image` to a new screenshot file for `now` in `folder` (mode 0666 less the umask); when that
// name is taken (another screenshot of the same millisecond, or anything else of that name), the next
// free one. A file whose write fails is removed again. Errors: the system's text.
Result<std::filesystem::path> write_screenshot(const std::filesystem::path& folder, std::span<const std::uint8_t> image,
                                               std::chrono::system_clock::time_point now);

// A path as text for the page: invalid UTF-8 sequences become U+FFFD.
std::string path_text(const std::filesystem::path& path);

}  // namespace recorder
