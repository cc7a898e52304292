/*
 * Fills the bundled script's placeholders by plain text replacement: the key, the origin, the
 * window label as a JSON string literal, and a true or false flag.
 */
#include "shell/page_script.hpp"

#include "base/json_reader.hpp"

namespace shell {

namespace {

// page_script.js, wrapped into a raw string literal by the build.
constexpr const char* script_template =
#include "page_script.inc"
    ;

std::string replace(std::string text, const std::string& from, const std::string& to)
{
    // Searching resumes after the inserted text, so a replacement that itself contains the
    // placeholder is not expanded again.
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

}  // namespace

std::string page_script(const std::string& key, const std::string& origin, bool global_interface,
                        const std::string& window)
{
    std::string script = replace(script_template, "@KEY@", key);
    script = replace(std::move(script), "@ORIGIN@", origin);
    script = replace(std::move(script), "@WINDOW@", json::write(json::Json(window)));
    return replace(std::move(script), "@GLOBAL@", global_interface ? "true" : "false");
}

}  // namespace shell
