#pragma once
// The shell's raw-byte channel to the page is the neutral PageChannel (base/app_link.hpp), so the
// modules below the application hold the shell's channels without knowing the shell.

#include "base/app_link.hpp"

#include <cstdint>
#include <optional>
#include <string_view>

namespace shell {

using Channel = ::PageChannel;

// "__CHANNEL__:{id}" as the page writes a channel into its arguments; none for anything else.
std::optional<std::uint64_t> parse_channel_reference(std::string_view text);

}  // namespace shell
