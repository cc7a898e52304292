// The drag regions of the real window under a window manager (openbox), worked with the X server's own
// pointer: an instant click on the sidebar, the brand block, the page's heading or the mirror view's
// stage leaves the window where it is and the pointer free, so the next click reaches the page and the
// phone; a press dragged across the stage moves the window with the pointer and lets go of it at the
// release, after which the next click reaches the phone; a double click on the stage maximises the
// window and another restores it; and a click on the stage whose call for a move reaches the shell only
// after the user pressed on the phone's picture leaves that press a swipe on the phone.

#include "base/big_endian.hpp"
#include "page_helpers.hpp"
#include "program_suite.hpp"
#include "support/files.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <regex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using namespace std::chrono_literals;

namespace {

// The page notes where it last saw the pointer and what it last saw pressed and clicked; regionPoint()
// finds a spot on a drag region's own surface (not on anything inside it), as near its middle as it can.
constexpr const char* page_helpers = R"(
if (!window.__pointerSeen) {
  const seen = { at: null, down: null, clicks: 0 };
  const where = (e) => [e.clientX, e.clientY];
  document.addEventListener('mousemove', (e) => { seen.at = where(e); }, true);
  // Not mousedown: the picture takes its presses as pointer events and cancels the mouse events after them.
  document.addEventListener('pointerdown', (e) => { seen.down = where(e); }, true);
  document.addEventListener('click', (e) => { seen.clicks += 1; seen.clickAt = where(e); seen.clickOn = e.target.id || e.target.className; }, true);
  window.__pointerSeen = seen;
}
const seen = window.__pointerSeen;
const regionPoint = (selector) => {
  const region = $(selector);
  const r = region.getBoundingClientRect();
  const own = (x, y) => document.elementFromPoint(x, y) === region;
  let best = null;
  for (let y = Math.ceil(r.top) + 6; y < r.bottom - 6; y += 4)
    for (let x = Math.ceil(r.left) + 6; x < r.right - 6; x += 4) {
      if (![-5, 0, 5].every((dx) => [-5, 0, 5].every((dy) => own(x + dx, y + dy)))) continue;
      const off = Math.hypot(x - (r.left + r.right) / 2, y - (r.top + r.bottom) / 2);
      if (!best || off < best.off) best = { x, y, off };
    }
  if (!best) throw new Error('no spot of its own on ' + selector);
  return [best.x, best.y];
};
// Once this answers, the shell has handled every call the page made before it.
const shellCaughtUp = () => window.__VELACAST_INTERNALS__.invoke('plugin:app|version', {});
)";

class DragRegions : public e2e::ProgramSuite<DragRegions> {
protected:
    static constexpr const char* serial = "DRAG0001";

    static e2e::ProgramOptions options()
    {
        return {.scenario = e2e::serving_scenario({e2e::usb_phone_line(serial)}),
                .desktop = {.width = 1600, .height = 1000, .window_manager = true}};
    }

    static void SetUpTestSuite()
    {
        ProgramSuite::SetUpTestSuite();
        phone->set_server_scenario(serial, {{"fps", 30}, {"loop", true}});
    }

    static json::Value page(const std::string& body) { return e2e::page_value(*app, std::string(e2e::page_waits) + page_helpers, body, 40s); }

    static std::string xdotool(std::vector<std::string> args)
    {
        args.insert(args.begin(), "/usr/bin/xdotool");
        return desktop->run(args);
    }

    // The program's one window, found by its first title.
    static std::string window_id()
    {
        std::string found;
        e2e::wait_until([&] { return !(found = xdotool({"search", "--name", "^Velacast$"})).empty(); }, 20s);
        return found.substr(0, found.find('\n'));
    }

    // Where the window's inside lies on the screen and its size, from the X server.
    struct Geometry {
        std::pair<int, int> position{-1, -1};
        std::pair<int, int> size{-1, -1};
    };
    static Geometry geometry(const std::string& window)
    {
        std::smatch match;
        std::string text = xdotool({"getwindowgeometry", window});
        if (!std::regex_search(text, match, std::regex(R"(Position: (-?\d+),(-?\d+)[\s\S]*Geometry: (\d+)x(\d+))"))) return {};
        return {{std::stoi(match[1]), std::stoi(match[2])}, {std::stoi(match[3]), std::stoi(match[4])}};
    }
    static std::pair<int, int> window_position(const std::string& window) { return geometry(window).position; }
    static std::pair<int, int> window_size(const std::string& window) { return geometry(window).size; }

