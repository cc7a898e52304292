/*
 * Tests how the session turns `adb devices -l` output into DeviceInfo entries, how one entry is
 * written as JSON, and how list_devices runs the fake adb. The parse table pins the line rules:
 * the first line is skipped, each later line needs a serial and a state token, an optional model
 * comes from the first token that starts with model:, and every state other than "device" gets a
 * hint. The list_devices test feeds the fake adb a sequence of answers and checks which failures
 * cause a single retry, which error text comes out, how many runs happened and that a retry waits.
 */
#include "session/devices.hpp"

#include "base/json_reader.hpp"
#include "fake_adb.hpp"

#include <gtest/gtest.h>

#include <chrono>

namespace {

using nlohmann::json;
using session::DeviceInfo;
using Calls = std::vector<std::vector<std::string>>;

// The expected hints for the unauthorized, no permissions and offline states; any other state
// other than device gets the sentence quoting the state word.
const std::string unauthorized_hint =
    "Unlock the phone and tap \"Allow\" on the USB debugging prompt. If no prompt appears, unplug and reconnect the cable.";
const std::string permission_hint = "No permission to access the device. On Linux, add a udev rule for Android devices.";
const std::string offline_hint = "The phone is offline. Reconnect the cable, or turn USB debugging off and on again.";

// DeviceInfo is built as serial, state, model, wireless, hint; the rows mark wireless for a serial
// with a colon and for the service-name form, never for a bare serial such as "A".
TEST(ParseDeviceLines, ReadsOneEntryPerDeviceLine)
{
    const std::string header = "List of devices attached\n";
    struct Case {
        const char* name;
        std::string output;
        std::vector<DeviceInfo> expected;
    };
    // Only the second token is the state, so "no permissions ..." yields state "no"; underscores
    // in a model become spaces, so "_x_" gives " x "; a line with one token, such as a lone
    // serial, is dropped.
    const Case cases[] = {
        {"only the header", "List of devices attached\n", {}},
        {"only the header without its line feed", "List of devices attached", {}},
        {"nothing at all", "", {}},
        {"the first line is skipped whatever it holds", "R58M123 device\n", {}},
        {"a wireless phone with its model", header + "192.168.1.20:5555      device product:panther model:Pixel_7 transport_id:3\n",
         {{"192.168.1.20:5555", "device", "Pixel 7", true, std::nullopt}}},
        {"a phone found by its service name", header + "adb-R58M123-AbCd._adb-tls-connect._tcp device\n",
         {{"adb-R58M123-AbCd._adb-tls-connect._tcp", "device", std::nullopt, true, std::nullopt}}},
        {"unauthorized without a model", header + "R58M123\tunauthorized usb:1-1 transport_id:4\n",
         {{"R58M123", "unauthorized", std::nullopt, false, unauthorized_hint}}},
        {"no permissions", header + "0123456789ABCDEF       no permissions (missing udev rules? user is in the plugdev group); see [http://developer.android.com/tools/device.html]\n",
         {{"0123456789ABCDEF", "no", std::nullopt, false, permission_hint}}},
        {"offline", header + "R58M123 offline\n", {{"R58M123", "offline", std::nullopt, false, offline_hint}}},
        {"an unknown state word is quoted", header + "R58M123 recovery\nX sideload\n",
         {{"R58M123", "recovery", std::nullopt, false, "Device state is \"recovery\"."},
          {"X", "sideload", std::nullopt, false, "Device state is \"sideload\"."}}},
        {"states are compared exactly", header + "R58M123 Device\n",
         {{"R58M123", "Device", std::nullopt, false, "Device state is \"Device\"."}}},
        {"blank lines and lone serials give nothing", header + "\n   \nR58M123\nA device\n\n",
         {{"A", "device", std::nullopt, false, std::nullopt}}},
        {"a daemon line after the header is a device like any other", header + "* daemon started successfully\n",
         {{"*", "daemon", std::nullopt, false, "Device state is \"daemon\"."}}},
        {"the first model token wins; a bare one gives an empty model", header + "A device model:_x_ model:B\nB device model: model:C\n",
         {{"A", "device", " x ", false, std::nullopt}, {"B", "device", "", false, std::nullopt}}},
        {"a model token must start with model:", header + "A device xmodel:Q Model:R\n",
         {{"A", "device", std::nullopt, false, std::nullopt}}},
        {"carriage returns before line feeds are dropped", "List\r\nA device model:P\r\nB:1 offline\r\n",
         {{"A", "device", "P", false, std::nullopt}, {"B:1", "offline", std::nullopt, true, offline_hint}}},
        {"Unicode white space separates tokens", header + "\xC2\xA0" "A\xE3\x80\x80" "device\xE2\x80\x83model:M\n",
         {{"A", "device", "M", false, std::nullopt}}},
        {"replacement characters stay in tokens", header + "A\xEF\xBF\xBD device\n",
         {{"A\xEF\xBF\xBD", "device", std::nullopt, false, std::nullopt}}},
    };
    // Each row is parsed on its own, so one failing row still lets the rest run under their own
    // trace name.
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(session::parse_device_lines(row.output), row.expected);
    }
}

