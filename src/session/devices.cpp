/*
 * Lists the phones adb reports and turns each line of `adb devices -l` into a DeviceInfo with a
 * hint for the user. list_devices first makes sure the adb server was started once in this
 * process, then runs the listing. When the error text looks like a server that is not up yet, it
 * runs the listing once more, and it hands the output to parse_device_lines. to_json turns each
 * entry into its JSON object.
 */
#include "session/devices.hpp"

#include "base/text.hpp"
#include "session/adb.hpp"

#include <chrono>
#include <mutex>
#include <span>
#include <thread>

namespace session {

namespace {

// Whether "start-server" has succeeded in this process. The mutex is held while it runs, so concurrent
// listings wait for one start instead of starting several.
struct AdbServerStarted {
    std::mutex mutex;
    bool started = false;  // guarded by mutex
};

AdbServerStarted& adb_server_started()
{
    // A function-local static is built once, on first use, even when several threads call at the
    // same time.
    static AdbServerStarted flag;
    return flag;
}

void ensure_adb_server_started()
{
    AdbServerStarted& flag = adb_server_started();
    // The lock is held while adb runs, so a second caller blocks until the first start has
    // finished and then sees its result.
    std::lock_guard lock(flag.mutex);
    // A failure is not reported: the listing below says what is wrong, and the next listing tries again.
    if (!flag.started) flag.started = run_adb(std::nullopt, {"start-server"}).has_value();
}

std::optional<std::string> hint_for_state(std::string_view state)
{
    if (state == "device") return std::nullopt;
    if (state == "offline") return "The phone is offline. Reconnect the cable, or turn USB debugging off and on again.";
    if (state == "unauthorized")
        return "Unlock the phone and tap \"Allow\" on the USB debugging prompt. If no prompt appears, unplug and "
               "reconnect the cable.";
    if (state == "no") return "No permission to access the device. On Linux, add a udev rule for Android devices.";
    // Any other state word is reported as it is, e.g. "recovery" gives Device state is "recovery".
    return "Device state is \"" + std::string(state) + "\".";
}

std::optional<std::string> model_from_tokens(std::span<const std::string_view> tokens)
{
    constexpr std::string_view prefix = "model:";
    for (std::string_view token : tokens) {
        // Only the first token with the prefix counts; later ones are not looked at.
        if (!token.starts_with(prefix)) continue;
        std::string model(token.substr(prefix.size()));
        for (char& c : model) {
            if (c == '_') c = ' ';
        }
        return model;
    }
    return std::nullopt;
}

// The server not being up yet reads like this in adb's complaints.
bool server_not_ready(const Error& error)
{
    return contains(error.text, "daemon") || contains(error.text, "ADB Server");
}

}  // namespace

json::Json to_json(const DeviceInfo& device)
{
    json::Json object = json::Json::object();
    object["serial"] = device.serial;
    object["state"] = device.state;
    object["model"] = device.model ? json::Json(*device.model) : json::Json(nullptr);
    object["wireless"] = device.wireless;
    object["hint"] = device.hint ? json::Json(*device.hint) : json::Json(nullptr);
    return object;
}

std::vector<DeviceInfo> parse_device_lines(std::string_view output)
{
    std::vector<DeviceInfo> devices;
    std::vector<std::string_view> lines = split_lines(output);
    // The loop starts at 1, so the header line is never parsed as a device.
    for (size_t i = 1; i < lines.size(); ++i) {
        std::vector<std::string_view> tokens = split_white_space(lines[i]);
        // Blank lines and lines of a single token are skipped instead of failing the parse.
        if (tokens.size() < 2) continue;
        DeviceInfo device;
        device.serial = tokens[0];
        device.state = tokens[1];
        device.model = model_from_tokens(std::span(tokens).subspan(2));
        // A serial in host:port form, or one that holds the TLS-connect marker, counts as
        // wireless.
        device.wireless = contains(device.serial, ":") || contains(device.serial, "._adb-tls-connect.");
        device.hint = hint_for_state(device.state);
        devices.push_back(std::move(device));
    }
    return devices;
}

Result<std::vector<DeviceInfo>> list_devices()
{
    ensure_adb_server_started();
    auto listing = run_adb(std::nullopt, {"devices", "-l"});
    // Only this kind of error is retried, and only once; any other failure goes straight to the
    // caller.
    if (!listing && server_not_ready(listing.error())) {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        listing = run_adb(std::nullopt, {"devices", "-l"});
    }
    if (!listing) return fail(listing.error());
    return parse_device_lines(*listing);
}

}  // namespace session
