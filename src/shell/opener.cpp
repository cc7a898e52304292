/*
 * Opens URLs through GIO's default handler once their scheme passes an allow list. Reveals a path
 * first through the session bus's FileManager1 ShowItems call, and failing that by launching the
 * default handler on its folder. Failures come back as Result errors carrying the GLib message
 * where there is one.
 */
#include "shell/opener.hpp"

#include "shell/gobject.hpp"

#include <gio/gio.h>

#include <filesystem>

namespace shell {

Result<void> open_url(const std::string& url, const std::set<std::string>& allowed_schemes)
{
    GCharPtr scheme(g_uri_parse_scheme(url.c_str()));
    if (!scheme) return fail("Not a URL: " + url);
    std::string lowered = scheme.get();
    // Schemes are compared in ASCII lower case, so "HTTPS" matches an allowed "https"; the allowed
    // set itself must therefore hold lower-case names.
    for (auto& c : lowered) c = static_cast<char>(g_ascii_tolower(c));
    if (!allowed_schemes.contains(lowered)) return fail("Opening " + lowered + " URLs is not allowed");
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) {
        GErrorPtr owned(error);
        return fail("Could not open " + url + ": " + (error ? error->message : "unknown error"));
    }
    return {};
}

Result<void> reveal_in_file_manager(const std::string& path)
{
    std::error_code error_code;
    auto absolute = std::filesystem::absolute(path, error_code);
    // A relative path is resolved against the current directory; a path that does not exist, or
    // whose check fails, is refused before anything is launched.
    if (error_code || !std::filesystem::exists(absolute, error_code)) return fail("No such file or folder: " + path);
    auto file = adopt(g_file_new_for_path(absolute.c_str()));
    GCharPtr uri(g_file_get_uri(file.get()));

    // The file managers' common D-Bus interface selects the item in its folder.
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (bus) {
        const char* uris[] = {uri.get(), nullptr};
        // ShowItems takes a list of URIs and a startup id, empty here; the call waits at most 2000
        // ms.
        GVariant* reply = g_dbus_connection_call_sync(
            bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
            "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, &error);
        g_object_unref(bus);
        if (reply) {
            g_variant_unref(reply);
            return {};
        }
    }
    // Any bus or call error is dropped here, and the folder fallback is tried instead.
    GErrorPtr ignored(error);
    error = nullptr;

    // Otherwise open the folder itself (or the folder that holds the file).
    auto folder = std::filesystem::is_directory(absolute, error_code) ? absolute : absolute.parent_path();
    auto folder_file = adopt(g_file_new_for_path(folder.c_str()));
    GCharPtr folder_uri(g_file_get_uri(folder_file.get()));
    if (!g_app_info_launch_default_for_uri(folder_uri.get(), nullptr, &error)) {
        GErrorPtr owned(error);
        return fail("Could not show " + path + ": " + (error ? error->message : "no file manager"));
    }
    return {};
}

}  // namespace shell
