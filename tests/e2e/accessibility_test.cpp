// The home view as a screen reader and a keyboard user meet it in the real program: what the AT-SPI
// tree that WebKitGTK exposes holds (texts, choices, the current page, every control's name), where
// keyboard focus goes and how it shows, and the narrow window.

#include "page_helpers.hpp"
#include "program_suite.hpp"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <thread>

using namespace std::chrono_literals;

namespace {

constexpr const char* usb_phone = "R5CT1 device usb:1-4 product:p model:Pixel_7 device:d transport_id:7";
constexpr const char* wifi_phone = "192.168.1.50:5555 device product:p model:Galaxy_S23 device:d transport_id:3";

// Helpers put in front of every script, after the shared ones.
constexpr const char* page_helpers = R"(
const submitAddress = (address) => { $('#wifi-addr').value = address; click('#wifi-form button[type=submit]'); };
)";

const std::vector<std::string> control_roles = {"push button", "toggle button", "entry", "combo box", "check box", "link"};

bool is_control(const json::Value& node)
{
    return std::find(control_roles.begin(), control_roles.end(), node["role"].get<std::string>()) != control_roles.end();
}

std::string id_of(const json::Value& node)
{
    return node["attributes"].value("id", std::string());
}

// One program with two phones listed, on a desktop with an accessibility bus. Each test starts on the
// Devices page with the banner closed, the defaults stored and the window at its default size.
class Accessibility : public e2e::ProgramSuite<Accessibility> {
protected:
    static e2e::ProgramOptions options() { return {.scenario = scenario(), .accessibility = true}; }

    void SetUp() override
    {
        phone->set_scenario(scenario());
        resize(1040, 760);
        page(R"(click('#nav [data-page=devices]'); click('#banner-close'); click('#reset-settings');
            $('#update-bar').hidden = true; document.activeElement?.blur();
            await until(() => document.querySelectorAll('#devices > li').length === 2);)");
    }

    static json::Json scenario(const std::vector<std::string>& phones = {usb_phone, wifi_phone})
    {
        return e2e::devices_scenario(phones, json::Value::parse(R"([
            {"match": ["disconnect", "192.168.1.50:5555"], "stdout": "disconnected 192.168.1.50:5555\n"},
            {"match": ["connect", "10.0.0.2:5555"], "stdout": "connected to 10.0.0.2:5555\n"},
            {"match": ["connect", "10.0.0.9:5555"], "stdout": "failed to connect to '10.0.0.9:5555': Connection refused\n"},
            {"match": ["-s", "R5CT1", "shell", "ip", "route"],
             "stdout": "192.168.50.0/24 dev wlan0 proto kernel scope link src 192.168.50.23\n"},
            {"match": ["-s", "R5CT1", "tcpip", "5555"], "stdout": "restarting in TCP mode port: 5555\n"},
            {"match": ["connect", "192.168.50.23:5555"], "stdout": "connected to 192.168.50.23:5555\n"}])"));
    }

    // Runs `body` in the page after the helpers; a script that throws fails the test and gives null.
    static json::Value page(const std::string& body)
    {
        return e2e::page_value(*app, e2e::page_basics + std::string(page_helpers), body, 30s);
    }

    static json::Value tree() { return bus->tree(app->pid()); }

    // The tree follows the document a little later, through the web process and the bus: reads again
    // until `read()` gives `expected` or 10 seconds pass, and answers the last reading.
    template <class Read>
    static auto settled(Read read, const decltype(read())& expected)
    {
        auto deadline = std::chrono::steady_clock::now() + 10s;
        auto value = read();
        while (value != expected && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(200ms);
            value = read();
        }
        return value;
    }

    // The window's size as the window manager would set it; waits until the page has it.
    static void resize(int width, int height)
    {
        auto window = desktop->run({"/usr/bin/xdotool", "search", "--name", "^Velacast$"});
        window = window.substr(0, window.find('\n'));
        desktop->run({"/usr/bin/xdotool", "windowsize", window, std::to_string(width), std::to_string(height)});
        page("await until(() => innerWidth === " + std::to_string(width) + " && innerHeight === " + std::to_string(height) + ");");
    }

    static json::Value node_with_id(const json::Value& root, const std::string& id)
    {
        auto found = e2e::atspi::find_all(root, [&id](const json::Value& node) { return id_of(node) == id; });
        return found.empty() ? json::Value() : found.front();
    }
};

