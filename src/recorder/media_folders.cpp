/*
 * Finds or creates the Velacast folders for recordings and screenshots and writes screenshot files
 * into one. write_screenshot names its file from unix_milliseconds and screenshot_file_name
 * through a callback that create_new_file calls with an attempt number, then writes and closes the
 * file, removing it when either step fails.
 */
#include "recorder/media_folders.hpp"

#include "base/fd.hpp"
#include "base/os_error.hpp"
#include "base/text.hpp"
#include "recorder/movie_writer.hpp"
#include "recorder/new_file.hpp"

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <system_error>
#include <unistd.h>

namespace recorder {

namespace {

Result<std::filesystem::path> media_folder(const UserFolderLookup& lookup, UserFolder first_choice)
{
    auto base = lookup(first_choice);
    // Downloads is asked only when the first choice gives no path.
    if (!base) base = lookup(UserFolder::Download);
    if (!base) return fail(unknown_path_text);
    auto folder = *base / "Velacast";
    std::error_code error;
    // The error_code form does not throw, and a folder that already exists is no error.
    std::filesystem::create_directories(folder, error);
    if (error) return fail(os_error_text(error.value()));
    return folder;
}

}  // namespace

Result<std::filesystem::path> recordings_folder(const UserFolderLookup& lookup)
{
    return media_folder(lookup, UserFolder::Videos);
}

Result<std::filesystem::path> screenshots_folder(const UserFolderLookup& lookup)
{
    return media_folder(lookup, UserFolder::Pictures);
}

std::uint64_t unix_milliseconds(std::chrono::system_clock::time_point now)
{
    const auto since_epoch = now.time_since_epoch();
    // A negative count would wrap once cast to unsigned, so clocks before 1970 give 0.
    if (since_epoch.count() < 0) return 0;
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch);
    const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch - seconds);
    // Whole seconds and the nanosecond remainder are combined: 1.2345 s gives 1 × 1000 +
    // 234,500,000 / 1,000,000 = 1234.
    return static_cast<std::uint64_t>(seconds.count()) * 1000 + static_cast<std::uint64_t>(nanoseconds.count()) / 1'000'000;
}

std::string screenshot_file_name(std::uint64_t milliseconds, std::uint32_t attempt)
{
    // Attempts 0 and 1 add no suffix; attempt 3 at 1234 ms gives "Screenshot-1234-3.png".
    const std::string again = attempt >= 2 ? "-" + std::to_string(attempt) : "";
    return "Screenshot-" + std::to_string(milliseconds) + again + ".png";
}

bool looks_like_png(std::span<const std::uint8_t> bytes)
{
    static constexpr std::uint8_t start[] = {
        0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n',  // the signature
        0, 0, 0, 13, 'I', 'H', 'D', 'R',                // the first chunk: its length and type
    };
    // The size check comes first so std::equal never reads past the 16 bytes given.
    return bytes.size() >= sizeof start && std::equal(std::begin(start), std::end(start), bytes.begin());
}

Result<std::filesystem::path> write_screenshot(const std::filesystem::path& folder, std::span<const std::uint8_t> image,
                                               std::chrono::system_clock::time_point now)
{
    const std::uint64_t milliseconds = unix_milliseconds(now);
    // TRY hands a failure to create the file straight back to the caller.
    auto created = TRY(create_new_file([&](std::uint32_t attempt) {
        return folder / screenshot_file_name(milliseconds, attempt);
    }));
    // A screenshot cut short by a full disk is no picture at all: the file made for it goes, and the
    // system's text says why. The descriptor is closed here, since a network file system may report a
    // failed write only at the close.
    std::size_t written = 0;
    auto saved = write_all(created.file.get(), image, written);
    // The descriptor is released from its owner before close, so the close's own result, read from
    // errno, decides success.
    if (saved && ::close(created.file.release_ownership()) != 0) saved = fail(os_error_text(errno));
    if (saved) return created.path;
    created.file.reset();
    std::error_code ignored;
    // A failed removal is ignored so the caller sees why the write or close failed.
    std::filesystem::remove(created.path, ignored);
    return fail(saved.error());
}

std::string path_text(const std::filesystem::path& path)
{
    // On POSIX the native form is raw bytes, hence the lossy UTF-8 conversion.
    return utf8_lossy(path.native());
}

}  // namespace recorder
