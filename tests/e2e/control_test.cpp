// Control messages and the phone's messages back, end to end: the page calls send_control in the real
// program, the fake mirroring server records what arrives on the control connection, and what the fake
// phone sends back is read from the desktop's clipboard by another process (xclip) on the same display.

#include "support/files.hpp"
#include "base/big_endian.hpp"
#include "program_suite.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

using namespace std::chrono_literals;

namespace {

namespace fs = std::filesystem;

using test_support::read_file;

// Writes aside and renames, so the fake server never reads half a file.
void write_file(const fs::path& path, const std::string& bytes)
{
    fs::path aside = path.string() + ".new";
    std::ofstream(aside, std::ios::binary | std::ios::trunc) << bytes;
    fs::rename(aside, path);
}

std::uint32_t be32(const std::string& bytes, std::size_t at)
{
    return read_be<std::uint32_t>(bytes.data() + at);
}

// The recorded control stream as one line per message, read by the wire layouts alone: enough to tell
// which message went out where. Stops at the first type it cannot frame.
std::vector<std::string> decode_wire(const std::string& bytes)
{
    std::vector<std::string> messages;
    for (std::size_t at = 0; at < bytes.size();) {
        auto type = static_cast<std::uint8_t>(bytes[at]);
        auto left = bytes.size() - at;
        if (type == 0 && left >= 14) {
            messages.push_back("key " + std::to_string(std::uint8_t(bytes[at + 1])) + " " + std::to_string(be32(bytes, at + 2)));
            at += 14;
        } else if (type == 1 && left >= 5 && left >= 5 + be32(bytes, at + 1)) {
            messages.push_back("text " + bytes.substr(at + 5, be32(bytes, at + 1)));
            at += 5 + be32(bytes, at + 1);
        } else if (type == 2 && left >= 32) {
            messages.push_back("touch " + std::to_string(std::uint8_t(bytes[at + 1])) + " " +
                               std::to_string(std::int32_t(be32(bytes, at + 10))) + " " +
                               std::to_string(std::int32_t(be32(bytes, at + 14))));
            at += 32;
        } else if (type == 17) {
            messages.push_back("resetVideo");
            at += 1;
        } else {
            messages.push_back("cannot frame type " + std::to_string(type) + " with " + std::to_string(left) + " bytes left");
            break;
        }
    }
    return messages;
}

struct Sent {
    json::Json msg;
    std::string wire;  // as decode_wire shows it
};

Sent key(int action, int keycode)
{
    return {{{"type", "key"}, {"action", action}, {"keycode", keycode}, {"repeat", 0}, {"metaState", 0}},
            "key " + std::to_string(action) + " " + std::to_string(keycode)};
}

Sent touch(int action, int x, int y)
{
    return {{{"type", "touch"}, {"action", action}, {"pointerId", -1}, {"x", x}, {"y", y}, {"width", 1080},
             {"height", 2400}, {"pressure", action == 1 ? 0.0 : 1.0}, {"actionButton", 0}, {"buttons", 0}},
            "touch " + std::to_string(action) + " " + std::to_string(x) + " " + std::to_string(y)};
}

Sent text(const std::string& value) { return {{{"type", "text"}, {"text", value}}, "text " + value}; }

// A phone's clipboard message: type 0, u32 length, the bytes.
std::string clipboard_message(const std::string& bytes)
{
    std::string message(1, '\0');
    append_be(message, static_cast<std::uint32_t>(bytes.size()));
    return message + bytes;
}

// One program with the fake phone, which already holds the server file.
class ControlTest : public e2e::ProgramSuite<ControlTest> {
protected:
    static e2e::ProgramOptions options()
    {
        return {.scenario = e2e::devices_scenario({}, json::Json::array({e2e::server_present_rule()}))};
    }

    static void TearDownTestSuite()
    {
        // The fake servers are the program's children: stop them before the program goes.
        for (const auto& serial : started) app->invoke("stop_session", json::write(json::Json{{"serial", serial}}));
        ProgramSuite::TearDownTestSuite();
    }

