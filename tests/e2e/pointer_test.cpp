// The page worked with the pointer alone, as a mouse user works it: every control of the home view and of
// the mirror view is found where assistive technology says it is on the screen (its AT-SPI extents),
// clicked at its middle through the X server (xdotool), and must be the control that takes the click and
// do what its name says; each control lies inside its card, form, toolbar or group. Two phones are
// listed, the second one waiting for approval, so a click that lands on another card's button shows.

#include "base/big_endian.hpp"
#include "page_helpers.hpp"
#include "program_suite.hpp"
#include "support/files.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

using namespace std::chrono_literals;

namespace {

using Rect = std::array<int, 4>;  // x, y, width, height on the screen

// A control as assistive technology shows it, with the nearest card, form, toolbar or group around it.
struct Control {
    std::string role;
    std::string name;
    Rect box{};
    std::string container;  // role and name
    Rect container_box{};
};

const std::set<std::string> control_roles = {"push button", "toggle button", "entry", "link", "check box", "radio button",
                                             "combo box", "slider", "spin button", "canvas", "embedded", "application"};
const std::set<std::string> container_roles = {"list item", "form", "tool bar", "panel", "landmark"};

Rect rect_of(const json::Value& node)
{
    const auto& e = node["extents"];
    return {e[0].get<int>(), e[1].get<int>(), e[2].get<int>(), e[3].get<int>()};
}

void collect_controls(const json::Value& node, const Control& around, std::vector<Control>& out)
{
    Control here = around;
    const std::string role = node["role"].get<std::string>();
    if (container_roles.contains(role) && node.contains("extents")) {
        here.container = role + " '" + node["name"].get<std::string>() + "'";
        here.container_box = rect_of(node);
    }
    if (control_roles.contains(role) && node.contains("extents") && !node["name"].get<std::string>().empty()) {
        Control control = here;
        control.role = role;
        control.name = node["name"].get<std::string>();
        control.box = rect_of(node);
        out.push_back(control);
        return;
    }
    for (const auto& child : node["children"]) collect_controls(child, here, out);
}

// Whether `inner` lies within `outer`; a pixel over counts as inside, since the extents of a layout in
// fractions of a pixel are rounded one way or the other.
bool inside(const Rect& inner, const Rect& outer)
{
    return inner[0] >= outer[0] - 1 && inner[1] >= outer[1] - 1 && inner[0] + inner[2] <= outer[0] + outer[2] + 1 &&
           inner[1] + inner[3] <= outer[1] + outer[3] + 1;
}

std::string shown(const Rect& r)
{
    return std::to_string(r[2]) + "x" + std::to_string(r[3]) + "+" + std::to_string(r[0]) + "+" + std::to_string(r[1]);
}

// The page's side: every click is recorded with the accessible name of the control that took it.
constexpr const char* page_helpers = R"(
const view = () => ($('#mirror').hidden ? 'home' : 'mirror');
const shownPage = () => $('section.page:not([hidden])')?.dataset.page ?? null;
if (!window.__landed) {
  window.__landed = [];
  const nameOf = (element) => element.getAttribute('aria-label') || element.getAttribute('title') || element.textContent;
  document.addEventListener('click', (event) => {
    const control = event.target.closest('button, a, input, select, canvas, [role=button]');
    window.__landed.push(control ? nameOf(control).replace(/\s+/g, '') : 'none: ' + event.target.tagName);
    window.__lastControl = control;
  }, true);
}
)";

class Pointer : public e2e::ProgramSuite<Pointer> {
protected:
    static e2e::ProgramOptions options()
    {
        return {.scenario = e2e::serving_scenario({e2e::usb_phone_line("PTR0001", "Pixel_Ptr"), "PTR0002 unauthorized usb:1-2 transport_id:2"}),
                .accessibility = true,
                .prepare_home = [](const std::filesystem::path& home) {
                    std::filesystem::create_directories(home / ".config");
                    std::ofstream(home / ".config" / "user-dirs.dirs") << "XDG_PICTURES_DIR=\"$HOME/Pictures\"\nXDG_VIDEOS_DIR=\"$HOME/Videos\"\n";
                }};
    }

