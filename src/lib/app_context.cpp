/*
 * Reads the embedded configuration and capability texts into a shell::Config, then adds the window
 * icon and the embedded file table.
 */
#include "lib/app_context.hpp"

#include "lib/config_reader.hpp"
#include "lib/embedded.hpp"

#include <cstdio>
#include <cstdlib>

namespace lib {

shell::Config generate_app_context(shell::EmbeddedFiles files)
{
    auto config = read_config(embedded::app_config, embedded::capabilities);
    if (!config) {
        std::fprintf(stderr, "the built-in configuration does not read: %s\n", config.error().text.c_str());
        // A record that does not read is an internal fault, so the process ends here.
        std::abort();
    }
    // 32 by 32 pixels; the span refers to the embedded bytes rather than copying them.
    config->icon = shell::WindowIcon{32, 32, std::span<const std::uint8_t>(embedded::icon_rgba)};
    config->files = std::move(files);
    return std::move(*config);
}

}  // namespace lib
