#pragma once
// The user's folders from the XDG file user-dirs.dirs: lines such as XDG_VIDEOS_DIR="$HOME/Videos".

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace shell {

// The folder of `name` ("VIDEOS", "PICTURES", "DOWNLOAD") in the text of a user-dirs.dirs file, with
// "$HOME" replaced by `home`; none when the file has no such entry or the entry is not a folder path.
std::optional<std::filesystem::path> parse_user_dir(std::string_view file_text, std::string_view name,
                                                    const std::filesystem::path& home);

// Where user-dirs.dirs lies: in $XDG_CONFIG_HOME when that is an absolute path, else in ~/.config.
// `home` is $HOME, or the user database's entry when $HOME is unset or empty.
std::filesystem::path user_dirs_file(const char* xdg_config_home, const std::filesystem::path& home);

// $HOME, or the user database's home folder when $HOME is unset or empty; none without either.
std::optional<std::filesystem::path> home_folder();

// The folder of `name` for this process's user, from its environment and files.
std::optional<std::filesystem::path> user_dir(std::string_view name);

}  // namespace shell