    static void SetUpTestSuite()
    {
        ProgramSuite::SetUpTestSuite();
        phone->set_server_scenario("PTR0001", {{"fixture", "video_320x240.h264"}, {"fps", 30}, {"loop", true}});
    }

    static void TearDownTestSuite()
    {
        if (app) app->invoke("stop_session", R"({"serial":"PTR0001"})");
        ProgramSuite::TearDownTestSuite();
    }

    static json::Value page(const std::string& body, std::chrono::milliseconds timeout = 30s)
    {
        return e2e::page_value(*app, std::string(e2e::page_waits) + page_helpers, body, timeout);
    }

    // The controls on the screen now, and the part of the screen that shows the page.
    static std::vector<Control> controls(Rect& viewport)
    {
        auto tree = bus->tree(app->pid(), 20s, e2e::AccessibilityBus::Page::Needed, e2e::AccessibilityBus::Extents::Included);
        auto documents = e2e::atspi::with_role(tree, "document web");
        if (documents.empty() || !documents[0].contains("extents")) return {};
        viewport = rect_of(documents[0]);
        std::vector<Control> out;
        collect_controls(documents[0], Control{.container = "document", .container_box = viewport}, out);
        return out;
    }

    // Moves the pointer to the middle of `box` and clicks the primary button there.
    static void click_at(const Rect& box)
    {
        desktop->run({"/usr/bin/xdotool", "mousemove", std::to_string(box[0] + box[2] / 2), std::to_string(box[1] + box[3] / 2),
                      "click", "1"});
    }

    // Clicks the control and answers the name of the control that took the click (without white space),
    // or "" when none took it within `wait`.
    static std::string click(const Control& control, std::chrono::milliseconds wait = 5s)
    {
        page("window.__landed = []; return true;");
        click_at(control.box);
        json::Value landed;
        e2e::wait_until([&] { landed = page("return window.__landed;"); return landed.is_array() && !landed.empty(); }, wait, 50ms);
        return landed.is_array() && !landed.empty() ? landed[0].get<std::string>() : "";
    }

    static std::string squeezed(std::string text)
    {
        std::erase_if(text, [](unsigned char c) { return std::isspace(c); });
        return text;
    }

    // The control messages that reached the fake phone, one word list per message (enough of each to
    // tell the toolbar's actions apart).
    static std::vector<std::string> wire()
    {
        std::string bytes = test_support::read_file(phone->state_dir() / "control-PTR0001.bin");
        std::vector<std::string> out;
        for (std::size_t at = 0; at < bytes.size();) {
            auto type = static_cast<std::uint8_t>(bytes[at]);
            std::size_t left = bytes.size() - at;
            if (type == 0 && left >= 14) {
                out.push_back("key " + std::to_string(int(bytes[at + 1])) + " " + std::to_string(read_be<std::uint32_t>(bytes.data() + at + 2)));
                at += 14;
            } else if (type == 2 && left >= 32) {
                out.push_back("touch " + std::to_string(int(bytes[at + 1])));
                at += 32;
            } else if ((type == 4 || type == 10) && left >= 2) {
                out.push_back((type == 4 ? "back " : "power ") + std::to_string(int(bytes[at + 1])));
                at += 2;
            } else if (type == 5 || type == 6 || type == 7 || type == 11 || type == 17) {
                if (type != 17) out.push_back("type " + std::to_string(type));  // key-frame requests come at any time
                at += 1;
            } else {
                out.push_back("cannot frame type " + std::to_string(type));
                break;
            }
        }
        return out;
    }

    // The messages that a click adds to the wire, waited for until `count` have come.
    static std::vector<std::string> wire_after(std::size_t mark, std::size_t count)
    {
        std::vector<std::string> all;
        e2e::wait_until([&] { return (all = wire()).size() >= mark + count; }, 5s, 50ms);
        return {all.begin() + std::min(mark, all.size()), all.end()};
    }

