// The search for the `adb` executable: the places where users and installers put it, in a fixed order.

#include "session/adb.hpp"

#include "base/text.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <cstdlib>
#include <memory>

namespace session {

namespace {

// A variable that is set but empty gives an empty string, not nullopt.
std::optional<std::string> read_variable(const char* name)
{
    const char* value = std::getenv(name);
    if (!value) return std::nullopt;
    return std::string(value);
}

// Joins path parts with exactly one '/' between them; an empty left part adds no separator, so an
// empty PATH entry names a file in the working directory.
std::string join(std::string left, std::string_view right)
{
    if (!left.empty() && left.back() != '/') left += '/';
    left += right;
    return left;
}

// Splits on every ':' and keeps empty entries: "a::b" gives "a", "", "b". An empty value gives one
// empty entry, which join turns into the relative candidate "adb".
std::vector<std::string> split_path_variable(std::string_view value)
{
    std::vector<std::string> entries;
    size_t start = 0;
    for (;;) {
        size_t end = value.find(':', start);
        // When no ':' is left, end is npos, and substr with npos takes the rest of the value.
        entries.emplace_back(value.substr(start, end == std::string_view::npos ? end : end - start));
        if (end == std::string_view::npos) return entries;
        start = end + 1;
    }
}

// The WinGet package folders of platform-tools, in the order the listing gives them.
void add_winget_packages(const std::string& localappdata, std::vector<std::string>& candidates)
{
    // Gives LOCALAPPDATA/Microsoft/WinGet/Packages. A folder that cannot be opened adds nothing.
    std::string packages = join(join(localappdata, "Microsoft/WinGet"), "Packages");
    std::unique_ptr<DIR, int (*)(DIR*)> folder(::opendir(packages.c_str()), ::closedir);
    if (!folder) return;
    while (const dirent* entry = ::readdir(folder.get())) {
        std::string name = entry->d_name;
        // The prefix test runs on utf8_lossy(name), but the candidate is built from the raw name
        // bytes. "." and ".." fail the test.
        if (!utf8_lossy(name).starts_with("Google.PlatformTools")) continue;
        candidates.push_back(join(join(join(packages, name), "platform-tools"), "adb"));
    }
}

// stat follows links, so a link to a regular file passes. A missing file, a broken link or a
// directory fails.
bool is_regular_file(const std::string& path)
{
    struct stat status;
    return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

}  // namespace

AdbSearchEnvironment AdbSearchEnvironment::from_process()
{
    return AdbSearchEnvironment{
        .adb = read_variable("ADB"),
        .path = read_variable("PATH"),
        .android_home = read_variable("ANDROID_HOME"),
        .android_sdk_root = read_variable("ANDROID_SDK_ROOT"),
        .home = read_variable("HOME"),
        .userprofile = read_variable("USERPROFILE"),
        .localappdata = read_variable("LOCALAPPDATA"),
    };
}

std::vector<std::string> adb_candidates(const AdbSearchEnvironment& environment)
{
    auto utf8_value = [](const std::optional<std::string>& value) {
        // Only ADB, ANDROID_HOME and ANDROID_SDK_ROOT are dropped when they are not valid UTF-8.
        // PATH, HOME, USERPROFILE and LOCALAPPDATA are used as raw bytes.
        return value && is_valid_utf8(*value) ? value : std::nullopt;
    };
    std::vector<std::string> candidates;
    // ADB names the executable itself, so it is used as is, not joined with "adb".
    if (auto adb = utf8_value(environment.adb)) candidates.push_back(*adb);
    if (environment.path) {
        for (std::string& entry : split_path_variable(*environment.path))
            candidates.push_back(join(std::move(entry), "adb"));
    }
    for (const auto& sdk : {utf8_value(environment.android_home), utf8_value(environment.android_sdk_root)}) {
        if (sdk) candidates.push_back(join(join(*sdk, "platform-tools"), "adb"));
    }
    // A set HOME wins over USERPROFILE even when it is empty. The home folders then become paths
    // relative to the working directory, such as "Library/Android/sdk/platform-tools/adb".
    const auto& home = environment.home ? environment.home : environment.userprofile;
    if (home) {
        for (std::string_view folder : {"Library/Android/sdk/platform-tools", "Android/Sdk/platform-tools",
                                        "AppData/Local/Android/Sdk/platform-tools", "scoop/shims",
                                        "platform-tools", "Downloads/platform-tools"})
            candidates.push_back(join(join(*home, folder), "adb"));
    }
    if (environment.localappdata) {
        candidates.push_back(join(join(join(*environment.localappdata, "Microsoft/WinGet"), "Links"), "adb"));
        add_winget_packages(*environment.localappdata, candidates);
    }
    // These absolute paths always come last, after every entry built from the environment.
    for (const char* fixed : {"/opt/homebrew/bin/adb", "/usr/local/bin/adb", "/usr/bin/adb"})
        candidates.emplace_back(fixed);
    return candidates;
}

std::optional<std::string> find_adb(const AdbSearchEnvironment& environment)
{
    for (std::string& candidate : adb_candidates(environment)) {
        // A name can appear more than once, for example /usr/bin from PATH and from the fixed
        // list. The first match returns, so a repeat only costs one more stat.
        if (is_regular_file(candidate)) return std::move(candidate);
    }
    return std::nullopt;
}

std::optional<std::string> find_adb()
{
    return find_adb(AdbSearchEnvironment::from_process());
}

}  // namespace session