TEST_F(Accessibility, EveryTextThePageShowsIsReadAndNewsIsAnnounced)
{
    // Each row does what a user does, waits for the page to show it, then reads the element of that id
    // in the tree: its text and how a screen reader announces a change in it.
    struct Case {
        const char* name;
        const char* script;
        const char* id;
        const char* text;
        const char* live;
    } cases[] = {
        {"an error on the banner's first show", "submitAddress('10.0.0.9'); await until(() => !$('#banner').hidden);",
         "banner-text",
         "Could not connect to 10.0.0.9:5555: failed to connect to '10.0.0.9:5555': Connection refused. "
         "Check that the phone and computer are on the same Wi-Fi.",
         "assertive"},
        {"news that replaces it", "submitAddress('10.0.0.2'); await until(() => $('#banner').classList.contains('info'));",
         "banner-text", "Connected to 10.0.0.2:5555.", "polite"},
        {"the same error shown again after the banner was closed",
         "submitAddress('10.0.0.9'); await until(() => !$('#banner').classList.contains('info'));"
         "click('#banner-close'); submitAddress('10.0.0.9'); await until(() => !$('#banner').hidden);",
         "banner-text",
         "Could not connect to 10.0.0.9:5555: failed to connect to '10.0.0.9:5555': Connection refused. "
         "Check that the phone and computer are on the same Wi-Fi.",
         "assertive"},
        // What the update flow shows when it finds an update: the text, then the bar.
        {"the update bar", "$('#update-text').textContent = 'Velacast 0.3.0 is available.'; $('#update-bar').hidden = false;",
         "update-text", "Velacast 0.3.0 is available.", "polite"},
        {"the version on the About page",
         "click('#nav [data-page=about]'); await until(() => $('#about-version').textContent !== 'Version …');",
         "about-version", "Version 0.2.1", nullptr},
        {"the folder and version lines on the Settings page",
         "click('#nav [data-page=settings]'); await until(() => $('#update-version').textContent !== 'Velacast');",
         "update-version", "Velacast 0.2.1", nullptr},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        page(row.script);
        auto read = [&row] {
            auto node = node_with_id(tree(), row.id);
            if (node.is_null()) return std::make_pair(std::string("(no node with this id)"), std::string());
            return std::make_pair(e2e::atspi::text_of(node), node["attributes"].value("live", std::string()));
        };
        EXPECT_EQ(settled(read, {row.text, row.live ? row.live : ""}), std::make_pair(std::string(row.text), std::string(row.live ? row.live : "")));
    }
}

TEST_F(Accessibility, ChoicesAndTheShownPageAreExposedAsStates)
{
    auto pressed = [] {
        std::vector<std::string> names;
        for (const auto& node : e2e::atspi::with_role(tree(), "toggle button"))
            if (e2e::atspi::has_state(node, "pressed")) names.push_back(node["name"].get<std::string>());
        return names;
    };
    auto current_page = [] {
        auto nav = node_with_id(tree(), "nav");
        std::vector<std::string> names;
        for (const auto& node : e2e::atspi::with_role(nav, "push button"))
            if (e2e::atspi::has_state(node, "active")) names.push_back(node["name"].get<std::string>());
        return names;
    };
    using Names = std::vector<std::string>;
    const Names at_start = {"Mirror & Control View, tap and type on your phone.", "Balanced Recommended"};
    EXPECT_EQ(settled(pressed, at_start), at_start);
    EXPECT_EQ(settled(current_page, {"Devices"}), Names{"Devices"});

    page("click('#modes [data-mode=view]'); click('#presets [data-preset=sharp]');");
    const Names chosen = {"Mirror Only View your phone screen (read-only).", "Sharp Full resolution"};
    EXPECT_EQ(settled(pressed, chosen), chosen);

    // Values that match no preset: no quality card is pressed.
    page("const fps = $('#opt-fps'); fps.value = '30'; fps.dispatchEvent(new Event('change', { bubbles: true }));");
    EXPECT_EQ(settled(pressed, {"Mirror Only View your phone screen (read-only)."}),
              Names{"Mirror Only View your phone screen (read-only)."});

    page("click('#nav [data-page=shortcuts]');");
    EXPECT_EQ(settled(current_page, {"Shortcuts"}), Names{"Shortcuts"});
}

