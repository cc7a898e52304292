// What assistive technology reads of the mirror view in the real window: the toolbar's buttons by
// their tips, the toggles' states, the canvas's name, and the texts of the status pill and a toast,
// read through AT-SPI (python3-pyatspi) on an accessibility bus started in the test's session bus.

#include "desktop.hpp"
#include "fake_phone.hpp"

#include <gtest/gtest.h>

#include <signal.h>

#include <cstdlib>
#include <thread>

using namespace std::chrono_literals;

namespace {

// The program's accessibility tree, flat and depth first, as mirror_a11y.py prints it.
struct Tree {
    json::Value nodes;

    // The nodes inside the subtree of node `index`, the node first.
    std::vector<json::Value> subtree(std::size_t index) const
    {
        std::vector<json::Value> out{nodes[index]};
        auto depth = nodes[index]["depth"].get<int>();
        for (std::size_t i = index + 1; i < nodes.size() && nodes[i]["depth"].get<int>() > depth; ++i) out.push_back(nodes[i]);
        return out;
    }
    std::optional<std::size_t> find(const std::string& role, const std::string& text_part) const
    {
        for (std::size_t i = 0; i < nodes.size(); ++i)
            if (nodes[i]["role"] == role && text(i).find(text_part) != std::string::npos) return i;
        return std::nullopt;
    }
    // Names and own texts of a subtree, joined by spaces: what a listener hears of it.
    std::string text(std::size_t index) const
    {
        std::string out;
        for (const auto& node : subtree(index)) {
            for (const auto& piece : {node["name"].get<std::string>(), node["text"].get<std::string>()}) {
                if (piece.empty()) continue;
                out += (out.empty() ? "" : " ") + piece;
            }
        }
        return out;
    }
};

bool has_state(const json::Value& node, const std::string& state)
{
    for (const auto& name : node["states"])
        if (name == state) return true;
    return false;
}

class MirrorViewAccessibility : public ::testing::Test {
protected:
    void SetUp() override
    {
        json::Json push = {{"match", {"-s", "*", "push", "*", "/data/local/tmp/velacast-server-5.0.1.jar"}},
                           {"stdout", "1 file pushed\n"}};
        phone.set_scenario(e2e::devices_scenario({"A11Y001 device usb:1-1 product:fake model:Fake_Phone device:fake transport_id:1"},
                                                 json::Json::array({push})));
        phone.set_server_scenario("A11Y001", {{"fps", 30}, {"loop", true}});
        std::vector<std::string> command = {"/usr/bin/env"};
        for (auto& entry : desktop.environment()) command.push_back(entry);
        command.insert(command.end(), {"/usr/libexec/at-spi-bus-launcher", "--launch-immediately", "--a11y=1"});
        auto launcher = ChildProcess::spawn({command.front(), {command.begin() + 1, command.end()}, Stdio::Null, Stdio::Null, Stdio::Null});
        ASSERT_TRUE(launcher) << launcher.error().text;
        bus_launcher.emplace(std::move(*launcher));
        for (int wait = 0; wait < 200 && bus_address().empty(); ++wait) std::this_thread::sleep_for(50ms);
        ASSERT_FALSE(bus_address().empty()) << "the accessibility bus did not come up";
        auto env = phone.environment();
        env["NO_AT_BRIDGE"] = "0";
        app.emplace(desktop, env);
    }

    void TearDown() override
    {
        if (app) app->invoke("stop_session", R"({"serial":"A11Y001"})");
        app.reset();
        // Asked to end, the launcher takes its bus and the registry down with it.
        if (bus_launcher) {
            ::kill(bus_launcher->pid(), SIGTERM);
            for (int wait = 0; wait < 100; ++wait) {
                if (auto ended = bus_launcher->try_wait(); !ended || *ended) break;
                std::this_thread::sleep_for(20ms);
            }
        }
    }

    std::string bus_address() const
    {
        return desktop.run({"/usr/bin/dbus-send", "--session", "--print-reply", "--dest=org.a11y.Bus", "/org/a11y/bus",
                            "org.a11y.Bus.GetAddress"});
    }