    // How many calls of the fake adb named this phone and held this word.
    static std::size_t calls_with(const std::string& serial, const std::string& word)
    {
        auto calls = phone->calls();
        return std::count_if(calls.begin(), calls.end(), [&](const std::vector<std::string>& args) {
            return std::find(args.begin(), args.end(), serial) != args.end() && std::find(args.begin(), args.end(), word) != args.end();
        });
    }

    static bool calls_include(const std::vector<std::string>& args)
    {
        return e2e::wait_until([&] { return phone->count(args) > 0; }, 5s, 50ms);
    }

    // Clicks a control, which must take the click itself.
    void expect_taken(const Control& control)
    {
        SCOPED_TRACE(control.name + " at " + shown(control.box));
        EXPECT_EQ(click(control), squeezed(control.name));
        clicked.insert(control.name);
    }

    // Where the control of that name (and role) is on the screen now, scrolling the page's content as a
    // user would when it is out of view.
    std::optional<Control> locate(const std::string& name, const std::string& role = "")
    {
        for (const char* scroll : {"", "$('.content').scrollTop = 0;", "$('.content').scrollTop = $('.content').scrollHeight;"}) {
            if (*scroll) page(std::string(scroll) + " await sleep(300); return true;");
            for (const auto& control : controls(viewport))
                if (control.name == name && (role.empty() || control.role == role) && inside(control.box, viewport)) return control;
        }
        ADD_FAILURE() << "no " << (role.empty() ? "control" : role) << " named '" << name << "' on the screen";
        return std::nullopt;
    }

    std::set<std::string> clicked;
    Rect viewport{};
};

