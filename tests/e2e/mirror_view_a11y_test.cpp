// What assistive technology reads of the mirror view in the real window: the toolbar's buttons by
// their tips, the toggles' states, the canvas's name, and the texts of the status pill and a toast,
// read through AT-SPI (python3-pyatspi) on an accessibility bus started in the test's session bus.

#include "program_suite.hpp"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <stdexcept>
#include <string>

using namespace std::chrono_literals;

namespace {

// $(selector) and until(test, what), which waits up to 20 s: the start of this suite's page scripts.
constexpr const char* page_prelude = R"(
        const $ = (selector) => document.querySelector(selector);
        const until = async (test, what) => {
          const end = Date.now() + 20000;
          while (!test()) {
            if (Date.now() > end) throw new Error('timed out waiting for ' + what);
            await new Promise((resolve) => setTimeout(resolve, 20));
          }
        };
        // The toast hides after 4 s, and reading the accessibility tree can take longer on a busy
        // machine: the test keeps a toast up until it has read it (and then lets it go).
        const holdToast = () => {
          window.toastHold = new MutationObserver(() => { $('#toast').hidden = false; });
          window.toastHold.observe($('#toast'), { attributes: true, attributeFilter: ['hidden'] });
        };
)";

// Lets go of a toast that the page script held (holdToast) and hides it, as its time is up.
void release_toast(e2e::App& app)
{
    auto released = app.eval("window.toastHold?.disconnect(); document.querySelector('#toast').hidden = true; return true;");
    EXPECT_TRUE(released.ok) << released.value.dump();
}

// The program's accessibility tree, flat and depth first.
struct Tree {
    std::vector<json::Value> nodes;

    explicit Tree(const json::Value& root) { flatten(root, 0); }

    // The nodes inside the subtree of node `index`, the node first.
    std::vector<json::Value> subtree(std::size_t index) const
    {
        std::vector<json::Value> out{nodes[index]};
        auto depth = depths[index];
        for (std::size_t i = index + 1; i < nodes.size() && depths[i] > depth; ++i) out.push_back(nodes[i]);
        return out;
    }
    std::optional<std::size_t> find(const std::string& role, const std::string& text_part) const
    {
        for (std::size_t i = 0; i < nodes.size(); ++i)
            if (nodes[i]["role"] == role && text(i).find(text_part) != std::string::npos) return i;
        return std::nullopt;
    }
    // Names and own texts of every node of a subtree, joined by spaces: what a listener hears of it.
    std::string text(std::size_t index) const
    {
        std::string out;
        for (const auto& node : subtree(index)) {
            for (const auto& piece : {node["name"].get<std::string>(), node.value("text", std::string())}) {
                if (piece.empty()) continue;
                out += (out.empty() ? "" : " ") + piece;
            }
        }
        return out;
    }

private:
    void flatten(const json::Value& node, int depth)
    {
        nodes.push_back(node);
        depths.push_back(depth);
        if (node.contains("children"))
            for (const auto& child : node["children"]) flatten(child, depth + 1);
    }

    std::vector<int> depths;
};

// One program with a phone to mirror, on a desktop with an accessibility bus.
class MirrorViewAccessibility : public e2e::ProgramSuite<MirrorViewAccessibility> {
protected:
    static e2e::ProgramOptions options() { return {.scenario = e2e::serving_scenario({e2e::usb_phone_line("A11Y001")}), .accessibility = true}; }

    static void SetUpTestSuite()
    {
        ProgramSuite::SetUpTestSuite();
        phone->set_server_scenario("A11Y001", {{"fps", 30}, {"loop", true}});
    }

    static void TearDownTestSuite()
    {
        if (app) app->invoke("stop_session", R"({"serial":"A11Y001"})");
        ProgramSuite::TearDownTestSuite();
    }

    // What the bus holds of the program once its page is on it; no nodes when nothing could be read.
    static std::optional<Tree> tree()
    {
        try {
            return Tree(bus->tree(app->pid()));
        } catch (const std::runtime_error& error) {
            ADD_FAILURE() << error.what();
            return std::nullopt;
        }
    }
};

TEST_F(MirrorViewAccessibility, ToolbarNamesToggleStatesAndStatusTextsAreRead)
{
    auto shown = app->eval(std::string(page_prelude) + R"(
        await until(() => $('#devices [data-act=mirror]'), 'the card');
        $('#devices [data-act=mirror]').click();
        await until(() => $('#loading').hidden && /^[0-9]+ fps$/.test($('#status-fps').textContent), 'the first frame');
        $('#toolbar [data-act=ontop]').click();
        $('#toolbar [data-act=screenshot]').click();
        await until(() => !$('#toast').hidden, 'the toast');
        holdToast();
        return $('#toast').textContent;)",
                           40s);
    ASSERT_TRUE(shown.ok) << shown.value.dump();
    const std::string toast = shown.value.get<std::string>();

    auto read_tree = tree();
    release_toast(*app);
    ASSERT_TRUE(read_tree && !read_tree->nodes.empty()) << "nothing read from the accessibility bus";
    const Tree& read = *read_tree;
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
        EXPECT_EQ(e2e::atspi::has_state(buttons[row.name], "pressed") || e2e::atspi::has_state(buttons[row.name], "checked"), row.pressed)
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

TEST_F(MirrorViewAccessibility, AScreenshotBeforeTheFirstFrameSaysSoToAssistiveTechnology)
{
    // The phone's server listens only after 3 s: the screenshot comes while "Connecting to …" shows.
    phone->set_server_scenario("A11Y001", {{"fps", 30}, {"loop", true}, {"listen_delay", 3}});
    auto shown = app->eval(std::string(page_prelude) + R"(
        if (!$('#mirror').hidden) $('#toolbar [data-act=disconnect]').click();
        await until(() => $('#mirror').hidden && $('#devices [data-act=mirror]'), 'the card');
        $('#devices [data-act=mirror]').click();
        await until(() => !$('#mirror').hidden && !$('#loading').hidden, 'Connecting');
        $('#toolbar [data-act=screenshot]').click();
        await until(() => !$('#toast').hidden, 'the toast');
        holdToast();
        return $('#toast').textContent;)",
                           40s);
    phone->set_server_scenario("A11Y001", {{"fps", 30}, {"loop", true}});
    ASSERT_TRUE(shown.ok) << shown.value.dump();
    EXPECT_EQ(shown.value, "Screenshot failed: Error: Nothing to capture yet");

    // The webview passes a change of the page to the bus a moment later.
    std::optional<Tree> read_tree;
    std::optional<std::size_t> notice;
    e2e::wait_until([&] {
        read_tree = tree();
        notice = read_tree ? read_tree->find("status bar", "Screenshot failed") : std::nullopt;
        return notice.has_value();
    }, 20s, 200ms);
    release_toast(*app);
    ASSERT_TRUE(notice) << "the toast is not read";
    EXPECT_NE(read_tree->text(*notice).find("Screenshot failed: Error: Nothing to capture yet"), std::string::npos)
        << read_tree->text(*notice);
}

}  // namespace