// Keys come out in a fixed order, and an empty optional model or hint is written as null instead
// of being left out.
TEST(DeviceInfo, WritesItsKeysInOrderWithNulls)
{
    EXPECT_EQ(::json::write(session::to_json({"A:5555", "device", std::nullopt, true, std::nullopt})),
              R"({"serial":"A:5555","state":"device","model":null,"wireless":true,"hint":null})");
    EXPECT_EQ(::json::write(session::to_json({"B", "offline", "Pixel 7", false, "h"})),
              R"({"serial":"B","state":"offline","model":"Pixel 7","wireless":false,"hint":"h"})");
}

// A scenario with one rule answering start-server and the given rule answering `devices -l`; the
// caller's rule carries the answers.
json listing(json devices_rule)
{
    devices_rule["match"] = {"devices", "-l"};
    return {{"rules", {{{"match", {"start-server"}}}, devices_rule}}};
}

// Only a first failure whose stderr holds the daemon or server phrases of the first two rows is
// retried, and only once; the last row shows looser mentions of the same words fail at once.
TEST(ListDevices, RetriesOnceWhenTheServerWasNotReady)
{
    const json ready = {{"stdout", "List of devices attached\nA device\n"}};
    const json no_daemon = {{"exit", 1}, {"stderr", "* cannot connect to daemon"}};
    const json no_server = {{"exit", 1}, {"stderr", "ADB Server didn't ACK"}};
    struct Case {
        const char* name;
        json responses;
        bool ok;
        std::string error;
        size_t runs;
    };
    const Case cases[] = {
        {"daemon, then ready", {no_daemon, ready}, true, "", 2},
        {"ADB Server, then ready", {no_server, ready}, true, "", 2},
        {"two failures answer the second", {no_daemon, {{"exit", 1}, {"stderr", "still no daemon"}}}, false,
         "adb devices -l failed: still no daemon", 2},
        {"other failures are not retried", {{{"exit", 1}, {"stderr", "Daemon? adb server?"}}, ready}, false,
         "adb devices -l failed: Daemon? adb server?", 1},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        // The fake gives the listed responses to successive `devices -l` runs, so a second run
        // sees the second entry.
        test::FakeAdb fake(listing({{"responses", row.responses}}));
        auto start = std::chrono::steady_clock::now();
        auto devices = session::list_devices();
        auto elapsed = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(devices.has_value(), row.ok);
        if (devices) {
            // The ready output parses to one non-wireless device with neither model nor hint.
            EXPECT_EQ(*devices, (std::vector<DeviceInfo>{{"A", "device", std::nullopt, false, std::nullopt}}));
        } else {
            EXPECT_EQ(devices.error().text, row.error);
        }
        // Calls(row.runs, ...) holds row.runs copies of the same argument list, e.g. two for a
        // retry.
        EXPECT_EQ(fake.calls_without_start_server(), Calls(row.runs, {"devices", "-l"}));
        if (row.runs == 2) {
            // A retry waits at least 500 ms after the first failure, whether the second run
            // succeeds or not.
            EXPECT_GE(elapsed, std::chrono::milliseconds(500));
        }
    }
}

}  // namespace