    static bool maximised(const std::string& window)
    {
        return desktop->run({"/usr/bin/xprop", "-id", window, "_NET_WM_STATE"}).find("_NET_WM_STATE_MAXIMIZED_HORZ") != std::string::npos;
    }

    // Puts the pointer at the page's point (x, y) and waits until the page has seen it there: the proof
    // that no window move holds the pointer.
    static bool pointer_reaches(const std::string& window, int x, int y)
    {
        xdotool({"mousemove", "--window", window, std::to_string(x), std::to_string(y)});
        auto reached = e2e::page_value(*app, std::string(e2e::page_waits) + page_helpers, "try { await until(() => seen.at && seen.at[0] === " + std::to_string(x) +
                                                                   " && seen.at[1] === " + std::to_string(y) +
                                                                   ", 'the pointer', 10000); return true; } catch (e) { return false; }",
                                       20s);
        return reached == json::Value(true);
    }

    // An instant click on the drag region `selector`, then the pointer moved away: the page sees both
    // the click and the pointer's new place, and the window stays where it was.
    static void click_then_move(const std::string& window, const std::string& selector)
    {
        SCOPED_TRACE(selector);
        const auto before = window_position(window);
        auto spot = page("const clicks = seen.clicks; return [...regionPoint('" + selector + "'), clicks, innerWidth, innerHeight];");
        ASSERT_TRUE(spot.is_array()) << spot.dump();
        const int x = spot[0].get<int>(), y = spot[1].get<int>();
        // Towards the middle of the window, so that the pointer stays over the page.
        const int dx = x < spot[3].get<int>() / 2 ? 150 : -150, dy = y < spot[4].get<int>() / 2 ? 90 : -90;
        xdotool({"mousemove", "--window", window, std::to_string(x), std::to_string(y), "click", "1"});
        auto clicked = page("await until(() => seen.clicks > " + std::to_string(spot[2].get<int>()) +
                            ", 'the click'); await shellCaughtUp(); return seen.clickAt;");
        EXPECT_EQ(clicked, json::Value::array({x, y}));
        // Away from the spot, to a place where a window that moved with the pointer would have gone.
        EXPECT_TRUE(pointer_reaches(window, x + dx, y + dy)) << "the page no longer sees the pointer";
        EXPECT_TRUE(pointer_reaches(window, x + dx / 3, y + dy / 3)) << "the page no longer sees the pointer";
        EXPECT_EQ(window_position(window), before);
    }

    // What the phone received as touches, as "action x y", in order.
    static std::vector<std::string> touches()
    {
        std::string bytes = test_support::read_file(phone->state_dir() / (std::string("control-") + serial + ".bin"));
        std::vector<std::string> out;
        for (std::size_t at = 0; at < bytes.size();) {
            auto type = static_cast<std::uint8_t>(bytes[at]);
            if (type == 17) {  // a key-frame request, which the decoder may send at any time
                at += 1;
                continue;
            }
            if (type != 2 || bytes.size() - at < 32) {
                out.push_back("unexpected message type " + std::to_string(type));
                break;
            }
            // action, then x and y within the picture, which a click never leaves
            out.push_back(std::to_string(static_cast<std::uint8_t>(bytes[at + 1])) + " " +
                          std::to_string(read_be<std::uint32_t>(bytes.data() + at + 10)) + " " +
                          std::to_string(read_be<std::uint32_t>(bytes.data() + at + 14)));
            at += 32;
        }
        return out;
    }

