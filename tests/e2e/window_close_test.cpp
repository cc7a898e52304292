// The user closes the window with its close button, on a desktop with a window manager, while a phone
// is mirrored. The window leaves the screen at once, as the X server tells it to anyone who asks; the
// phone's server ends and the program ends. When adb hangs in the removal of the forward (25 s, as an adb
// server with a bad USB connection does), also just after the page's process died, the program ends
// within its clean-up limit all the same, and the adb left running removes the forward on its own; when
// adb answers, the forward is gone before the program ends.

#include "page_helpers.hpp"
#include "program_suite.hpp"
#include "support/processes.hpp"

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

using namespace std::chrono_literals;

namespace {

bool alive(pid_t pid) { return ::kill(pid, 0) == 0; }

// The user mirrors the phone `serial` from its card on the Devices page; answers once frames come.
constexpr const char* mirror_script = R"(
click('#nav [data-page=devices]');
const mirrorButton = () => $('#devices [data-act=mirror][data-serial="' + serial + '"]');
await until(() => mirrorButton() && !mirrorButton().disabled, 20000);
mirrorButton().click();
await until(() => $('#loading').hidden && /^[1-9][0-9]* fps$/.test($('#status-fps').textContent), 40000);
return true;
)";

// What the X server says of one window.
struct XWindow {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool viewable = false;
    std::string parent;
};

// Nothing once the window no longer exists.
std::optional<XWindow> x_window(const e2e::Desktop& desktop, const std::string& id)
{
    std::istringstream info(desktop.run({"/usr/bin/xwininfo", "-id", id, "-stats", "-tree"}));
    XWindow window;
    bool found = false;
    for (std::string line; std::getline(info, line);) {
        auto number_after = [&](const char* label, int& into) {
            auto at = line.find(label);
            if (at != std::string::npos) into = std::stoi(line.substr(at + std::string(label).size()));
        };
        number_after("Absolute upper-left X:", window.x);
        number_after("Absolute upper-left Y:", window.y);
        number_after("Width:", window.width);
        number_after("Height:", window.height);
        if (line.find("Map State:") != std::string::npos) {
            found = true;
            window.viewable = line.find("IsViewable") != std::string::npos;
        }
        if (auto at = line.find("Parent window id: "); at != std::string::npos) {
            std::istringstream(line.substr(at + 18)) >> window.parent;
        }
    }
    if (!found) return std::nullopt;
    return window;
}

// The frame that the window manager put around a window: its ancestor just below the root window.
std::string frame_of(const e2e::Desktop& desktop, const std::string& window)
{
    std::string root;
    std::istringstream info(desktop.run({"/usr/bin/xwininfo", "-root"}));
    for (std::string line; std::getline(info, line);)
        if (auto at = line.find("Window id: "); at != std::string::npos) std::istringstream(line.substr(at + 11)) >> root;
    std::string frame = window;
    for (auto found = x_window(desktop, frame); found && found->parent != root; found = x_window(desktop, frame))
        frame = found->parent;
    return frame;
}

struct Row {
    const char* name;
    bool adb_hangs;  // `adb forward --remove` of the phone takes 25 s
    bool page_lost;  // the page's process is killed just before the close
};

void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

class WindowClose : public ::testing::TestWithParam<Row> {};

