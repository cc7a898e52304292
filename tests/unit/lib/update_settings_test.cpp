// The build refuses updater settings other than an HTTPS address of "/latest.json" and the base64 text of
// a minisign public-key file; the build runs this same reader over config/app.json.

#include "support/files.hpp"
#include "lib/config_reader.hpp"
#include "lib/update_settings.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace {

// The base64 of a minisign public-key file ("untrusted comment: minisign public key FD9AF09B27F3A422",
// then the key line).
const std::string key =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgRkQ5QUYwOUIyN0YzQTQyMgpSV1FpcFBNbm0vQ2EvVHRneVBRZnhqeTNZaCtHQ2k2R3k2YVZ6Z1E2Z3B4TW8vWGJ4eHNDQktlTgo=";

using test_support::read_file;

// Fills the two placeholders in the source tree's config/app.json and reads it with
// capabilities.json, so every case runs the real configuration through read_config.
Result<shell::Config> read_with(const std::string& endpoint, const std::string& pubkey)
{
    const std::string config_dir = std::string(std::getenv("VELACAST_SOURCE_DIR")) + "/config/";
    std::string app = read_file(config_dir + "app.json");
    // 17 and 15 are the lengths of "@UPDATE_ENDPOINT@" and "@UPDATE_PUBKEY@". Each token must
    // occur in app.json, or find returns npos and replace throws std::out_of_range.
    app.replace(app.find("@UPDATE_ENDPOINT@"), 17, endpoint);
    app.replace(app.find("@UPDATE_PUBKEY@"), 15, pubkey);
    return lib::read_config(app, read_file(config_dir + "capabilities.json"));
}

TEST(UpdateSettings, AcceptsAnHttpsManifestAddressAndAMinisignKey)
{
    // The key text must be exactly 152 characters long, the length the reader's error message
    // demands.
    ASSERT_EQ(key.size(), 152u);
    struct Case {
        const char* endpoint;
        const std::string& pubkey;
    } cases[] = {
        {"https://updates.example.org/latest.json", key},
        {"HTTPS://updates.example.org:8443/latest.json", key},
        {"https://127.0.0.1:4443/latest.json", key},
    };
    // The scheme is matched without regard to case, and an explicit port or an IP-address host is
    // accepted, as long as the path is /latest.json.
    for (const auto& row : cases) {
        SCOPED_TRACE(row.endpoint);
        auto config = read_with(row.endpoint, row.pubkey);
        ASSERT_TRUE(config) << config.error().text;
        EXPECT_EQ(config->updater.endpoints, std::vector<std::string>{row.endpoint});
        EXPECT_EQ(config->updater.public_key, key);
    }
    // An empty endpoint and an empty key together are accepted and leave the updater with no
    // endpoints.
    auto none = read_with("", "");
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->updater.endpoints.empty());
}

TEST(UpdateSettings, RefusesEverythingElse)
{
    // A wrong length, text that is not base64, and base64 of a file whose first line is no comment
    // line all produce this one message.
    const std::string key_error = "updater pubkey must be the base64 text (152 characters) of a minisign public-key file";
    std::string not_a_key_file = key;
    not_a_key_file[0] = 'e';  // "yuntrusted…": not a comment line
    // Only the exact path /latest.json passes: another directory, no path at all, or a query
    // string get the path message. A missing host is reported separately, and each message quotes
    // the endpoint in backticks.
    struct Case {
        const char* name;
        std::string endpoint;
        std::string pubkey;
        std::string error;
    } cases[] = {
        {"plain HTTP", "http://updates.example.org/latest.json", key,
         "updater endpoint `http://updates.example.org/latest.json` is not an HTTPS address"},
        {"another scheme", "ftp://updates.example.org/latest.json", key,
         "updater endpoint `ftp://updates.example.org/latest.json` is not an HTTPS address"},
        {"another path", "https://updates.example.org/releases/latest.json", key,
         "updater endpoint `https://updates.example.org/releases/latest.json` must have the path /latest.json"},
        {"no path", "https://updates.example.org", key, "updater endpoint `https://updates.example.org` must have the path /latest.json"},
        {"a query", "https://updates.example.org/latest.json?v=1", key,
         "updater endpoint `https://updates.example.org/latest.json?v=1` must have the path /latest.json"},
        {"no host", "https:///latest.json", key, "updater endpoint `https:///latest.json` has no host"},
        {"a short key", "https://u.example/latest.json", key.substr(0, 151), key_error},
        {"a key of 152 characters that is not base64", "https://u.example/latest.json", std::string(152, '!'), key_error},
        {"the base64 of something else", "https://u.example/latest.json", not_a_key_file, key_error},
        {"an endpoint without a key", "https://u.example/latest.json", "", "updater endpoints need a pubkey"},
    };
    // An endpoint with an empty key gets its own message, distinct from the one for a malformed
    // key.
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        auto config = read_with(row.endpoint, row.pubkey);
        ASSERT_FALSE(config);
        EXPECT_EQ(config.error().text, row.error);
    }
}

}  // namespace