TEST_F(Accessibility, EveryControlOnTheFourPagesHasANameToActOn)
{
    using Control = std::array<std::string, 3>;  // role, name, description
    using Controls = std::vector<Control>;
    const Controls nav = {{"push button", "Devices", ""}, {"push button", "Settings", ""},
                          {"push button", "Shortcuts", ""}, {"push button", "About", ""}};
    struct Case {
        const char* page;
        Controls controls;  // in the content area, in reading order
    } cases[] = {
        {"devices",
         {{"push button", "Refresh", ""},
          {"push button", "Switch Pixel 7 to Wi-Fi", "Switch this phone to Wi-Fi"},
          {"push button", "Mirror Pixel 7", ""},
          {"push button", "Disconnect Galaxy S23 from Wi-Fi", "Disconnect Wi-Fi"},
          {"push button", "Mirror Galaxy S23", ""},
          {"toggle button", "Mirror & Control View, tap and type on your phone.", ""},
          {"toggle button", "Mirror Only View your phone screen (read-only).", ""},
          {"toggle button", "Smooth Lowest delay", ""},
          {"toggle button", "Balanced Recommended", ""},
          {"toggle button", "Sharp Full resolution", ""},
          {"link", "Settings", ""},
          {"entry", "Phone IP address", ""},
          {"push button", "Connect", ""}}},
        {"settings",
         {{"push button", "Reset to defaults", ""},
          {"combo box", "Resolution", "Longest side of the video. Lower is faster."},
          {"combo box", "Bit rate", "Higher looks sharper but needs a faster connection."},
          {"combo box", "Frame rate", "Maximum frames per second."},
          {"check box", "Keep phone awake while plugged in", "Stops the phone from sleeping while you mirror."},
          {"check box", "Turn phone screen off while mirroring", "Saves battery; the mirror keeps working."},
          {"check box", "Show touches on the phone", "Draws a dot where you click. Useful for demos and recordings."},
          {"check box", "Lock the phone when mirroring ends", "Turns the phone screen off after you disconnect."},
          {"check box", "Play phone sound on this computer", "Music, videos and games play through your speakers. Needs Android 11 or newer."},
          {"check box", "Keep sound on the phone too", "Plays on both. Needs Android 13 or newer; otherwise the phone goes quiet while mirroring."},
          {"check box", "Keep mirror window on top", "Stays above other windows while you work."},
          // No user folders on the test desktop: the rows show their fallbacks.
          {"push button", "Open folder: Screenshots", "Pictures/Velacast"},
          {"push button", "Open folder: Screen recordings", "Movies/Velacast"},
          {"check box", "Check for updates automatically", "Once a day. Nothing is installed until you choose to."},
          {"push button", "Check now", ""}}},
        {"shortcuts", {}},
        {"about", {}},
    };
    auto controls_in = [](const json::Value& root, const char* id) {
        Controls shown;
        for (const auto& node : e2e::atspi::find_all(node_with_id(root, id), is_control))
            shown.push_back({node["role"].get<std::string>(), node["name"].get<std::string>(), node["description"].get<std::string>()});
        return shown;
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.page);
        page(std::string("click('#nav [data-page=") + row.page + "]');");
        auto read = [&controls_in] {
            auto root = tree();
            return std::make_pair(controls_in(root, "nav"), controls_in(root, "content"));
        };
        auto shown = settled(read, {nav, row.controls});
        EXPECT_EQ(shown.first, nav);
        EXPECT_EQ(shown.second, row.controls);
    }
    // The banner's and the update bar's buttons, once shown.
    page("click('#nav [data-page=devices]'); submitAddress('10.0.0.9'); $('#update-bar').hidden = false;"
         "await until(() => !$('#banner').hidden);");
    auto bars = [] {
        auto root = tree();
        std::vector<json::Value> names;
        for (const char* id : {"banner-close", "update-later", "update-now"}) names.push_back(node_with_id(root, id)["name"]);
        return names;
    };
    const std::vector<json::Value> expected = {"Dismiss", "Later", "Update now"};
    EXPECT_EQ(settled(bars, expected), expected);
}

TEST_F(Accessibility, KeyboardFocusStaysOnTheCardWhenTheListIsRewritten)
{
    // The Wi-Fi chip disables itself and the list is rewritten after the answer; Disconnect Wi-Fi
    // removes its card. Focus must not fall to the document.
    struct Case {
        const char* name;
        const char* press;
        std::vector<std::string> after;  // the serial and action of the focused control
    } cases[] = {
        {"the Wi-Fi chip", "#devices [data-act=wifi][data-serial=R5CT1]", {"R5CT1", "wifi"}},
        {"Disconnect Wi-Fi of the last card", "#devices [data-act=forget]", {"R5CT1", "mirror"}},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        if (std::string(row.press).find("forget") != std::string::npos)
            phone->set_scenario(scenario({usb_phone}));  // the Wi-Fi phone is gone once disconnected
        auto focused = page(std::string("const button = $('") + row.press + R"(');
            button.focus(); button.click();
            await until(() => !$('#banner').hidden || document.querySelectorAll('#devices > li').length === 1);
            await until(() => !button.isConnected);
            await sleep(300);
            return [document.activeElement.dataset.serial ?? null, document.activeElement.dataset.act ?? null];)");
        EXPECT_EQ(focused, json::Value(row.after));
    }
}

