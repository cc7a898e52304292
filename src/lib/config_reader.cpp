/*
 * Turns the two configuration texts into a shell::Config. read_config parses both texts, then
 * reads the identity fields, the optional script-interface flag, the windows, the updater section
 * and the single capability. Each helper returns the first error it meets, prefixed with the
 * field's key where it has one. TRY passes that error straight up, so one bad field ends the whole
 * read.
 */
#include "lib/config_reader.hpp"

#include "base/json_reader.hpp"
#include "lib/update_settings.hpp"

namespace lib {

namespace {

// A missing key gets json::missing_field's text. A value that is not a string gets the reader's
// error after the key, as in "url: ...".
Result<std::string> text_at(const json::Value& object, const char* key)
{
    auto found = object.find(key);
    if (found == object.end()) return fail(json::missing_field(key));
    auto text = json::read_string(*found);
    if (!text) return fail(std::string(key) + ": " + text.error().text);
    return text;
}

// An absent key gives the fallback. A present value must pass read_u16, so it is 0 to 65535 and
// fits an int unchanged; anything else fails with the key's name.
Result<int> size_at(const json::Value& object, const char* key, int fallback)
{
    auto found = object.find(key);
    if (found == object.end()) return fallback;
    auto number = json::read_u16(*found);
    if (!number) return fail(std::string(key) + ": " + number.error().text);
    return static_cast<int>(*number);
}

Result<shell::WindowConfig> read_window(const json::Value& object)
{
    shell::WindowConfig window;
    window.label = TRY(text_at(object, "label"));
    window.url = TRY(text_at(object, "url"));
    window.title = TRY(text_at(object, "title"));
    // The defaults are an 800 by 600 window with no minimum. For example, width 640 with minWidth
    // 800 fails the check below.
    window.width = TRY(size_at(object, "width", 800));
    window.height = TRY(size_at(object, "height", 600));
    window.min_width = TRY(size_at(object, "minWidth", 0));
    window.min_height = TRY(size_at(object, "minHeight", 0));
    if (window.width < window.min_width || window.height < window.min_height)
        return fail("window `" + window.label + "`: its size is below its minimum size");
    return window;
}

// An unset build setting leaves its placeholder, which means "none".
bool is_placeholder(const std::string& text)
{
    // A single "@" counts as a placeholder too, since its first and last characters are the same.
    return text.empty() || (text.front() == '@' && text.back() == '@');
}

Result<shell::UpdaterConfig> read_updater(const json::Value& object)
{
    // read_config passes an empty object when the updater key is absent.
    if (!object.is_object()) return fail("updater: " + json::invalid_type(object, "an object"));
    shell::UpdaterConfig updater;
    // Placeholder endpoints are skipped. Every other endpoint must be a string and pass
    // check_update_endpoint, or the read ends.
    for (const auto& endpoint : object.value("endpoints", json::Value::array())) {
        auto address = TRY(json::read_string(endpoint));
        if (is_placeholder(address)) continue;
        TRY(check_update_endpoint(address));
        updater.endpoints.push_back(address);
    }
    // The pubkey field must be present even when every endpoint is a placeholder. Only its value
    // may be a placeholder.
    auto key = TRY(text_at(object, "pubkey"));
    if (!is_placeholder(key)) {
        TRY(check_update_key(key));
        updater.public_key = key;
    }
    // Real endpoints without a real key fail, while a real key with no endpoints is allowed.
    if (!updater.endpoints.empty() && updater.public_key.empty()) return fail("updater endpoints need a pubkey");
    return updater;
}

Result<shell::Capability> read_capability(const json::Value& object)
{
    shell::Capability capability;
    auto windows = object.value("windows", json::Value::array());
    // An absent window list counts as zero, so it fails just as several windows do.
    if (windows.size() != 1) return fail("a capability names exactly one window");
    capability.window = TRY(json::read_string(windows[0]));
    for (const auto& permission : object.value("permissions", json::Value::array())) {
        auto name = TRY(json::read_string(permission));
        // Only a colon is required, so "a:b" and ":" both pass.
        if (name.find(':') == std::string::npos) return fail("permission `" + name + "` is not of the form group:operation");
        capability.operations.insert(name);
    }
    for (const auto& scheme : object.value("urlSchemes", json::Value::array()))
        capability.url_schemes.insert(TRY(json::read_string(scheme)));
    return capability;
}

}  // namespace

Result<shell::Config> read_config(std::string_view app_json, std::string_view capabilities_json)
{
    auto app = TRY(json::parse(app_json));
    auto capabilities = TRY(json::parse(capabilities_json));
    // Both texts must parse and be objects. A parse error in app_json is reported before anything
    // in capabilities_json.
    if (!app.is_object() || !capabilities.is_object()) return fail("the configuration must be JSON objects");

    shell::Config config;
    config.product_name = TRY(text_at(app, "productName"));
    config.version = TRY(text_at(app, "version"));
    config.identifier = TRY(text_at(app, "identifier"));
    // The flag is optional. When it is absent, the Config keeps its own default.
    if (auto setting = app.find("globalScriptInterface"); setting != app.end()) {
        auto enabled = json::read_bool(*setting);
        if (!enabled) return fail("globalScriptInterface: " + enabled.error().text);
        config.global_script_interface = *enabled;
    }
    for (const auto& window : app.value("windows", json::Value::array())) config.windows.push_back(TRY(read_window(window)));
    // An absent or empty windows list fails here.
    if (config.windows.empty()) return fail("the configuration has no window");
    config.updater = TRY(read_updater(app.value("updater", json::Value::object())));
    // capabilities_json holds one capability object, which becomes the only entry.
    config.capabilities.push_back(TRY(read_capability(capabilities)));
    return config;
}

}  // namespace lib
