#pragma once
// The script the shell injects into its own page: the bridge (calls, events, channels) and drag regions.

#include <string>

namespace shell {

std::string page_script(const std::string& key, const std::string& origin, bool global_interface);

}  // namespace shell