TEST_F(Accessibility, EveryControlShowsAClearFocusRing)
{
    // A 2 px accent outline (5.7:1 on white) that no control's own look replaces, on each kind of control
    // and on the ones whose own box-shadow hid the ring before: primary buttons and selected cards.
    const char* controls[] = {
        "#refresh", "#nav [data-page=settings]", "#devices [data-act=wifi]", "#devices [data-act=mirror]",
        "#devices [data-act=forget]", "#modes .choice.on", "#presets .choice.on", "#presets .choice:not(.on)",
        "[data-goto=settings]", "#wifi-form button[type=submit]",
    };
    for (const char* selector : controls) {
        SCOPED_TRACE(selector);
        auto ring = page(std::string("const control = $('") + selector + R"(');
            control.focus();
            const style = getComputedStyle(control);
            return [control.matches(':focus-visible'), style.outlineStyle, style.outlineWidth, style.outlineColor];)");
        EXPECT_EQ(ring, json::Value::parse(R"json([true, "solid", "2px", "rgb(100, 71, 240)"])json"));
    }
    auto field = page(R"($('#wifi-addr').focus(); const style = getComputedStyle($('#wifi-form .field'));
        return [style.outlineStyle, style.outlineWidth, style.outlineColor];)");
    EXPECT_EQ(field, json::Value::parse(R"json(["solid", "2px", "rgb(100, 71, 240)"])json"));
}

TEST_F(Accessibility, TheNarrowWindowKeepsTheCardsInsideAndTheAnswerInView)
{
    struct Case {
        int width;
        int height;
    } cases[] = {{1040, 760}, {900, 600}, {820, 560}};
    for (const auto& row : cases) {
        SCOPED_TRACE(std::to_string(row.width) + "x" + std::to_string(row.height));
        resize(row.width, row.height);
        // The three quality cards: equal widths, all inside the page's content box.
        auto cards = page(R"(
            const page = $('section.page[data-page=devices]').getBoundingClientRect();
            const inside = page.right - parseFloat(getComputedStyle($('section.page[data-page=devices]')).paddingRight);
            const rects = [...document.querySelectorAll('#presets .choice')].map((card) => card.getBoundingClientRect());
            const widths = rects.map((rect) => Math.round(rect.width));
            return [Math.max(...widths) - Math.min(...widths) <= 1, rects.every((rect) => rect.right <= inside + 0.5),
                    [...document.querySelectorAll('#presets .choice')].every((card) => card.scrollWidth <= card.clientWidth)];)");
        EXPECT_EQ(cards, json::Value::parse("[true, true, true]"));

        // The Wi-Fi form's answer comes into view, though the form sits below the fold.
        auto answer = page(R"(
            click('#banner-close');
            $('#content').scrollTop = $('#content').scrollHeight;
            submitAddress('10.0.0.9');
            await until(() => !$('#banner').hidden);
            await sleep(100);
            const view = $('#content').getBoundingClientRect();
            const banner = $('#banner').getBoundingClientRect();
            return banner.top >= view.top - 0.5 && banner.bottom <= view.bottom + 0.5;)");
        EXPECT_EQ(answer, true);
    }
}

TEST(IdleHomeView, ThePulseMovesAndStandsStillForUsersWhoAskForReducedMotion)
{
    // GTK's gtk-enable-animations is what WebKitGTK reports to the page as prefers-reduced-motion.
    e2e::FakePhone phone;  // knows no phone, so the help card and its pulse show
    e2e::Desktop desktop;
    const auto reduced_config = desktop.home() / "reduced-motion";
    std::filesystem::create_directories(reduced_config / "gtk-3.0");
    std::ofstream(reduced_config / "gtk-3.0" / "settings.ini") << "[Settings]\ngtk-enable-animations=0\n";
    struct Case {
        const char* name;
        bool reduced;
        const char* pulse;  // reduced motion asked, and whether the ring moved within 2 s (its steps last 0.8 s)
    } cases[] = {
        {"animations on", false, R"json([false, true])json"},
        {"reduced motion", true, R"json([true, false])json"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        auto env = phone.environment();
        if (row.reduced) env["XDG_CONFIG_HOME"] = reduced_config.string();
        e2e::App app(desktop, env);
        auto shown = app.eval(e2e::page_basics + std::string(page_helpers) + R"(
            await until(() => !$('#doctor').hidden);
            const seen = new Set();
            for (let i = 0; i < 20; ++i) {
              seen.add(getComputedStyle($('#doctor .pulse'), '::after').transform);
              await sleep(100);
            }
            return [matchMedia('(prefers-reduced-motion: reduce)').matches, seen.size > 1];)");
        ASSERT_TRUE(shown.ok) << shown.value.dump();
        EXPECT_EQ(shown.value, json::Value::parse(row.pulse));
    }
}

}  // namespace
