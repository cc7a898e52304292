#pragma once
// Wi-Fi debugging: switching a phone on the cable to adb over the network, and connecting to or
// disconnecting from a phone by its network address. Each call blocks while adb runs and while it pauses.

#include "base/result.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace session {

// The phone's address on its Wi-Fi interface, from the output of `ip route` on the phone: the token after
// "src" on the first line that mentions "wlan" and has one.
std::optional<std::string> find_wifi_address(std::string_view routes);

// Reads the phone's Wi-Fi address, puts its adb daemon on TCP port 5555, waits 1.5 s for the daemon to
// restart, and connects. Answers "{address}:5555".
Result<std::string> enable_wireless(std::string_view serial);

// Connects to an address, adding ":5555" when it has no ':'. Answers the address used.
Result<std::string> connect_wireless(std::string_view address);

// Runs `adb connect`; answers the address once adb reports it connected.
Result<std::string> adb_connect(std::string_view address);

// Runs `adb disconnect` with the address as given.
Result<void> disconnect_wireless(std::string_view address);

}  // namespace session
