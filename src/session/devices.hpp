#pragma once
// The phones that `adb` sees, as the Devices page lists them.

#include "base/json_reader.hpp"
#include "base/result.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace session {

// One entry of the device list. The fields are in the order of the keys of its JSON object.
struct DeviceInfo {
    std::string serial;                // the first token of the device's line
    std::string state;                 // adb's state word, e.g. "device", "unauthorized"
    std::optional<std::string> model;  // "model:Pixel_7" gives "Pixel 7"
    bool wireless = false;             // connected over the network
    std::optional<std::string> hint;   // what the user can do about the state; none for "device"

    bool operator==(const DeviceInfo&) const = default;
};

// {"serial":…,"state":…,"model":…|null,"wireless":…,"hint":…|null}
json::Json to_json(const DeviceInfo& device);

// Reads the output of `adb devices -l`: the first line (adb's header) is skipped, then one entry per
// line with at least a serial and a state. Never fails.
std::vector<DeviceInfo> parse_device_lines(std::string_view output);

// Starts the adb server on the first call that can (once it started, never again), then lists the
// devices. A listing that fails because the server is not ready yet is tried once more after 500 ms.
// Blocks while adb runs. Errors: run_adb's texts, unchanged.
Result<std::vector<DeviceInfo>> list_devices();

}  // namespace session
