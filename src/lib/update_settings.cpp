#include "lib/update_settings.hpp"

#include "update/minisign.hpp"

#include <cctype>
#include <string>

namespace lib {

namespace {

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix)
{
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
    return true;
}

}  // namespace

Result<void> check_update_endpoint(std::string_view address)
{
    const std::string quoted = "updater endpoint `" + std::string(address) + "`";
    constexpr std::string_view scheme = "https://";
    if (!starts_with_ignoring_case(address, scheme)) return fail(quoted + " is not an HTTPS address");
    std::string_view rest = address.substr(scheme.size());
    auto path_start = rest.find('/');
    std::string_view authority = rest.substr(0, path_start);
    if (authority.empty() || authority.find_first_of("?#") != std::string_view::npos)
        return fail(quoted + " has no host");
    if (path_start == std::string_view::npos || rest.substr(path_start) != "/latest.json")
        return fail(quoted + " must have the path /latest.json");
    return {};
}

Result<void> check_update_key(std::string_view key)
{
    // The length check runs first, so a key of any other length never reaches the minisign reader.
    if (key.size() != 152 || !minisign::read_public_key_base64(key))
        return fail("updater pubkey must be the base64 text (152 characters) of a minisign public-key file");
    return {};
}

}  // namespace lib
