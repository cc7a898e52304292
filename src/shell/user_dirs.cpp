/*
 * Finds one of the user's folders in four steps: find the home folder, pick the user-dirs.dirs
 * path, read the whole file, and scan its text. parse_user_dir does only text work, and user_dir
 * collects its inputs from the environment and the filesystem.
 */
#include "shell/user_dirs.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace shell {

namespace {

// Also drops a trailing carriage return, so lines of a file with CRLF endings still match.
std::string_view trim(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
    return text;
}

// The value between double quotes, with backslash escapes undone.
std::optional<std::string> unquote(std::string_view value)
{
    // Both quotes are required, so an unquoted value gives none and the caller skips that line.
    if (value.size() < 2 || value.front() != '"' || value.back() != '"') return std::nullopt;
    value = value.substr(1, value.size() - 2);
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
        // A backslash keeps the character after it as written, so "a\"b" gives a"b. A lone
        // backslash at the end is kept.
        if (value[i] == '\\' && i + 1 < value.size()) ++i;
        out += value[i];
    }
    return out;
}

}  // namespace

std::optional<std::filesystem::path> parse_user_dir(std::string_view file_text, std::string_view name,
                                                    const std::filesystem::path& home)
{
    const std::string wanted = "XDG_" + std::string(name) + "_DIR";
    // A later valid line overwrites an earlier one, so the last matching entry wins. A relative
    // value leaves the earlier result as it was.
    std::optional<std::filesystem::path> found;
    std::istringstream lines{std::string(file_text)};
    for (std::string line; std::getline(lines, line);) {
        std::string_view text = trim(line);
        if (text.empty() || text.front() == '#') continue;
        auto equals = text.find('=');
        if (equals == std::string_view::npos || trim(text.substr(0, equals)) != wanted) continue;
        auto value = unquote(trim(text.substr(equals + 1)));
        if (!value) continue;
        // With "$HOME/Videos", substr(6) drops "$HOME/" and the result is home / "Videos".
        if (*value == "$HOME" || *value == "$HOME/") found = home;
        else if (value->starts_with("$HOME/")) found = home / value->substr(6);
        else if (value->starts_with("/")) found = std::filesystem::path(*value);
    }
    return found;
}

std::optional<std::filesystem::path> home_folder()
{
    const char* home = std::getenv("HOME");
    if (home && *home) return std::filesystem::path(home);
    if (const passwd* entry = getpwuid(getuid()); entry && entry->pw_dir && *entry->pw_dir)
        return std::filesystem::path(entry->pw_dir);
    return std::nullopt;
}

std::filesystem::path user_dirs_file(const char* xdg_config_home, const std::filesystem::path& home)
{
    // A relative $XDG_CONFIG_HOME is ignored, and ~/.config is used instead.
    if (xdg_config_home && xdg_config_home[0] == '/') return std::filesystem::path(xdg_config_home) / "user-dirs.dirs";
    return home / ".config" / "user-dirs.dirs";
}

std::optional<std::filesystem::path> user_dir(std::string_view name)
{
    auto home = home_folder();
    if (!home) return std::nullopt;
    std::ifstream file(user_dirs_file(std::getenv("XDG_CONFIG_HOME"), *home));
    if (!file) return std::nullopt;
    std::ostringstream text;
    text << file.rdbuf();
    if (file.bad()) return std::nullopt;
    return parse_user_dir(text.str(), name, *home);
}

}  // namespace shell