    static fs::path state_dir() { return phone->state_dir(); }
    static fs::path control_file(const std::string& serial) { return state_dir() / ("control-" + serial + ".bin"); }

    // Starts a session from the page, as the mirror screen does, with its video channel kept alive.
    static e2e::ScriptResult start(const std::string& serial, bool control, const json::Json& server_scenario = json::Json::object())
    {
        write_file(state_dir() / ("scenario-" + serial + ".json"), json::write(server_scenario));
        json::Json options = {{"maxSize", 0}, {"bitRate", 8000000}, {"maxFps", 0}, {"stayAwake", false},
                              {"control", control}, {"audio", false}};
        auto result = app->eval(R"(
            const ipc = window.__VELACAST_INTERNALS__;
            const onVideo = new ipc.Channel();
            onVideo.onmessage = () => {};
            (window.videoChannels ??= []).push(onVideo);
            return await ipc.invoke('start_session', { serial: )" + json::write(json::Json(serial)) +
                                ", options: " + json::write(options) + ", onVideo });");
        if (result.ok) started.push_back(serial);
        return result;
    }

    // Calls send_control once per message without waiting in between; the answers, in order.
    static e2e::ScriptResult send_burst(const std::string& serial, const std::vector<Sent>& messages)
    {
        json::Json msgs = json::Json::array();
        for (const auto& sent : messages) msgs.push_back(sent.msg);
        return app->eval("const ipc = window.__VELACAST_INTERNALS__; const serial = " + json::write(json::Json(serial)) +
                         "; return await Promise.all(" + json::write(msgs) +
                         ".map((msg) => ipc.invoke('send_control', { serial, msg }).catch((e) => 'error: ' + e)));");
    }

    // Has the fake phone send these bytes on the control connection; returns once they went out.
    static bool phone_sends(const std::string& serial, const std::string& bytes)
    {
        fs::path file = state_dir() / ("device-" + serial + ".bin");
        write_file(file, bytes);
        return e2e::wait_until([&] { return !fs::exists(file); }, 5s);
    }

    static std::string desktop_clipboard()
    {
        return desktop->run({"/usr/bin/timeout", "5", "/usr/bin/xclip", "-o", "-selection", "clipboard"});
    }

    static bool clipboard_becomes(const std::string& expected)
    {
        return e2e::wait_until([&] { return desktop_clipboard() == expected; }, 5s);
    }

    static inline std::vector<std::string> started;
};

TEST_F(ControlTest, BurstFromThePageArrivesOnTheWireInCallOrder)
{
    ASSERT_TRUE(start("BURST", true).ok);
    std::vector<Sent> burst = {key(0, 3), key(1, 3), touch(0, 100, 200)};
    for (int i = 1; i <= 60; ++i) burst.push_back(touch(2, 100 + i, 200 + 2 * i));
    burst.push_back(touch(1, 160, 320));
    burst.push_back(text("hello, phone"));
    burst.push_back(text("ünïcödé ✓"));
    burst.push_back(key(0, 66));
    burst.push_back(key(1, 66));

    auto answers = send_burst("BURST", burst);
    ASSERT_TRUE(answers.ok) << answers.value.dump();
    EXPECT_EQ(answers.value, json::Value(std::vector<std::nullptr_t>(burst.size(), nullptr)));

    std::vector<std::string> expected;
    for (const auto& sent : burst) expected.push_back(sent.wire);
    std::vector<std::string> wire;
    e2e::wait_until([&] { return (wire = decode_wire(read_file(control_file("BURST")))).size() >= expected.size(); }, 5s);
    EXPECT_EQ(wire, expected);
}

TEST_F(ControlTest, SessionWithoutControlAnswersNullAndWritesNothing)
{
    ASSERT_TRUE(start("NOCONTROL", false).ok);
    auto answers = send_burst("NOCONTROL", {key(0, 3), touch(0, 1, 2), text("nobody reads this")});
    ASSERT_TRUE(answers.ok) << answers.value.dump();
    EXPECT_EQ(answers.value, json::Value::parse("[null, null, null]"));
    std::this_thread::sleep_for(200ms);
    EXPECT_FALSE(fs::exists(control_file("NOCONTROL"))) << "the server was asked for no control connection";
}

TEST_F(ControlTest, ClosedConnectionAnswersLostConnectionAndTheProgramGoesOn)
{
    ASSERT_TRUE(start("CLOSED", true, {{"control_close_after_bytes", 1}}).ok);
    ASSERT_EQ(app->invoke("send_control", R"({"serial":"CLOSED","msg":{"type":"resetVideo"}})").value, nullptr);

    // The first write after the phone's close may still be taken by the kernel; the peer's reset fails a
    // later one.
    e2e::ScriptResult answer;
    for (int attempt = 0; attempt < 50; ++attempt) {
        answer = app->invoke("send_control", R"({"serial":"CLOSED","msg":{"type":"resetVideo"}})");
        if (!answer.ok) break;
        std::this_thread::sleep_for(20ms);
    }
    ASSERT_FALSE(answer.ok) << "every write succeeded";
    EXPECT_TRUE(answer.value.get<std::string>().starts_with("Lost connection to the phone: ")) << answer.value.dump();
    EXPECT_TRUE(answer.value == "Lost connection to the phone: Broken pipe (os error 32)" ||
                answer.value == "Lost connection to the phone: Connection reset by peer (os error 104)")
        << answer.value.dump();

    EXPECT_TRUE(app->running());
    EXPECT_EQ(app->invoke("plugin:app|version").value, "0.2.1");
    EXPECT_EQ(app->invoke("send_control", R"({"serial":"CLOSED","msg":["key",0,3,0,0]})").value.get<std::string>().substr(0, 30),
              "Lost connection to the phone: ");
}

TEST_F(ControlTest, PhoneClipboardTextReachesTheDesktopClipboard)
{
    ASSERT_TRUE(start("CLIP", true).ok);
    struct Case {
        const char* name;
        std::string sent;  // what the phone sends
        std::string clipboard;
    } cases[] = {
        {"plain UTF-8 text", clipboard_message("copied on the phone ✓"), "copied on the phone ✓"},
        {"empty text", clipboard_message(""), ""},
        {"invalid UTF-8 becomes U+FFFD", clipboard_message("a\xff" "b\xc3"), "a\xef\xbf\xbd" "b\xef\xbf\xbd"},
        {"after an acknowledgement and an output message",
         std::string("\x01" "12345678", 9) + std::string("\x02\x00\x07\x00\x03" "abc", 8) + clipboard_message("framed"),
         "framed"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(phone_sends("CLIP", row.sent));
        EXPECT_TRUE(clipboard_becomes(row.clipboard)) << "clipboard holds: " << desktop_clipboard();
    }
    EXPECT_TRUE(app->running());
}

TEST_F(ControlTest, UnknownPhoneMessageEndsTheReadingButNotTheControl)
{
    ASSERT_TRUE(start("ENDING", true).ok);
    ASSERT_TRUE(phone_sends("ENDING", clipboard_message("before the end")));
    ASSERT_TRUE(clipboard_becomes("before the end"));

    ASSERT_TRUE(phone_sends("ENDING", std::string("\x03", 1) + clipboard_message("after the end")));
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(desktop_clipboard(), "before the end") << "nothing reads the phone's messages after type 3";

    auto answers = send_burst("ENDING", {key(0, 4), key(1, 4)});
    ASSERT_TRUE(answers.ok) << answers.value.dump();
    EXPECT_EQ(answers.value, json::Value::parse("[null, null]"));
    std::vector<std::string> wire;
    e2e::wait_until([&] { return (wire = decode_wire(read_file(control_file("ENDING")))).size() >= 2; }, 5s);
    EXPECT_EQ(wire, (std::vector<std::string>{"key 0 4", "key 1 4"}));
}

}  // namespace
