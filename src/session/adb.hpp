#pragma once
// Finding the Android Debug Bridge (`adb`) once per process and running it.
//
// Every exchange with a phone goes through the outside program `adb`. It is searched for once, at its
// first use; the answer, found or not, stays until the program restarts. Every operation here may be
// called from any thread; `run_adb` and `remove_forward` block until `adb` has finished, and the first use
// also blocks while the search runs.

#include "base/child_process.hpp"
#include "base/result.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace session {

// The answer of every operation while no `adb` was found (201 bytes).
inline constexpr std::string_view adb_not_found_text =
    "adb was not found. Install Android platform-tools (macOS: `brew install --cask android-platform-tools`; "
    "Windows: `winget install Google.PlatformTools`), or set the ADB environment variable to its path.";

// The environment values the search reads, as bytes; an unset variable is empty (nullopt).
struct AdbSearchEnvironment {
    std::optional<std::string> adb;
    std::optional<std::string> path;
    std::optional<std::string> android_home;
    std::optional<std::string> android_sdk_root;
    std::optional<std::string> home;
    std::optional<std::string> userprofile;
    std::optional<std::string> localappdata;

    // The values of this process's environment.
    static AdbSearchEnvironment from_process();
};

// The places where `adb` may lie, in the order they are tried. Lists the WinGet packages folder under
// LOCALAPPDATA, so it touches the file system; nothing else is tested here.
std::vector<std::string> adb_candidates(const AdbSearchEnvironment& environment);

// The first candidate whose status, links followed, is a regular file (execute permission is not
// tested), as a path exactly as built; nothing when none is.
std::optional<std::string> find_adb(const AdbSearchEnvironment& environment);
std::optional<std::string> find_adb();

// The located `adb` of this process: the first call runs find_adb() under a once-guard (other threads
// wait for it); afterwards it never changes.
const std::optional<std::string>& adb_location();

// A process command for the located `adb` without arguments: stdin from the null device, stdout and
// stderr left to the caller (inherited until set). Error: adb_not_found_text.
Result<ProcessCommand> adb_command();

// Runs `adb` ["-s", serial] args... to its end with both output streams captured, and answers its
// standard output (invalid UTF-8 replaced by U+FFFD, untrimmed). Errors, as texts for the user:
// adb_not_found_text; "Could not run adb: {}" when it cannot be started; "adb {} failed: {}" when it
// ends without success (args joined by blanks without the serial; the trimmed stderr, else the
// trimmed stdout, cut after 16,384 bytes with "…"). Arguments reach `adb` as they are, one each; no shell is involved.
Result<std::string> run_adb(std::optional<std::string_view> serial, const std::vector<std::string>& args);

// Runs `adb -s serial forward --remove tcp:{port}` and ignores every failure.
void remove_forward(std::string_view serial, std::uint16_t port);

}  // namespace session