    // Mirrors the phone unless the mirror view shows already; answers a spot of the stage's own.
    static json::Value mirroring_stage_point()
    {
        return page(R"(
            if ($('#mirror').hidden) {
              await until(() => { const b = $('#devices [data-act=mirror]'); return b && !b.disabled; }, 'the Mirror button');
              $('#devices [data-act=mirror]').click();
            }
            await until(() => !$('#mirror').hidden && $('#loading').hidden && $('#status-res').textContent === '320×240', 'the first frame');
            await until(() => $('#screen').getBoundingClientRect().width > 300, 'the fitted canvas');
            return regionPoint('#stage');)");
    }

    // The middle of the phone's picture in the page, and that point in the video.
    static json::Value picture_point()
    {
        return page(R"(
            const r = $('#screen').getBoundingClientRect();
            const x = Math.round(r.left + r.width / 2), y = Math.round(r.top + r.height / 2);
            return [x, y, Math.floor((x - r.left) / r.width * 320 + 0.5), Math.floor((y - r.top) / r.height * 240 + 0.5)];)");
    }

    // A pointer click at the middle of the phone's picture reaches the phone as its touch down and up.
    static void click_picture_sends_touch(const std::string& window)
    {
        auto picture = picture_point();
        ASSERT_TRUE(picture.is_array()) << picture.dump();
        const std::size_t sent = touches().size();
        xdotool({"mousemove", "--window", window, std::to_string(picture[0].get<int>()), std::to_string(picture[1].get<int>()), "click", "1"});
        const std::string at = std::to_string(picture[2].get<int>()) + " " + std::to_string(picture[3].get<int>());
        const std::vector<std::string> touch = {"0 " + at, "1 " + at};
        std::vector<std::string> got;
        EXPECT_TRUE(e2e::wait_until([&] { return (got = touches()).size() >= sent + 2; }, 10s)) << "the phone got no touch";
        if (got.size() >= sent + 2) {
            EXPECT_EQ(std::vector<std::string>(got.begin() + sent, got.begin() + sent + 2), touch);
        }
    }
};

TEST_F(DragRegions, AnInstantClickMovesNothingAndTheNextClickReachesThePhone)
{
    const std::string window = window_id();
    ASSERT_FALSE(window.empty());
    ASSERT_TRUE(e2e::wait_until([&] { return window_position(window).first >= 0; }, 10s));
    for (const char* region : {".sidebar", ".brand", "[data-page=devices] .page-head"}) click_then_move(window, region);

    // The next click, on the phone's Mirror button, starts the phone.
    auto mirror = page(R"(
        const button = await until(() => { const b = $('#devices [data-act=mirror]'); return b && !b.disabled && b; }, 'the Mirror button');
        const r = button.getBoundingClientRect();
        return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)];)");
    ASSERT_TRUE(mirror.is_array()) << mirror.dump();
    xdotool({"mousemove", "--window", window, std::to_string(mirror[0].get<int>()), std::to_string(mirror[1].get<int>()), "click", "1"});
    page(R"(
        await until(() => !$('#mirror').hidden && $('#loading').hidden && $('#status-res').textContent === '320×240', 'the first frame');
        await until(() => $('#screen').getBoundingClientRect().width > 300, 'the fitted canvas');)");

    click_then_move(window, "#stage");
    click_picture_sends_touch(window);
}

