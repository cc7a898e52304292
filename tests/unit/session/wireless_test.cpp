/*
 * Checks find_wifi_address against `ip route` output, then enable_wireless, connect_wireless and
 * disconnect_wireless against a FakeAdb built from JSON rules. Each test compares both the result
 * or error text and the exact adb argument lists the fake recorded, which shows which commands ran
 * and in what order.
 */
#include "session/wireless.hpp"

#include "fake_adb.hpp"

#include <gtest/gtest.h>

#include <chrono>

namespace {

using nlohmann::json;
using Calls = std::vector<std::vector<std::string>>;

// Expected error when the phone's routes have no usable Wi-Fi line.
const std::string not_on_wifi = "The phone doesn't seem to be on Wi-Fi. Connect it to the same network as this computer.";

TEST(FindWifiAddress, TakesTheTokenAfterSrcOnTheFirstWlanLineThatHasOne)
{
    struct Case {
        const char* name;
        std::string routes;
        std::optional<std::string> expected;
    };
    // In "src last on the line" the first line has nothing after src, so the second line's address
    // is taken. In "src must be a whole token" "nosrc" does not count and the final src has no
    // token after it.
    const Case cases[] = {
        {"a Wi-Fi route", "192.168.1.0/24 dev wlan0 proto kernel scope link src 192.168.1.23\n", "192.168.1.23"},
        {"only mobile data", "10.0.0.0/8 dev rmnet_data0 proto kernel scope link src 10.1.2.3\n", std::nullopt},
        {"src last on the line gives nothing", "x dev wlan0 src\ny dev wlan1 src 10.9.9.9\n", "10.9.9.9"},
        {"wlan anywhere in the line", "x dev mywlanX src fe80::1%wlan0 extra\n", "fe80::1%wlan0"},
        {"wlan is case-sensitive", "x dev WLAN0 src 1.2.3.4\n", std::nullopt},
        {"src must be a whole token", "x dev wlan0 nosrc 1.2.3.4 src\r\n", std::nullopt},
        {"the first line that gives one wins", "a dev wlan0 src 1.1.1.1\nb dev wlan1 src 2.2.2.2\n", "1.1.1.1"},
        {"CRLF lines", "a dev wlan0 src 1.1.1.1\r\n", "1.1.1.1"},
        {"empty", "", std::nullopt},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(session::find_wifi_address(row.routes), row.expected);
    }
}

// Adds the argument list to match to a response object; in these rules "*" stands where the serial
// or address varies, and "..." replaces a whole argument list.
json rule(std::vector<std::string> match, json response)
{
    response["match"] = match;
    return response;
}

// Shared successful responses for the three steps of enable_wireless.
const json routes_ok = rule({"-s", "*", "shell", "ip", "route"},
                            {{"stdout", "192.168.1.0/24 dev wlan0 proto kernel scope link src 192.168.1.23\n"}});
const json tcpip_ok = rule({"-s", "*", "tcpip", "5555"}, {{"stdout", "restarting in TCP mode port: 5555\n"}});
const json connect_ok = rule({"connect", "*"}, {{"stdout", "connected to 192.168.1.23:5555\n"}});

TEST(EnableWireless, SwitchesToTcpPausesAndConnects)
{
    test::FakeAdb fake(json{{"rules", {routes_ok, tcpip_ok, connect_ok}}});
    auto start = std::chrono::steady_clock::now();
    auto address = session::enable_wireless("R58M123");
    auto elapsed = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(address) << address.error().text;
    EXPECT_EQ(*address, "192.168.1.23:5555");
    // The elapsed time shows a pause of at least 1.5 s between tcpip and connect, and the address
    // is the route's src plus port 5555.
    EXPECT_GE(elapsed, std::chrono::milliseconds(1500));
    EXPECT_EQ(fake.calls(), (Calls{{"-s", "R58M123", "shell", "ip", "route"},
                                   {"-s", "R58M123", "tcpip", "5555"},
                                   {"connect", "192.168.1.23:5555"}}));
}

TEST(EnableWireless, StopsAtTheFirstFailure)
{
    // These recorded call lists show that no adb command runs after the failing one.
    const Calls routes = {{"-s", "R", "shell", "ip", "route"}};
    const Calls routes_and_tcpip = {{"-s", "R", "shell", "ip", "route"}, {"-s", "R", "tcpip", "5555"}};
    struct Case {
        const char* name;
        json rules;
        std::string error;
        Calls calls;
    };
    const Case cases[] = {
        {"ip route fails", {rule({"..."}, {{"exit", 1}, {"stderr", "device 'R' not found"}})},
         "adb shell ip route failed: device 'R' not found", routes},
        {"no Wi-Fi route", {rule({"-s", "R", "shell", "ip", "route"}, {{"stdout", "10.0.0.0/8 dev rmnet0 src 10.1.1.1\n"}})},
         not_on_wifi, routes},
        {"tcpip fails", {routes_ok, rule({"-s", "R", "tcpip", "5555"}, {{"exit", 1}, {"stderr", "error: closed"}})},
         "adb tcpip 5555 failed: error: closed", routes_and_tcpip},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        test::FakeAdb fake(json{{"rules", row.rules}});
        auto address = session::enable_wireless("R");
        ASSERT_FALSE(address);
        EXPECT_EQ(address.error().text, row.error);
        EXPECT_EQ(fake.calls(), row.calls);
    }
}

TEST(ConnectWireless, AddsThePortOnlyWhenMissingAndChecksAdbsWords)
{
    struct Case {
        const char* name;
        std::string address;
        json response;
        std::string connected_to;  // the address passed to adb
        bool ok;
        std::string text;
    };
    // Port 5555 is added only to addresses without a port, and spaces are kept, as " h " shows.
    // Success depends on stdout starting with adb's words, not on the address they name
    // ("connected to x" passes). Failure text is the trimmed stdout, and a non-zero exit reports
    // stderr instead.
    const Case cases[] = {
        {"no port", "192.168.1.23", {{"stdout", "connected to 192.168.1.23:5555\n"}}, "192.168.1.23:5555", true,
         "192.168.1.23:5555"},
        {"own port", "192.168.1.23:4444", {{"stdout", "connected to x"}}, "192.168.1.23:4444", true,
         "192.168.1.23:4444"},
        {"already connected counts", "h:1", {{"stdout", "already connected to h:1\n"}}, "h:1", true, "h:1"},
        {"not trimmed", " h ", {{"stdout", "connected to"}}, " h :5555", true, " h :5555"},
        {"adb reports a failure on stdout", "10.0.0.9", {{"stdout", "\nfailed to connect to '10.0.0.9:5555': Connection refused\n"}},
         "10.0.0.9:5555", false,
         "Could not connect to 10.0.0.9:5555: failed to connect to '10.0.0.9:5555': Connection refused. Check that the phone and computer are on the same Wi-Fi."},
        {"the words are case-sensitive", "h:1", {{"stdout", "Connected To h:1"}}, "h:1", false,
         "Could not connect to h:1: Connected To h:1. Check that the phone and computer are on the same Wi-Fi."},
        {"adb fails", "h:1", {{"exit", 1}, {"stderr", "bad"}}, "h:1", false, "adb connect h:1 failed: bad"},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        test::FakeAdb fake(json{{"rules", {rule({"connect", "*"}, row.response)}}});
        auto address = session::connect_wireless(row.address);
        EXPECT_EQ(address.has_value(), row.ok);
        // On success the address is compared and on failure the error text, both against the same
        // column.
        EXPECT_EQ(address ? *address : address.error().text, row.text);
        EXPECT_EQ(fake.calls(), (Calls{{"connect", row.connected_to}}));
    }
}

TEST(DisconnectWireless, PassesTheAddressUnchangedAndIgnoresTheOutput)
{
    // The exact rule answers the first address with exit 0 and odd output, which still counts as
    // success. The "..." rule fails every other disconnect with exit 1.
    test::FakeAdb fake(json{{"rules", {rule({"disconnect", "192.168.1.23"}, {{"stdout", "error? no, fine"}}),
                                   rule({"disconnect", "..."}, {{"exit", 1}, {"stderr", "no such device"}})}}});
    EXPECT_TRUE(session::disconnect_wireless("192.168.1.23"));
    auto failed = session::disconnect_wireless("10.0.0.1:5555");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().text, "adb disconnect 10.0.0.1:5555 failed: no such device");
    EXPECT_EQ(fake.calls(), (Calls{{"disconnect", "192.168.1.23"}, {"disconnect", "10.0.0.1:5555"}}));
}

}  // namespace