TEST_F(Pointer, EveryControlOfTheHomeViewTakesItsClickInPlaceAndDoesWhatItsNameSays)
{
    ASSERT_TRUE(page(R"(await until(() => document.querySelectorAll('#devices li').length === 2, 'both cards', 20000);
        return true;)").is_boolean());

    // The Devices page at its top and at its end: every control lies inside its card, form or group.
    std::vector<Control> home;
    for (const char* scroll : {"$('.content').scrollTop = 0;", "$('.content').scrollTop = $('.content').scrollHeight;"}) {
        page(std::string(scroll) + " await sleep(300); return true;");
        for (const auto& control : controls(viewport)) {
            if (!inside(control.box, viewport)) continue;
            SCOPED_TRACE(control.role + " '" + control.name + "' at " + shown(control.box));
            EXPECT_TRUE(inside(control.box, control.container_box)) << "outside its " << control.container << " at " << shown(control.container_box);
            if (std::none_of(home.begin(), home.end(), [&](const Control& seen) { return seen.name == control.name && seen.role == control.role; }))
                home.push_back(control);
        }
    }

    // The four pages' buttons, Refresh, the two cards' three buttons, the five choices, the link to the
    // settings, the field and Connect.
    EXPECT_GE(home.size(), 16u);

    // Refresh rewrites the list: a mark on the first card goes.
    if (auto refresh = locate("Refresh")) {
        page("$('#devices li').dataset.mark = 'old'; return true;");
        expect_taken(*refresh);
        EXPECT_EQ(page("await until(() => !$('#devices li[data-mark]'), 'the list rewritten'); return true;"), true);
    }
    // The card that waits for approval cannot be mirrored: its button takes no click and starts nothing.
    if (auto waiting = locate("Mirror PTR0002")) {
        EXPECT_EQ(click(*waiting, 1500ms), "") << "a click on the disabled Mirror button reached a control";
        clicked.insert(waiting->name);
        EXPECT_EQ(page("await sleep(500); return view();"), "home");
        EXPECT_EQ(calls_with("PTR0002", "forward"), 0u);
    }
    if (auto wifi = locate("Switch Pixel Ptr to Wi-Fi")) {
        expect_taken(*wifi);
        EXPECT_TRUE(calls_include({"-s", "PTR0001", "shell", "ip", "route"})) << "the switch did not ask the first phone";
        EXPECT_EQ(page("await until(() => !$('#banner').hidden && $('#devices [data-act=wifi]'), 'the answer'); return true;"), true);
    }
    // The mode and quality choices mark the clicked one; Mirror & Control comes last, so that the session
    // below has its controls.
    for (const char* name : {"Mirror Only View your phone screen (read-only).", "Mirror & Control View, tap and type on your phone.",
                             "Smooth Lowest delay", "Sharp Full resolution", "Balanced Recommended"}) {
        if (auto choice = locate(name)) {
            expect_taken(*choice);
            EXPECT_EQ(page("return window.__lastControl?.getAttribute('aria-pressed');"), "true") << name;
        }
    }
    if (auto field = locate("Phone IP address")) {
        expect_taken(*field);
        EXPECT_EQ(page("return document.activeElement.id;"), "wifi-addr");
        desktop->run({"/usr/bin/xdotool", "type", "--delay", "30", "10.0.0.9"});
        EXPECT_EQ(page("await until(() => $('#wifi-addr').value === '10.0.0.9', 'the typed address'); return $('#wifi-addr').value;"), "10.0.0.9");
    }
    if (auto connect = locate("Connect")) {
        expect_taken(*connect);
        EXPECT_TRUE(e2e::wait_until([] {
            auto calls = phone->calls();
            return std::any_of(calls.begin(), calls.end(), [](const auto& args) { return args.size() == 2 && args[0] == "connect" && args[1].starts_with("10.0.0.9"); });
        }, 5s)) << "Connect did not ask for the typed address";
        EXPECT_EQ(page("await until(() => /10\\.0\\.0\\.9/.test($('#banner-text').textContent), 'the answer'); return true;"), true);
    }
    if (auto dismiss = locate("Dismiss")) {
        expect_taken(*dismiss);
        EXPECT_EQ(page("await sleep(300); return $('#banner').hidden;"), true);
    }
    if (auto link = locate("Settings", "link")) {
        expect_taken(*link);
        EXPECT_EQ(page("await sleep(200); return shownPage();"), "settings");
    }
    // The four pages of the sidebar.
    for (const char* name : {"Shortcuts", "About", "Settings", "Devices"}) {
        auto nav = locate(name, "push button");
        ASSERT_TRUE(nav);
        EXPECT_EQ(nav->container, "landmark 'Pages'");
        expect_taken(*nav);
        std::string page_name = name;
        page_name[0] = static_cast<char>(std::tolower(page_name[0]));
        EXPECT_EQ(page("await sleep(200); return shownPage();"), page_name);
    }

    // Every control the view showed was clicked; the first card's Mirror button starts the next test.
    for (const auto& control : home)
        if (control.name != "Mirror Pixel Ptr") EXPECT_TRUE(clicked.contains(control.name)) << "not clicked: " << control.name;
}

TEST_F(Pointer, EveryControlOfTheMirrorViewTakesItsClickInPlaceAndDoesWhatItsNameSays)
{
    ASSERT_TRUE(page(R"(await until(() => document.querySelectorAll('#devices li').length === 2, 'both cards', 20000);
        return true;)").is_boolean());
    // Mirror on the first card starts the first phone.
    auto mirror = locate("Mirror Pixel Ptr");
    ASSERT_TRUE(mirror);
    expect_taken(*mirror);
    auto started = page(R"(
        await until(() => view() === 'mirror', 'the mirror view');
        const connecting = $('#loading-text').textContent;
        await until(() => $('#loading').hidden && $('#status-res').textContent === '320×240', 'the first frame', 30000);
        await until(() => $('#screen').getBoundingClientRect().width > 300, 'the fitted canvas');
        await sleep(500);
        return connecting;)");
    EXPECT_EQ(started, "Connecting to Pixel Ptr…");
    EXPECT_GE(calls_with("PTR0001", "forward"), 1u);
    EXPECT_EQ(calls_with("PTR0002", "forward"), 0u);

    // The mirror view: the toolbar's buttons lie in the toolbar, the picture in the window.
    auto mirror_controls = controls(viewport);
    std::map<std::string, Control> by_name;
    for (const auto& control : mirror_controls) {
        SCOPED_TRACE(control.role + " '" + control.name + "' at " + shown(control.box));
        EXPECT_TRUE(inside(control.box, viewport)) << "outside the window";
        EXPECT_TRUE(inside(control.box, control.container_box)) << "outside its " << control.container << " at " << shown(control.container_box);
        by_name[control.name] = control;
    }
    // Fourteen buttons, or thirteen without the computer's sound, and the picture.
    EXPECT_GE(mirror_controls.size(), 14u);
    struct Action {
        const char* name;
        std::vector<std::string> wire;  // the messages the click sends
        const char* check;              // page script that answers true once the click did its part
    } actions[] = {
        {"Back · right-click", {"back 0", "back 1"}, nullptr},
        {"Home · middle-click", {"key 0 3", "key 1 3"}, nullptr},
        {"Recent apps", {"key 0 187", "key 1 187"}, nullptr},
        {"Volume up", {"key 0 24", "key 1 24"}, nullptr},
        {"Volume down", {"key 0 25", "key 1 25"}, nullptr},
        {"Power", {"key 0 26", "key 1 26"}, nullptr},
        {"Rotate", {"type 11"}, nullptr},
        {"Notifications", {"type 5"}, "return $('#toolbar [data-act=notifications]').getAttribute('aria-pressed') === 'true';"},
        {"Phone screen off", {"power 0"}, "return $('#toolbar [data-act=screenoff]').getAttribute('aria-pressed') === 'true';"},
        {"Mute computer sound", {}, "return $('#toolbar [data-act=mute]').getAttribute('aria-pressed') === 'true';"},
        {"Keep on top", {}, "return $('#toolbar [data-act=ontop]').getAttribute('aria-pressed') === 'true';"},
        {"Screenshot", {}, "await until(() => /^Screenshot/.test($('#toast').textContent), 'the screenshot toast', 5000).catch(() => {}); return /^Screenshot saved/.test($('#toast').textContent) || $('#toast').textContent;"},
        {"Record screen", {}, "await until(() => !$('#status-rec').hidden, 'the REC tag', 5000).catch(() => {}); await sleep(1500); return !$('#status-rec').hidden || $('#toast').textContent;"},
        {"Phone screen", {"touch 0", "touch 1"}, nullptr},
    };
    for (const auto& action : actions) {
        SCOPED_TRACE(action.name);
        // A session without the computer's sound (no sound card on the test desktop) has no Mute button.
        if (std::string(action.name) == "Mute computer sound" && !by_name.contains(action.name)) continue;
        ASSERT_TRUE(by_name.contains(action.name)) << "no control named so in the mirror view";
        const auto mark = wire().size();
        if (std::string(action.name) == "Phone screen") {
            // The picture takes the click as a touch of the phone; no control event is recorded for it.
            click_at(by_name[action.name].box);
            clicked.insert(action.name);
        } else {
            expect_taken(by_name[action.name]);
        }
        if (!action.wire.empty()) EXPECT_EQ(wire_after(mark, action.wire.size()), action.wire);
        if (action.check) EXPECT_EQ(page(action.check), true);
    }
    // Record's button now stops the recording, in the same place.
    Control stop = by_name["Record screen"];
    stop.name = "Stop recording";
    expect_taken(stop);
    EXPECT_EQ(page("await until(() => $('#status-rec').hidden && /^Recording saved/.test($('#toast').textContent), 'the recording toast'); return true;"), true);

    ASSERT_TRUE(by_name.contains("Disconnect"));
    expect_taken(by_name["Disconnect"]);
    EXPECT_EQ(page("await until(() => view() === 'home', 'the home view'); return shownPage();"), "devices");

    // Every control that the view showed was clicked.
    for (const auto& control : mirror_controls) EXPECT_TRUE(clicked.contains(control.name)) << "not clicked: " << control.name;
}

}  // namespace
