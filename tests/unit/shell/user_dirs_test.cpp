/*
 * Tests reading one XDG_<key>_DIR entry from the text of a user-dirs file against a given home,
 * and where that file lies given a config home and a home.
 */
#include "shell/user_dirs.hpp"

#include <gtest/gtest.h>

namespace {

TEST(UserDirs, ReadsTheEntriesOfUserDirsFiles)
{
    const std::filesystem::path home = "/home/ann";
    struct Case {
        const char* name;
        const char* text;
        const char* key;
        std::optional<std::filesystem::path> folder;
    } cases[] = {
        {"relative to home", "XDG_VIDEOS_DIR=\"$HOME/Videos\"\n", "VIDEOS", home / "Videos"},
        {"absolute", "XDG_PICTURES_DIR=\"/data/pics\"\n", "PICTURES", std::filesystem::path("/data/pics")},
        {"home itself", "XDG_DOWNLOAD_DIR=\"$HOME/\"\n", "DOWNLOAD", home},
        {"missing entry", "XDG_VIDEOS_DIR=\"$HOME/Videos\"\n", "PICTURES", std::nullopt},
        {"commented out", "# XDG_VIDEOS_DIR=\"$HOME/Videos\"\n", "VIDEOS", std::nullopt},
        {"unquoted value is not read", "XDG_VIDEOS_DIR=$HOME/Videos\n", "VIDEOS", std::nullopt},
        {"relative value is not read", "XDG_VIDEOS_DIR=\"Videos\"\n", "VIDEOS", std::nullopt},
        {"the last entry wins", "XDG_VIDEOS_DIR=\"/a\"\nXDG_VIDEOS_DIR=\"/b\"\n", "VIDEOS", std::filesystem::path("/b")},
        {"CRLF and spaces", "  XDG_VIDEOS_DIR = \"$HOME/My Videos\"\r\n", "VIDEOS", home / "My Videos"},
        {"escaped quote", "XDG_VIDEOS_DIR=\"$HOME/a\\\"b\"\n", "VIDEOS", home / "a\"b"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        // The rows show an entry is read only when double-quoted and either absolute or starting
        // with $HOME/; the last matching line wins, and leading spaces, spaces around the equals
        // sign, CRLF and a backslash-escaped quote are accepted.
        EXPECT_EQ(shell::parse_user_dir(row.text, row.key, home), row.folder);
    }
}

TEST(UserDirs, FileLiesInAnAbsoluteConfigHomeElseInDotConfig)
{
    const std::filesystem::path home = "/home/ann";
    // The config home is used only when absolute; an empty, relative or null one falls back to
    // home/.config.
    EXPECT_EQ(shell::user_dirs_file("/etc/cfg", home), "/etc/cfg/user-dirs.dirs");
    EXPECT_EQ(shell::user_dirs_file("relative/cfg", home), "/home/ann/.config/user-dirs.dirs");
    EXPECT_EQ(shell::user_dirs_file("", home), "/home/ann/.config/user-dirs.dirs");
    EXPECT_EQ(shell::user_dirs_file(nullptr, home), "/home/ann/.config/user-dirs.dirs");
}

}  // namespace
