#pragma once
// The script the shell injects into its own page: the bridge (calls, events, channels) and drag regions.

#include <string>

namespace shell {

// `window` is the label of the window the page runs in.
std::string page_script(const std::string& key, const std::string& origin, bool global_interface,
                        const std::string& window);

}  // namespace shell
