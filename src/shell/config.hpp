#pragma once
// The configuration record that the shell is built from: identity, windows, grants, updater settings,
// the window icon and the embedded page files. Plain data, built once before the shell exists.

#include <cstdint>
#include <map>
#include <set>
#include <span>
#include <string>
#include <vector>

namespace shell {

// One file of the page, stored as a raw Brotli stream.
struct EmbeddedFile {
    std::string path;                   // "/index.html", "/assets/index-….js"
    std::span<const std::uint8_t> brotli;  // compressed bytes, static storage
};

struct EmbeddedFiles {
    std::vector<EmbeddedFile> files;
    std::string script_hash;  // "'sha256-…'" of the page's script
};

struct WindowConfig {
    std::string label;
    std::string url;  // start page, a path of the embedded files without the leading slash
    std::string title;
    int width = 800;
    int height = 600;
    int min_width = 0;
    int min_height = 0;
    bool resizable = true;
    bool decorations = true;
    bool visible = true;
    bool fullscreen = false;
    bool maximized = false;
    bool always_on_top = false;
    bool transparent = false;
};

// The shell operations that the page of one window may call, by "group:operation" names such as
// "window:set_size". Every operation not listed is refused.
struct Capability {
    std::string window;
    std::set<std::string> operations;
    std::set<std::string> url_schemes;  // for "opener:open_url"
};

struct UpdaterConfig {
    std::vector<std::string> endpoints;
    std::string public_key;  // minisign public key file, base64
};

struct WindowIcon {
    int width = 0;
    int height = 0;
    std::span<const std::uint8_t> rgba;  // width × height × 4 bytes, static storage
};

struct Config {
    std::string product_name;
    std::string version;
    std::string identifier;
    std::vector<WindowConfig> windows;
    std::vector<Capability> capabilities;
    UpdaterConfig updater;
    WindowIcon icon;
    bool global_script_interface = false;
    EmbeddedFiles files;
};

}  // namespace shell