TEST_P(WindowClose, TheWindowGoesAtOnceAndTheProgramEndsInTime)
{
    const Row& row = GetParam();
    const std::string serial = "CLOSE01";
    json::Json rules = json::Json::array({e2e::server_push_rule()});
    if (row.adb_hangs)
        rules.push_back({{"match", {"-s", serial, "forward", "--remove", "..."}}, {"delay", 25}, {"builtin", true}});
    e2e::FakePhone phone;
    phone.set_scenario(e2e::devices_scenario({e2e::usb_phone_line(serial)}, rules));
    e2e::Desktop desktop({.window_manager = true});
    e2e::App app(desktop, phone.environment());

    auto mirrored = app.eval(std::string(e2e::page_basics) + "const serial = '" + serial + "';" + mirror_script, 60s);
    ASSERT_TRUE(mirrored.ok) << mirrored.value.dump() << app.stderr_text();
    ASSERT_EQ(phone.server_pids().size(), 1u);
    const pid_t server = phone.server_pids().front();
    ASSERT_EQ(phone.forwards_left(), 1u);

    if (row.page_lost) {
        auto pages = test_support::children_named(app.pid(), "WebKitWebProces");
        ASSERT_FALSE(pages.empty());
        for (pid_t pid : pages) ASSERT_EQ(::kill(pid, SIGKILL), 0);
        // The lost page's session is being stopped, and its stop waits in adb.
        ASSERT_TRUE(e2e::wait_until([&] {
            auto calls = phone.calls();
            return !alive(server) && std::any_of(calls.begin(), calls.end(), [&](const auto& call) {
                return call.size() > 3 && call[1] == serial && call[2] == "forward" && call[3] == "--remove";
            });
        }, 20s)) << "the lost page's session is stopped up to its forward";
    }

    // The window as the user sees it: the program's own window inside the frame that the window manager
    // drew around it, whose close button is the rightmost one of its title bar.
    const std::string client = desktop.run({"/usr/bin/xdotool", "search", "--onlyvisible", "--pid", std::to_string(app.pid())});
    ASSERT_FALSE(client.empty());
    const std::string client_id = client.substr(0, client.find('\n'));
    const std::string frame_id = frame_of(desktop, client_id);
    const auto frame = x_window(desktop, frame_id);
    const auto inside = x_window(desktop, client_id);
    ASSERT_TRUE(frame && inside && frame->viewable && inside->viewable);
    const int title_height = inside->y - frame->y;
    ASSERT_GT(title_height, 8) << "the window manager drew a title bar";
    const int close_x = frame->x + frame->width - title_height / 2 - 2;
    const int close_y = frame->y + title_height / 2;

    desktop.run({"/usr/bin/xdotool", "mousemove", std::to_string(close_x), std::to_string(close_y), "click", "1"});
    const auto clicked = std::chrono::steady_clock::now();
    // Asked from outside, one question after the other: when the frame is no longer on the screen (gone,
    // or unmapped), nothing of the window inside it is either.
    std::optional<std::chrono::milliseconds> off_screen;
    while (!off_screen && std::chrono::steady_clock::now() - clicked < 5s) {
        auto now = x_window(desktop, frame_id);
        if (!now || !now->viewable)
            off_screen = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - clicked);
    }
    ASSERT_TRUE(off_screen) << "the window is still on the screen 5 s after the close";
    EXPECT_LT(*off_screen, 1s) << "the window leaves the screen within a second";

    auto status = app.wait_exit(std::chrono::duration_cast<std::chrono::milliseconds>(17s - (std::chrono::steady_clock::now() - clicked)));
    const auto ended = std::chrono::steady_clock::now() - clicked;
    ASSERT_TRUE(status) << "the program still runs 17 s after the close\n" << app.stderr_text();
    EXPECT_EQ(status->code(), 0);
    EXPECT_FALSE(alive(server)) << "the phone's server outlived the program";
    if (!row.adb_hangs) {
        EXPECT_EQ(phone.forwards_left(), 0u) << "the forward is removed before the program ends";
    } else {
        EXPECT_EQ(phone.forwards_left(), 1u) << "adb still hangs when the program ends";
        EXPECT_TRUE(e2e::wait_until([&] { return phone.forwards_left() == 0; }, 40s)) << "the adb left running removes the forward";
    }
    std::printf("off the screen after %lld ms, program ended after %lld ms\n", static_cast<long long>(off_screen->count()),
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(ended).count()));
}

INSTANTIATE_TEST_SUITE_P(Adb, WindowClose,
                         ::testing::Values(Row{"AdbAnswers", false, false}, Row{"AdbHangs", true, false},
                                           Row{"AdbHangsAfterThePageDied", true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
