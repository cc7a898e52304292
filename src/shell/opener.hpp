#pragma once
// Opening URLs in the desktop's default handler and revealing files in its file manager.

#include "base/result.hpp"

#include <set>
#include <string>

namespace shell {

// Opens `url` when its scheme is one of `allowed_schemes`; any other URL is refused with an error.
Result<void> open_url(const std::string& url, const std::set<std::string>& allowed_schemes);

// Shows a file or folder in the desktop's file manager (selected in its folder where the file manager
// can do that).
Result<void> reveal_in_file_manager(const std::string& path);

}  // namespace shell
