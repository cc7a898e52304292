// The configuration record built into the program, and the page files it serves.

#include "support/files.hpp"
#include "lib/app_context.hpp"
#include "lib/config_reader.hpp"
#include "lib/embedded.hpp"
#include "lib/run.hpp"
#include "shell/brotli.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

using test_support::read_file;

// Checks the record that build_configuration returns: the product identity, a single window with
// its size limits and flags, the icon, and the updater endpoints.
TEST(Configuration, DescribesTheProgramAndWindowMain)
{
    shell::Config config = lib::build_configuration();
    EXPECT_EQ(config.product_name, "Velacast");
    EXPECT_EQ(config.version, "0.2.1");
    EXPECT_EQ(config.identifier, "app.velacast.desktop");
    ASSERT_EQ(config.windows.size(), 1u);
    const auto& window = config.windows[0];
    EXPECT_EQ(window.label, "main");
    EXPECT_EQ(window.url, "index.html");
    EXPECT_EQ(window.title, "Velacast");
    EXPECT_EQ(window.width, 1040);
    EXPECT_EQ(window.height, 760);
    EXPECT_EQ(window.min_width, 820);
    EXPECT_EQ(window.min_height, 560);
    EXPECT_TRUE(window.resizable && window.decorations && window.visible);
    EXPECT_FALSE(window.fullscreen || window.maximized || window.always_on_top || window.transparent);
    EXPECT_EQ(config.icon.width, 32);
    // 4096 bytes at width 32 is 32 rows of 32 RGBA pixels, four bytes each.
    EXPECT_EQ(config.icon.rgba.size(), 4096u);
    // The built-in record carries no update endpoints; the update-settings tests supply them
    // through read_config instead.
    EXPECT_TRUE(config.updater.endpoints.empty());
}

TEST(Configuration, GrantsExactlyTheTwelveOperationsThePageCalls)
{
    shell::Config config = lib::build_configuration();
    // One capability entry, bound to the main window, lists the allowed operations. Comparing
    // whole sets means an extra grant fails as surely as a missing one.
    ASSERT_EQ(config.capabilities.size(), 1u);
    const auto& grants = config.capabilities[0];
    EXPECT_EQ(grants.window, "main");
    EXPECT_EQ(grants.operations, (std::set<std::string>{
        "app:version", "event:listen", "window:set_size", "window:set_title", "window:set_always_on_top",
        "window:start_dragging", "window:toggle_maximize", "clipboard:write_image", "opener:reveal_item_in_dir",
        "updater:check", "updater:download_and_install", "process:restart"}));
    // The URL schemes are compared as an exact set as well.
    EXPECT_EQ(grants.url_schemes, (std::set<std::string>{"mailto", "tel", "http", "https"}));
}

TEST(Configuration, SettingsOfTheWrongTypeAreErrorsNotExceptions)
{
    // Each case builds an otherwise valid app record with one setting of the wrong JSON type.
    // read_config must return an error that names that setting, not throw.
    const std::string window = R"("windows": [{"label": "main", "url": "index.html", "title": "T"}])";
    const std::string head = R"({"productName": "P", "version": "1", "identifier": "a.b", )";
    struct Case {
        const char* name;
        std::string app;
        std::string error;
    };
    const Case cases[] = {
        {"updater that is no object", head + window + R"(, "updater": "https://x"})",
         R"(updater: invalid type: string "https://x", expected an object)"},
        {"setting that is no boolean", head + window + R"(, "globalScriptInterface": "yes"})",
         R"(globalScriptInterface: invalid type: string "yes", expected a boolean)"},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        // The second argument is the capabilities text, kept minimal and valid so only the app
        // setting can fail.
        auto config = lib::read_config(row.app, R"({"windows": ["main"]})");
        ASSERT_FALSE(config);
        EXPECT_EQ(config.error().text, row.error);
    }
}

TEST(Configuration, EmbedsThePageBuildCompressed)
{
    // The environment variable must name the build directory; the page build is read from its
    // ui-dist folder.
    std::filesystem::path dist = std::filesystem::path(std::getenv("VELACAST_BINARY_DIR")) / "ui-dist";
    auto files = lib::embedded::files();
    ASSERT_EQ(files.files.size(), 3u);
    std::string script;
    for (const auto& file : files.files) {
        SCOPED_TRACE(file.path);
        // Each file is stored Brotli-compressed, and decompressing it must give back exactly the
        // bytes on disk.
        auto content = shell::brotli_decompress(file.brotli);
        ASSERT_TRUE(content);
        // Embedded paths begin with a slash. substr(1) drops it, because joining an absolute path
        // with operator/ would replace dist instead of appending to it.
        auto on_disk = read_file(dist / file.path.substr(1));
        EXPECT_EQ(std::string(content->begin(), content->end()), on_disk);
        // Compression must actually shrink each file.
        EXPECT_LT(file.brotli.size(), on_disk.size());
        // Keeps the script's text for hashing; if more than one .js file were embedded, the last
        // one would win.
        if (file.path.ends_with(".js")) script = on_disk;
    }
    // script_hash has the form 'sha256-' plus the base64 of the script's SHA-256, in single
    // quotes. The 32-byte digest encodes to 44 characters plus a terminator, which fits the
    // 64-byte buffer.
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(script.data()), script.size());
    char base64[64];
    sodium_bin2base64(base64, sizeof base64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
    EXPECT_EQ(files.script_hash, std::string("'sha256-") + base64 + "'");
}

}  // namespace