    Tree tree() const
    {
        auto printed = desktop.run({"/usr/bin/python3", std::string(std::getenv("VELACAST_SOURCE_DIR")) + "/tests/e2e/mirror_a11y.py",
                                    std::to_string(app->pid()), "20"});
        auto parsed = json::parse(printed);
        return {parsed && parsed->is_array() ? *parsed : json::Value::array()};
    }

    e2e::FakePhone phone;
    e2e::Desktop desktop;
    std::optional<ChildProcess> bus_launcher;
    std::optional<e2e::App> app;
};

TEST_F(MirrorViewAccessibility, ToolbarNamesToggleStatesAndStatusTextsAreRead)
{
    auto shown = app->eval(R"(
        const $ = (selector) => document.querySelector(selector);
        const until = async (test, what) => {
          const end = Date.now() + 20000;
          while (!test()) {
            if (Date.now() > end) throw new Error('timed out waiting for ' + what);
            await new Promise((resolve) => setTimeout(resolve, 20));
          }
        };
        await until(() => $('#devices [data-act=mirror]'), 'the card');
        $('#devices [data-act=mirror]').click();
        await until(() => $('#loading').hidden && /^[0-9]+ fps$/.test($('#status-fps').textContent), 'the first frame');
        $('#toolbar [data-act=ontop]').click();
        $('#toolbar [data-act=screenshot]').click();
        await until(() => !$('#toast').hidden, 'the toast');
        return $('#toast').textContent;)",
                           40s);
    ASSERT_TRUE(shown.ok) << shown.value.dump();
    const std::string toast = shown.value.get<std::string>();

    auto read = tree();
    ASSERT_GT(read.nodes.size(), 0u) << "nothing read from the accessibility bus";
    auto toolbar = read.find("tool bar", "");
    ASSERT_TRUE(toolbar) << "no toolbar in the tree";
    EXPECT_EQ(read.nodes[*toolbar]["name"], "Phone controls");

    std::vector<std::string> names;
    std::map<std::string, json::Value> buttons;
    for (const auto& node : read.subtree(*toolbar)) {
        if (node["role"] != "push button" && node["role"] != "toggle button") continue;
        names.push_back(node["name"].get<std::string>());
        buttons[node["name"].get<std::string>()] = node;
    }
    EXPECT_EQ(names, (std::vector<std::string>{"Back · right-click", "Home · middle-click", "Recent apps", "Volume up", "Volume down",
                                               "Power", "Rotate", "Notifications", "Screenshot", "Record screen", "Phone screen off",
                                               "Mute computer sound", "Keep on top", "Disconnect"}));
    struct Toggle {
        const char* name;
        bool pressed;
    } toggles[] = {{"Notifications", false}, {"Phone screen off", false}, {"Mute computer sound", false}, {"Keep on top", true}};
    for (const auto& row : toggles) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(buttons.contains(row.name));
        EXPECT_EQ(buttons[row.name]["role"], "toggle button");
        EXPECT_EQ(has_state(buttons[row.name], "pressed") || has_state(buttons[row.name], "checked"), row.pressed)
            << buttons[row.name].dump();
    }

    auto pill = read.find("status bar", "Fake Phone");
    ASSERT_TRUE(pill) << "the status pill is not read";
    EXPECT_NE(read.text(*pill).find("320×240"), std::string::npos) << read.text(*pill);
    EXPECT_NE(read.text(*pill).find(" fps"), std::string::npos) << read.text(*pill);

    ASSERT_TRUE(toast.starts_with("Screenshot")) << toast;
    auto notice = read.find("status bar", toast.substr(0, 20));
    ASSERT_TRUE(notice) << "the toast is not read: " << toast;
    EXPECT_NE(read.text(*notice).find(toast.substr(0, 40)), std::string::npos) << read.text(*notice);

    bool canvas_named = false;
    for (const auto& node : read.nodes) canvas_named |= node["name"] == "Phone screen";
    EXPECT_TRUE(canvas_named) << "the canvas has no name";
}

}  // namespace
