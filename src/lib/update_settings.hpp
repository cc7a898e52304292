#pragma once
// The rules for the updater's build settings: the release manifest's address and the key that signs
// update packages. The configuration reader applies them, so a build with a wrong setting fails.

#include "base/result.hpp"

#include <string_view>

namespace lib {

// An HTTPS address with a host and exactly the path "/latest.json" (no query, no fragment).
Result<void> check_update_endpoint(std::string_view address);

// The base64 form (152 characters) of a minisign public-key file.
Result<void> check_update_key(std::string_view key);

}  // namespace lib