TEST_F(DragRegions, APressDraggedOnTheStageMovesTheWindowAndADoubleClickMaximisesIt)
{
    const std::string window = window_id();
    ASSERT_FALSE(window.empty());
    auto spot = mirroring_stage_point();
    ASSERT_TRUE(spot.is_array()) << spot.dump();
    const int x = spot[0].get<int>(), y = spot[1].get<int>();
    const auto before = window_position(window);

    // Pressed, dragged 120 px right and 80 px down in small steps, released.
    ASSERT_TRUE(pointer_reaches(window, x, y));
    xdotool({"mousedown", "1"});
    page("await until(() => seen.down && seen.down[0] === " + std::to_string(x) + ", 'the press'); await shellCaughtUp();");
    for (int step = 0; step < 10; ++step) {
        xdotool({"mousemove_relative", "--", "12", "8"});
        std::this_thread::sleep_for(20ms);  // a hand's pace; nothing below waits on it
    }
    const std::pair<int, int> moved{before.first + 120, before.second + 80};
    EXPECT_TRUE(e2e::wait_until([&] { return window_position(window) == moved; }, 10s))
        << "the window is at " << window_position(window).first << "," << window_position(window).second << ", not "
        << moved.first << "," << moved.second;
    xdotool({"mouseup", "1"});
    // Let go: the pointer is the page's again, and the window stays.
    EXPECT_TRUE(pointer_reaches(window, x - 60, y + 40)) << "the page no longer sees the pointer";
    EXPECT_EQ(window_position(window), moved);
    click_picture_sends_touch(window);

    // A double click on the stage maximises the window; another one restores it.
    for (bool maximise : {true, false}) {
        SCOPED_TRACE(maximise ? "maximise" : "restore");
        auto point = page("await until(() => innerWidth === " + std::to_string(window_size(window).first) +
                          ", 'the new width'); return regionPoint('#stage');");
        ASSERT_TRUE(point.is_array()) << point.dump();
        xdotool({"mousemove", "--window", window, std::to_string(point[0].get<int>()), std::to_string(point[1].get<int>()), "click",
                 "--repeat", "2", "--delay", "80", "1"});
        EXPECT_TRUE(e2e::wait_until([&] { return maximised(window) == maximise; }, 10s));
    }
    page("await until(() => innerWidth === " + std::to_string(window_size(window).first) + ", 'the new width');");
    click_picture_sends_touch(window);
}

TEST_F(DragRegions, AClickWhoseMoveCallComesLateLeavesTheNextPressOnThePictureToThePhone)
{
    // The page holds the press of a click on the stage back and hands it on to the shell's drag region
    // only once the user presses on the phone's picture, as a busy page or machine delays it. The
    // stage's late call for a move must not take that press for its own: the drag that follows is a
    // swipe on the phone, and the window stays.
    const std::string window = window_id();
    ASSERT_FALSE(window.empty());
    auto spot = mirroring_stage_point();
    ASSERT_TRUE(spot.is_array()) << spot.dump();
    auto picture = picture_point();
    ASSERT_TRUE(picture.is_array()) << picture.dump();
    page(R"(
        window.addEventListener('mousedown', (e) => {
          e.stopImmediatePropagation();
          e.preventDefault();
          const { screenX, screenY, clientX, clientY } = e;
          window.heldPress = () => $('#stage').dispatchEvent(new MouseEvent('mousedown',
            { bubbles: true, cancelable: true, button: 0, detail: 1, screenX, screenY, clientX, clientY }));
        }, { capture: true, once: true });)");
    const auto before = window_position(window);
    const std::size_t sent = touches().size();

    xdotool({"mousemove", "--window", window, std::to_string(spot[0].get<int>()), std::to_string(spot[1].get<int>()), "click", "1"});
    page("await until(() => window.heldPress, 'the click on the stage');");
    xdotool({"mousemove", "--window", window, std::to_string(picture[0].get<int>()), std::to_string(picture[1].get<int>()), "mousedown", "1"});
    page("await until(() => seen.down && seen.down[0] === " + std::to_string(picture[0].get<int>()) +
         ", 'the press on the picture'); window.heldPress(); await shellCaughtUp();");
    for (int step = 0; step < 10; ++step) {
        xdotool({"mousemove_relative", "--", "6", "4"});
        std::this_thread::sleep_for(20ms);  // a hand's pace; nothing below waits on it
    }
    xdotool({"mouseup", "1"});

    std::vector<std::string> got;
    EXPECT_TRUE(e2e::wait_until([&] { return (got = touches()).size() >= sent + 3 && got.back().starts_with("1 "); }, 10s))
        << "the phone got no swipe";
    if (got.size() >= sent + 3) {
        EXPECT_EQ(got[sent], "0 " + std::to_string(picture[2].get<int>()) + " " + std::to_string(picture[3].get<int>()));
        EXPECT_TRUE(got[sent + 1].starts_with("2 ")) << got[sent + 1];
    }
    EXPECT_TRUE(pointer_reaches(window, spot[0].get<int>(), spot[1].get<int>())) << "the page no longer sees the pointer";
    EXPECT_EQ(window_position(window), before);
}

}  // namespace
