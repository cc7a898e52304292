/*
 * Drives adb to move phones to and from network debugging: enable_wireless reads the phone's
 * routes, finds its Wi-Fi address, switches the daemon to TCP port 5555, pauses, then connects
 * through adb_connect, which connect_wireless also uses.
 */
#include "session/wireless.hpp"

#include "base/text.hpp"
#include "session/adb.hpp"

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

namespace session {

std::optional<std::string> find_wifi_address(std::string_view routes)
{
    for (std::string_view line : split_lines(routes)) {
        if (!contains(line, "wlan")) continue;
        std::vector<std::string_view> tokens = split_white_space(line);
        // A line whose last token is "src" gives nothing, and the search goes on to the next wlan
        // line.
        auto src = std::find(tokens.begin(), tokens.end(), "src");
        if (src != tokens.end() && src + 1 != tokens.end()) return std::string(*(src + 1));
    }
    return std::nullopt;
}

Result<std::string> enable_wireless(std::string_view serial)
{
    std::string routes = TRY(run_adb(serial, {"shell", "ip", "route"}));
    std::optional<std::string> address = find_wifi_address(routes);
    if (!address)
        return fail("The phone doesn't seem to be on Wi-Fi. Connect it to the same network as this computer.");
    // The address is looked up before the switch, so a phone without one is left untouched.
    TRY(run_adb(serial, {"tcpip", "5555"}));
    // adb's daemon on the phone restarts to listen on TCP; connecting at once would be refused.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    return adb_connect(*address + ":5555");
}

Result<std::string> connect_wireless(std::string_view address)
{
    // Any colon is taken as a port already given, so the address goes on as it is.
    if (contains(address, ":")) return adb_connect(address);
    return adb_connect(std::string(address) + ":5555");
}

Result<std::string> adb_connect(std::string_view address)
{
    std::string output = TRY(run_adb(std::nullopt, {"connect", std::string(address)}));
    // adb answers success with "connected to" and also "already connected to"; both mean connected.
    if (contains(output, "connected to")) return std::string(address);
    return fail("Could not connect to " + std::string(address) + ": " + std::string(trim_white_space(output))
                + ". Check that the phone and computer are on the same Wi-Fi.");
}

Result<void> disconnect_wireless(std::string_view address)
{
    TRY(run_adb(std::nullopt, {"disconnect", std::string(address)}));
    return {};
}

}  // namespace session
