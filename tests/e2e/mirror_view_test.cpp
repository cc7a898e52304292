// The mirror view in the real program with the fake phone, used as a person would: the Mirror button of
// a device card starts the session, the webview's own decoder paints the fixture on the canvas (checked
// pixel by pixel against ffmpeg's decoding of the same frame), the window follows the video's
// orientation, real mouse and keyboard input through the X server reaches the fake server as control
// messages, and Disconnect, the stream's end and a start left before its answer all bring back the
// home view with nothing left running.

#include "support/files.hpp"
#include "base/big_endian.hpp"
#include "movie_check.hpp"
#include "page_helpers.hpp"
#include "program_suite.hpp"

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <array>
#include <optional>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

using namespace std::chrono_literals;

namespace {

namespace fs = std::filesystem;

constexpr const char* page_helpers = R"(
const view = () => ($('#mirror').hidden ? 'home' : 'mirror');
const mirrorButton = (serial) => $(`#devices [data-act=mirror][data-serial="${serial}"]`);
const startFromCard = async (serial) => {
  click('#nav [data-page=devices]');
  await until(() => mirrorButton(serial) && !mirrorButton(serial).disabled, 'the card of ' + serial);
  mirrorButton(serial).click();
};
const click = (selector) => $(selector).click();
const canvasRect = () => { const r = $('#screen').getBoundingClientRect(); return [r.left, r.top, r.width, r.height]; };
const notConnected = async (serial) => {
  try { await window.__VELACAST_INTERNALS__.invoke('set_muted', { serial, muted: false }); return null; } catch (e) { return e; }
};
// From now on, the times at which video frames are painted and at which key frames go to the decoder;
// stop() gives the page its own drawing and decoding back.
const watchVideo = () => {
  const painted = [];
  const keyFrames = [];
  const realDraw = CanvasRenderingContext2D.prototype.drawImage;
  CanvasRenderingContext2D.prototype.drawImage = function (image, ...rest) {
    if (image instanceof VideoFrame) painted.push(performance.now());
    return realDraw.call(this, image, ...rest);
  };
  const realDecode = VideoDecoder.prototype.decode;
  VideoDecoder.prototype.decode = function (chunk) {
    if (chunk.type === 'key') keyFrames.push(performance.now());
    return realDecode.call(this, chunk);
  };
  return {
    painted,
    keyFrames,
    recent: (ms) => painted.filter((at) => at > performance.now() - ms).length,
    stop: () => {
      CanvasRenderingContext2D.prototype.drawImage = realDraw;
      VideoDecoder.prototype.decode = realDecode;
    },
  };
};
// Holds the page's thread `stalls` times for `ms` milliseconds each, `gap` ms apart; answers when the
// last stall ended.
const stallPage = async (stalls, ms, gap) => {
  let end = 0;
  for (let i = 0; i < stalls; i += 1) {
    const start = performance.now();
    while (performance.now() - start < ms) {}
    end = performance.now();
    if (i + 1 < stalls) await sleep(gap);
  }
  return end;
};
)";

using test_support::read_file;

std::uint64_t be(const std::string& bytes, std::size_t at, int size)
{
    switch (size) {
    case 1: return static_cast<std::uint8_t>(bytes[at]);
    case 2: return read_be<std::uint16_t>(bytes.data() + at);
    case 4: return read_be<std::uint32_t>(bytes.data() + at);
    default: return read_be<std::uint64_t>(bytes.data() + at);
    }
}

// The recorded control stream as one line per message with every field, read by the wire layouts.
std::vector<std::string> decode_wire(const std::string& bytes)
{
    std::vector<std::string> out;
    auto num = [&](std::size_t at, int size, bool is_signed = false) {
        auto value = be(bytes, at, size);
        if (is_signed && size < 8 && (value >> (8 * size - 1))) return std::to_string(std::int64_t(value) - (std::int64_t(1) << (8 * size)));
        return is_signed ? std::to_string(std::int64_t(value)) : std::to_string(value);
    };
    for (std::size_t at = 0; at < bytes.size();) {
        auto type = static_cast<std::uint8_t>(bytes[at]);
        std::size_t left = bytes.size() - at;
        std::string line;
        std::size_t size = 0;
        if (type == 0 && left >= 14) {
            line = "key " + num(at + 1, 1) + " " + num(at + 2, 4) + " " + num(at + 6, 4) + " " + num(at + 10, 4);
            size = 14;
        } else if (type == 1 && left >= 5 && left >= 5 + be(bytes, at + 1, 4)) {
            size = 5 + be(bytes, at + 1, 4);
            line = "text " + bytes.substr(at + 5, size - 5);
        } else if (type == 2 && left >= 32) {
            line = "touch " + num(at + 1, 1) + " " + num(at + 2, 8, true) + " " + num(at + 10, 4, true) + " " + num(at + 14, 4, true) +
                   " " + num(at + 18, 2) + "x" + num(at + 20, 2) + " p" + num(at + 22, 2) + " " + num(at + 24, 4) + " " + num(at + 28, 4);
            size = 32;
        } else if (type == 3 && left >= 21) {
            line = "scroll " + num(at + 1, 4, true) + " " + num(at + 5, 4, true) + " " + num(at + 9, 2) + "x" + num(at + 11, 2) + " " +
                   num(at + 13, 2, true) + " " + num(at + 15, 2, true) + " " + num(at + 17, 4);
            size = 21;
        } else if (type == 4 && left >= 2) {
            line = "back " + num(at + 1, 1);
            size = 2;
        } else if (type == 9 && left >= 14 && left >= 14 + be(bytes, at + 10, 4)) {
            size = 14 + be(bytes, at + 10, 4);
            line = "clipboard " + num(at + 1, 8) + " " + num(at + 9, 1) + " " + bytes.substr(at + 14, size - 14);
        } else if (type == 10 && left >= 2) {
            line = "power " + num(at + 1, 1);
            size = 2;
        } else if (type == 5 || type == 6 || type == 7 || type == 11 || type == 17) {
            line = "type " + std::to_string(type);
            size = 1;
        } else {
            out.push_back("cannot frame type " + std::to_string(type) + " with " + std::to_string(left) + " bytes left");
            break;
        }
        out.push_back(line);
        at += size;
    }
    return out;
}

bool alive(pid_t pid) { return ::kill(pid, 0) == 0; }

class MirrorView : public e2e::ProgramSuite<MirrorView> {
protected:
    // The fake adb lists exactly this phone and takes the server push; each test mirrors its own serial.
    static void list_only(const std::string& serial) { phone->set_scenario(e2e::serving_scenario({e2e::usb_phone_line(serial)})); }

    static json::Value page(const std::string& body, std::chrono::milliseconds timeout = 40s)
    {
        return e2e::page_value(*app, std::string(e2e::page_waits) + page_helpers, body, timeout);
    }

    static fs::path state_dir() { return phone->state_dir(); }

    static std::vector<std::string> wire(const std::string& serial)
    {
        return decode_wire(read_file(state_dir() / ("control-" + serial + ".bin")));
    }

    // The X window of that title as (width, height), or (0, 0).
    static std::pair<int, int> window_size(const std::string& title)
    {
        auto info = desktop->find_window(title);
        return info ? std::pair{info->width, info->height} : std::pair{0, 0};
    }

    static bool window_becomes(const std::string& title, std::pair<int, int> size)
    {
        return e2e::wait_until([&] { return window_size(title) == size; }, 10s);
    }

    static std::string xdotool(const std::vector<std::string>& args)
    {
        std::vector<std::string> command = {"/usr/bin/xdotool"};
        command.insert(command.end(), args.begin(), args.end());
        return desktop->run(command);
    }

    static void expect_nothing_left()
    {
        EXPECT_TRUE(e2e::wait_until([] { return phone->forwards_left() == 0; }, 10s)) << "a forward is left";
        for (pid_t pid : phone->server_pids())
            EXPECT_TRUE(e2e::wait_until([&] { return !alive(pid); }, 10s)) << "server " << pid << " still runs";
    }
};

// ffmpeg's RGB decoding of every frame of a fixture, each sampled at every `step`-th pixel of every
// `step`-th row, as the page samples its canvas.
std::vector<std::vector<int>> reference_frames(const std::string& fixture, int width, int height, int step)
{
    fs::path out = fs::temp_directory_path() / ("velacast-frames-" + std::to_string(getpid()) + ".rgb");
    std::string command = "ffmpeg -v error -y -i '" + std::string(std::getenv("VELACAST_SOURCE_DIR")) + "/tests/fixtures/" + fixture +
                          "' -f rawvideo -pix_fmt rgb24 '" + out.string() + "'";
    if (std::system(command.c_str()) != 0) return {};
    std::string rgb = read_file(out);
    fs::remove(out);
    const std::size_t frame_size = std::size_t(width) * height * 3;
    std::vector<std::vector<int>> frames;
    for (std::size_t at = 0; at + frame_size <= rgb.size(); at += frame_size) {
        std::vector<int> samples;
        for (int y = 0; y < height; y += step)
            for (int x = 0; x < width; x += step)
                for (int c = 0; c < 3; ++c) samples.push_back(static_cast<std::uint8_t>(rgb[at + (std::size_t(y) * width + x) * 3 + c]));
        frames.push_back(std::move(samples));
    }
    return frames;
}

double mean_difference(const std::vector<int>& a, const json::Value& b)
{
    if (a.size() != b.size() || a.empty()) return 1e9;
    double total = 0;
    for (std::size_t i = 0; i < a.size(); ++i) total += std::abs(a[i] - b[i].get<int>());
    return total / a.size();
}

// A picture file's RGB pixels as ffmpeg reads them, sampled at every `step`-th pixel of every `step`-th
// row, as reference_frames samples the stream.
std::vector<int> rgb_samples(const fs::path& picture, int width, int height, int step)
{
    fs::path out = fs::temp_directory_path() / ("velacast-picture-" + std::to_string(getpid()) + ".rgb");
    std::string command = "ffmpeg -v error -y -i '" + picture.string() + "' -f rawvideo -pix_fmt rgb24 '" + out.string() + "'";
    if (std::system(command.c_str()) != 0) return {};
    std::string rgb = read_file(out);
    fs::remove(out);
    if (rgb.size() != std::size_t(width) * height * 3) return {};
    std::vector<int> samples;
    for (int y = 0; y < height; y += step)
        for (int x = 0; x < width; x += step)
            for (int c = 0; c < 3; ++c) samples.push_back(static_cast<std::uint8_t>(rgb[(std::size_t(y) * width + x) * 3 + c]));
    return samples;
}

double mean_difference(const std::vector<int>& a, const std::vector<int>& b)
{
    if (a.size() != b.size() || a.empty()) return 1e9;
    double total = 0;
    for (std::size_t i = 0; i < a.size(); ++i) total += std::abs(a[i] - b[i]);
    return total / a.size();
}

TEST_F(MirrorView, PaintsTheDecodedFixtureAndShowsItsRateThenDisconnects)
{
    list_only("PAINT01");
    phone->set_server_scenario("PAINT01", {{"fixture", "video_320x240.h264"}, {"fps", 30}, {"loop", true}});
    auto shown = page(R"(
        await startFromCard('PAINT01');
        const connecting = { view: view(), loading: !$('#loading').hidden, text: $('#loading-text').textContent, fps: $('#status-fps').textContent };
        await until(() => $('#loading').hidden, 'the first frame');
        await until(() => /^[1-9][0-9]* fps$/.test($('#status-fps').textContent), 'a frame rate');
        const fps = $('#status-fps').textContent;
        const canvas = $('#screen');
        const data = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
        const samples = [];
        for (let y = 0; y < canvas.height; y += 8)
          for (let x = 0; x < canvas.width; x += 8)
            for (let c = 0; c < 3; c += 1) samples.push(data[(y * canvas.width + x) * 4 + c]);
        return { connecting, fps, name: $('#status-name').textContent, res: $('#status-res').textContent, title: document.title,
                 drawing: [canvas.width, canvas.height], samples, focused: document.activeElement === canvas };)");
    ASSERT_TRUE(shown.is_object());
    EXPECT_EQ(shown["connecting"], json::Value::parse(R"({"view":"mirror","loading":true,"text":"Connecting to Fake Phone…","fps":"– fps"})"));
    EXPECT_EQ(shown["name"], "Fake Phone");
    EXPECT_EQ(shown["res"], "320×240");
    EXPECT_EQ(shown["drawing"], json::Value::parse("[320, 240]"));
    EXPECT_TRUE(shown["focused"]);
    // A figure appears once the first second is measured; its value follows the load of the machine.
    EXPECT_GE(std::atoi(shown["fps"].get<std::string>().c_str()), 1) << shown["fps"].dump();

    // The canvas holds one decoded frame of the fixture: the best match is close, and it stands out
    // from the other frames.
    auto frames = reference_frames("video_320x240.h264", 320, 240, 8);
    ASSERT_EQ(frames.size(), 60u) << "ffmpeg could not decode the fixture";
    std::vector<double> differences;
    for (const auto& frame : frames) differences.push_back(mean_difference(frame, shown["samples"]));
    std::sort(differences.begin(), differences.end());
    EXPECT_LT(differences[0], 3.0) << "the canvas matches no frame of the stream";
    EXPECT_GT(differences[2], differences[0] + 1.5) << "the comparison does not tell frames apart";
    // 320 x 240 fits at 1.5 times (574 x 426), below the minimum: the window stays 820 x 560.
    EXPECT_TRUE(window_becomes("Fake Phone", {820, 560})) << window_size("Fake Phone").first;

    auto after = page(R"(
        click('#toolbar [data-act=disconnect]');
        await until(() => view() === 'home', 'the home view');
        await until(() => mirrorButton('PAINT01'), 'the list drawn afresh');
        return { title: document.title, banner: $('#banner').hidden, devices: !$('section[data-page=devices]').hidden,
                 connected: await notConnected('PAINT01') };)");
    EXPECT_EQ(after["banner"], true);
    EXPECT_EQ(after["devices"], true);
    EXPECT_EQ(after["connected"], "PAINT01 is not connected");
    EXPECT_TRUE(window_becomes("Velacast", {1040, 760})) << window_size("Velacast").first;
    expect_nothing_left();
}

TEST_F(MirrorView, PortraitStreamMakesTheWindowTallAndARotationMakesItWide)
{
    list_only("ROTATE1");
    // Ten seconds upright, then landscape: long enough for the first picture on a loaded machine.
    phone->set_server_scenario("ROTATE1", {{"fixture", "video_360x800.h264"}, {"fps", 30}, {"config_change_after", 300},
                                           {"config_change_fixture", "video_640x360.h264"}, {"loop", true}});
    auto portrait = page(R"(
        await startFromCard('ROTATE1');
        await until(() => $('#status-res').textContent === '360×800', 'the portrait stream');
        await until(() => $('#screen').style.height === '814px', 'the canvas fitted to the tall window');
        return [$('#screen').style.width, $('#screen').style.height];)");
    EXPECT_EQ(portrait, json::Value::parse(R"(["366px", "814px"])"));
    // 1600 x 1000 screen: r = 814 / 800; the width asked for (460) is below the minimum of 820.
    EXPECT_TRUE(window_becomes("Fake Phone", {820, 880})) << window_size("Fake Phone").first << "x" << window_size("Fake Phone").second;

    auto landscape = page(R"(
        await until(() => $('#status-res').textContent === '640×360', 'the rotation', 30000);
        await until(() => $('#screen').style.width === '960px', 'the canvas fitted to the wide window');
        const canvas = $('#screen');
        await sleep(500);
        return [canvas.style.width, canvas.style.height, canvas.width, canvas.height];)");
    EXPECT_EQ(landscape, json::Value::parse(R"(["960px", "540px", 640, 360])"));
    EXPECT_TRUE(window_becomes("Fake Phone", {1054, 606})) << window_size("Fake Phone").first << "x" << window_size("Fake Phone").second;

    page("click('#toolbar [data-act=disconnect]'); await until(() => view() === 'home', 'the home view');");
    EXPECT_TRUE(window_becomes("Velacast", {1040, 760}));
    expect_nothing_left();
}

TEST_F(MirrorView, StreamEndShowsTheReasonOnTheDevicesPage)
{
    list_only("ENDS001");
    phone->set_server_scenario("ENDS001", {{"fps", 30}, {"frames", 20}, {"end", "close"}});
    auto ended = page(R"(
        await startFromCard('ENDS001');
        await until(() => view() === 'home' && !$('#banner').hidden, 'the end of the stream');
        return { text: $('#banner-text').textContent, kind: $('#banner').className,
                 devices: !$('section[data-page=devices]').hidden, connected: await notConnected('ENDS001') };)");
    EXPECT_EQ(ended["text"], "Disconnected from ENDS001.\nVideo stream ended: failed to fill whole buffer");
    EXPECT_EQ(ended["kind"], "banner");
    EXPECT_EQ(ended["devices"], true);
    EXPECT_EQ(ended["connected"], "ENDS001 is not connected");
    EXPECT_TRUE(window_becomes("Velacast", {1040, 760}));
    expect_nothing_left();
}

TEST_F(MirrorView, AStreamThatEndsBeforeTheStartIsAnsweredEndsEveryStartWithTheServersError)
{
    // The server sends the header, says why it fails and exits. The end of its stream races the start's
    // answer: it comes first in many starts when the server's output has ended already, and the server's
    // last line may still be on its way when its output ends with the stream.
    struct Row {
        const char* name;
        const char* serial;
        bool output_ends_first;
    };
    const Row rows[] = {
        {"the server's output ends before its stream", "EARLY01", true},
        {"the server's output ends with its stream", "EARLY02", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        list_only(row.serial);
        phone->set_server_scenario(row.serial, {{"close_in_header", 68}, {"end", "exit"}, {"output_ends_first", row.output_ends_first},
                                                {"device_name_hex", "4561726c79"},  // "Early"
                                                {"end_lines", {"[fake-server] ERROR: Could not capture the screen"}}});
        auto runs = page(std::string("const serial = '") + row.serial + "';\n" + R"(
        // An answer that comes before the end shows the phone's own name; one that comes after it does not.
        let answered = false;
        const names = new MutationObserver(() => { answered ||= $('#status-name').textContent === 'Early'; });
        names.observe($('#status-name'), { childList: true, characterData: true, subtree: true });
        const runs = [];
        for (let i = 0; i < 10; i += 1) {
          answered = false;
          await startFromCard(serial);
          await until(() => view() === 'home' && !$('#banner').hidden, 'the end of start ' + (i + 1), 20000);
          runs.push({ banner: $('#banner-text').textContent, devices: !$('section[data-page=devices]').hidden,
                      connected: await notConnected(serial), endFirst: !answered });
        }
        names.disconnect();
        return runs;)", 240s);
        ASSERT_TRUE(runs.is_array());
        ASSERT_EQ(runs.size(), 10u);
        int ends_first = 0;
        for (const auto& run : runs) {
            EXPECT_EQ(run["banner"], "Disconnected from " + std::string(row.serial) + ".\nVideo stream ended: failed to fill whole buffer\n"
                                     "[fake-server] ERROR: Could not capture the screen");
            EXPECT_EQ(run["devices"], true);
            EXPECT_EQ(run["connected"], std::string(row.serial) + " is not connected");
            ends_first += run["endFirst"].get<bool>() ? 1 : 0;
        }
        std::cout << row.name << ": " << ends_first << " of 10 streams ended before the page had their start's answer\n";
        EXPECT_TRUE(window_becomes("Velacast", {1040, 760}));
        expect_nothing_left();
    }
}

TEST_F(MirrorView, DisconnectBeforeASlowServerListensLeavesNothingRunning)
{
    list_only("SLOW001");
    phone->set_server_scenario("SLOW001", {{"listen_delay", 2.5}, {"fps", 30}, {"loop", true}});
    const auto servers_before = phone->server_pids().size();
    auto result = page(R"(
        await startFromCard('SLOW001');
        await sleep(300);
        click('#toolbar [data-act=disconnect]');
        await until(() => view() === 'home', 'the home view');
        // The server listens after 2.5 s; its late session must be stopped again by the page.
        await sleep(6000);
        return { view: view(), title: document.title, connected: await notConnected('SLOW001') };)");
    EXPECT_EQ(result["view"], "home");
    EXPECT_EQ(result["connected"], "SLOW001 is not connected");
    EXPECT_EQ(window_size("Velacast"), (std::pair{1040, 760}));
    // The stop may reach the start before its server ran at all; it never starts a second one.
    EXPECT_LE(phone->server_pids().size(), servers_before + 1);
    expect_nothing_left();

    // A new start of the same phone runs undisturbed.
    phone->set_server_scenario("SLOW001", {{"fps", 30}, {"loop", true}});
    auto again = page(R"(
        await startFromCard('SLOW001');
        await until(() => $('#loading').hidden, 'the first frame');
        await sleep(1500);
        const running = { view: view(), connected: await notConnected('SLOW001') };
        click('#toolbar [data-act=disconnect]');
        await until(() => view() === 'home', 'the home view');
        return running;)");
    EXPECT_EQ(again, json::Value::parse(R"({"view":"mirror","connected":null})"));
    expect_nothing_left();
}

TEST_F(MirrorView, DisconnectPressedTwiceWithASlowStopComesHomeOnceAndLeavesTheNextStartAlone)
{
    // The phone takes 1.5 s to remove a forward, so the first Disconnect's stop is still under way when
    // the second Disconnect comes, and when the user mirrors the phone again as soon as the home view shows.
    json::Json slow_remove = {{"match", json::Json::array({"-s", "TWICE01", "forward", "--remove", "tcp:*"})}, {"delay", 1.5}, {"builtin", true}};
    phone->set_scenario(e2e::devices_scenario({e2e::usb_phone_line("TWICE01")}, json::Json::array({e2e::server_push_rule(), slow_remove})));
    phone->set_server_scenario("TWICE01", {{"fps", 30}, {"loop", true}});
    auto result = page(R"(
        await startFromCard('TWICE01');
        await until(() => $('#loading').hidden, 'the first frame');
        let homeShown = 0;
        const watch = new MutationObserver(() => { if (view() === 'home') homeShown += 1; });
        watch.observe($('#mirror'), { attributes: true, attributeFilter: ['hidden'] });
        click('#toolbar [data-act=disconnect]');
        await sleep(50);
        click('#toolbar [data-act=disconnect]');
        const pressed = Date.now();
        await until(() => view() === 'home', 'the home view');
        const homeAfter = Date.now() - pressed;
        await startFromCard('TWICE01');
        await until(() => $('#loading').hidden, 'the first frame of the new start');
        await sleep(6000);
        const frames = await new Promise((resolve) => {
          let painted = 0;
          const real = CanvasRenderingContext2D.prototype.drawImage;
          CanvasRenderingContext2D.prototype.drawImage = function (...args) { painted += 1; return real.apply(this, args); };
          setTimeout(() => { CanvasRenderingContext2D.prototype.drawImage = real; resolve(painted); }, 1000);
        });
        watch.disconnect();
        return { homeShown, homeAfterStop: homeAfter >= 1000, view: view(), connected: await notConnected('TWICE01'),
                 painting: frames > 0, focused: document.activeElement === $('#screen'), rect: canvasRect() };)");
    ASSERT_TRUE(result.is_object());
    const json::Value rect = result["rect"];
    result.erase("rect");
    EXPECT_EQ(result, json::Value::parse(
        R"({"homeShown":1,"homeAfterStop":true,"view":"mirror","connected":null,"painting":true,"focused":true})"));
    // The window is the new session's, not the home view's.
    EXPECT_TRUE(window_becomes("Fake Phone", {820, 560})) << window_size("Fake Phone").first;
    EXPECT_EQ(window_size("Velacast"), (std::pair{0, 0}));
    // Its input reaches the phone.
    auto window = xdotool({"search", "--name", "^Fake Phone$"});
    ASSERT_FALSE(window.empty());
    window = window.substr(0, window.find('\n'));
    xdotool({"mousemove", "--window", window, std::to_string(int(rect[0].get<double>()) + 20), std::to_string(int(rect[1].get<double>()) + 20), "click", "1"});
    xdotool({"key", "Return"});
    EXPECT_TRUE(e2e::wait_until([] {
        auto got = wire("TWICE01");
        return std::find(got.begin(), got.end(), "key 0 66 0 0") != got.end();
    }, 10s));

    page("click('#toolbar [data-act=disconnect]'); await until(() => view() === 'home', 'the home view');");
    EXPECT_TRUE(window_becomes("Velacast", {1040, 760}));
    expect_nothing_left();
}

// A width x height stream at `fps` frames per second of `seconds` seconds with a key frame every
// `key_seconds`, as a phone that sends key frames only every few seconds; made with ffmpeg in the
// temporary folder, at `bit_rate` bits a second.
fs::path sparse_key_stream(int width, int height, int fps, int seconds, int key_seconds, const std::string& bit_rate)
{
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    fs::path out = fs::temp_directory_path() / ("velacast-sparse-" + std::to_string(getpid()) + "-" + size + ".h264");
    std::string command = "ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc2=size=" + size + ":rate=" + std::to_string(fps) +
                          ":duration=" + std::to_string(seconds) + " -c:v libx264 -preset veryfast -profile:v baseline -pix_fmt yuv420p -bf 0 -b:v " +
                          bit_rate + " -x264-params keyint=" + std::to_string(key_seconds * fps) + ":min-keyint=" +
                          std::to_string(key_seconds * fps) + ":scenecut=0 -bsf:v h264_mp4toannexb -f h264 '" + out.string() + "'";
    return std::system(command.c_str()) == 0 ? out : fs::path();
}

TEST_F(MirrorView, StallsOfThePageLeaveThePictureMovingInBothModes)
{
    // A key frame every 5 s: a decoder that falls behind while it starts on a loaded machine drops frames
    // until a key frame (in the Mirror Only mode it cannot ask for one), and then paints again.
    const fs::path stream = sparse_key_stream(320, 240, 30, 20, 5, "200k");
    ASSERT_FALSE(stream.empty()) << "ffmpeg could not make the stream";
    struct Row {
        const char* name;
        const char* serial;
        bool control;
        int stalls;  // each holds the page's thread for 400 ms; they start 900 ms apart
    };
    const Row rows[] = {
        {"a stall in the Mirror Only mode, where no key frame can be asked for", "STALL01", false, 1},
        {"two stalls in the Mirror & Control mode, closer than the key-frame requests' limit", "STALL02", true, 2},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        list_only(row.serial);
        phone->set_server_scenario(row.serial, {{"fixture", stream.string()}, {"fps", 30}, {"loop", true}, {"key_frame_requests", true}});
        std::string script = std::string("const serial = '") + row.serial + "', control = " + (row.control ? "true" : "false") +
                             ", stalls = " + std::to_string(row.stalls) + ";\n" + R"(
        localStorage.setItem('settings', JSON.stringify({ control }));
        const video = watchVideo();
        await startFromCard(serial);
        await until(() => $('#loading').hidden, 'the first frame', 30000);
        // The stall comes once the picture moves steadily and a key frame has just passed, so that the
        // next one is more than the 1.5 s watched after the stall away.
        await until(() => video.recent(1000) >= 5, 'a moving picture', 30000);
        const seen = video.keyFrames.length;
        await until(() => video.keyFrames.length > seen, 'a key frame', 15000);
        await sleep(300);
        const before = video.recent(1500);
        const stallEnd = await stallPage(stalls, 400, 500);
        await sleep(1500);
        video.stop();
        localStorage.removeItem('settings');
        const after = video.painted.filter((at) => at > stallEnd).length;
        click('#toolbar [data-act=disconnect]');
        await until(() => view() === 'home', 'the home view');
        return [before, after];)";
        auto painted = page(script, 90s);
        ASSERT_TRUE(painted.is_array());
        // 45 frames are sent in the 1.5 s after the last stall, which ends 2 s or more before the next key
        // frame: a picture that waits for it paints at most the two or three frames its decoder holds. How
        // many more a moving picture paints is the machine's to say (a loaded one paints a fifth of them),
        // so only the frozen picture's count is the line.
        const int before = painted[0].get<int>(), after = painted[1].get<int>();
        EXPECT_GE(after, 5) << "frames painted in the 1.5 s after the last stall (" << before << " in the 1.5 s before it)";
        expect_nothing_left();
    }
    fs::remove(stream);
}

TEST_F(MirrorView, AfterAStallAtAPhonesSizeThePictureMovesAgainLongBeforeThePhonesNextKeyFrame)
{
    // 720 x 1600 at 60 frames a second with a key frame every 10 s, as phones' encoders commonly send: a
    // stall leaves far more than 30 frames waiting for the decoder, so the picture must skip to a key
    // frame that it asks the phone for.
    const fs::path stream = sparse_key_stream(720, 1600, 60, 20, 10, "8M");
    ASSERT_FALSE(stream.empty()) << "ffmpeg could not make the stream";
    struct Row {
        const char* name;
        const char* serial;
        int stalls;  // each holds the page's thread for `stall_ms`, `gap_ms` apart
        int stall_ms;
        int gap_ms;
    };
    const Row rows[] = {
        {"one stall of a second", "FREEZE1", 1, 1000, 0},
        // The second stall's lag comes within a second of the key frame asked for after the first.
        {"two stalls of 600 ms, 100 ms apart", "FREEZE2", 2, 600, 100},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        list_only(row.serial);
        phone->set_server_scenario(row.serial, {{"fixture", stream.string()}, {"fps", 60}, {"loop", true}, {"key_frame_requests", true}});
        std::string script = std::string("const serial = '") + row.serial + "', stalls = " + std::to_string(row.stalls) +
                             ", stallMs = " + std::to_string(row.stall_ms) + ", gapMs = " + std::to_string(row.gap_ms) + ";\n" + R"(
        const video = watchVideo();
        await startFromCard(serial);
        await until(() => $('#loading').hidden, 'the first frame', 30000);
        await until(() => video.recent(1000) >= 15, 'a moving picture', 30000);
        // The stalls begin at most 2.5 s after a key frame: the phone's next one is 10 s after it, after
        // the 4.5 s watched once the stalls are over.
        const { keyFrames } = video;
        await until(() => keyFrames.length > 0 && performance.now() - keyFrames.at(-1) < 2500, 'a recent key frame', 15000);
        const before = video.recent(1000);
        const stallEnd = await stallPage(stalls, stallMs, gapMs);
        await sleep(4500);
        video.stop();
        const late = video.painted.filter((at) => at > stallEnd + 2500).length;
        const first = video.painted.filter((at) => at > stallEnd).map((at) => Math.round(at - stallEnd));
        click('#toolbar [data-act=disconnect]');
        await until(() => view() === 'home', 'the home view');
        return { before, late, afterStall: first.slice(0, 12) };)";
        auto painted = page(script, 120s);
        ASSERT_TRUE(painted.is_object());
        // Frozen until the phone's own next key frame, the picture paints nothing 2.5 s to 4.5 s after the
        // stalls; moving again, it paints most of the 120 frames sent then, and a loaded machine still a dozen or
        // more (13 to 19 seen with the load average at 30 on 8 cores).
        EXPECT_GE(painted["late"].get<int>(), 8) << "frames painted 2.5 s to 4.5 s after the stalls; " << painted["before"]
                                                   << " in the second before them; the first after them at (ms) " << painted["afterStall"].dump();
        auto requests = wire(row.serial);
        EXPECT_GE(std::count(requests.begin(), requests.end(), "type 17"), 1) << "no key frame was asked for";
        expect_nothing_left();
    }
    fs::remove(stream);
}

// The width and height in a PNG file's header, or (0, 0).
std::pair<int, int> png_size(const std::string& bytes)
{
    if (bytes.size() < 24 || bytes.compare(1, 3, "PNG") != 0 || bytes.compare(12, 4, "IHDR") != 0) return {0, 0};
    auto at = [&](std::size_t i) { return static_cast<int>(read_be<std::uint32_t>(bytes.data() + i)); };
    return {at(16), at(20)};
}

// The files directly in a folder.
std::vector<fs::path> files_in(const fs::path& folder)
{
    std::vector<fs::path> out;
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(folder, ignored)) out.push_back(entry.path());
    return out;
}

TEST_F(MirrorView, ToolbarScreenshotAndRecordingSaveTheirFilesAndSaySo)
{
    fs::create_directories(desktop->home() / ".config");
    std::ofstream(desktop->home() / ".config" / "user-dirs.dirs") << "XDG_PICTURES_DIR=\"$HOME/Pics\"\nXDG_VIDEOS_DIR=\"$HOME/Films\"\n";
    list_only("MEDIA01");
    phone->set_server_scenario("MEDIA01", {{"fixture", "video_320x240.h264"}, {"fps", 30}, {"loop", true}});
    auto result = page(R"(
        await startFromCard('MEDIA01');
        await until(() => $('#loading').hidden, 'the first frame');
        // The PNG is encoded in a worker, not by the canvas on the page's thread.
        let workers = 0;
        let pageEncodings = 0;
        const RealWorker = window.Worker;
        window.Worker = class extends RealWorker { constructor(...args) { super(...args); workers += 1; } };
        const realToBlob = HTMLCanvasElement.prototype.toBlob;
        HTMLCanvasElement.prototype.toBlob = function (...args) { pageEncodings += 1; return realToBlob.apply(this, args); };
        click('#toolbar [data-act=screenshot]');
        await until(() => !$('#toast').hidden && /^Screenshot/.test($('#toast').textContent), 'the screenshot toast');
        window.Worker = RealWorker;
        HTMLCanvasElement.prototype.toBlob = realToBlob;
        const shot = $('#toast').textContent;
        const encoder = { workers, pageEncodings };
        const record = $('#toolbar [data-act=record]');
        click('#toolbar [data-act=record]');
        await until(() => !$('#status-rec').hidden, 'the REC tag');
        const recording = { label: record.getAttribute('aria-label'), pressed: record.classList.contains('recording') };
        await until(() => /^0:0[2-9]$/.test($('#status-rec-time').textContent), 'two seconds of recording', 10000);
        click('#toolbar [data-act=record]');
        await until(() => $('#status-rec').hidden && /^Recording/.test($('#toast').textContent), 'the recording toast', 20000);
        const saved = { toast: $('#toast').textContent, label: record.getAttribute('aria-label'), pressed: record.classList.contains('recording') };
        click('#toolbar [data-act=disconnect]');
        await until(() => view() === 'home', 'the home view');
        return { shot, encoder, recording, saved };)", 90s);
    ASSERT_TRUE(result.is_object());
    EXPECT_EQ(result["encoder"], json::Value::parse(R"({"workers":1,"pageEncodings":0})"));
    EXPECT_TRUE(result["shot"].get<std::string>().starts_with("Screenshot saved")) << result["shot"];
    EXPECT_EQ(result["recording"], json::Value::parse(R"({"label":"Stop recording","pressed":true})"));
    EXPECT_EQ(result["saved"], json::Value::parse(R"({"toast":"Recording saved Show","label":"Record screen","pressed":false})"));

    // The screenshot is a PNG at the video's resolution in the pictures folder.
    auto shots = files_in(desktop->home() / "Pics" / "Velacast");
    ASSERT_EQ(shots.size(), 1u);
    EXPECT_EQ(shots[0].extension(), ".png");
    EXPECT_EQ(png_size(read_file(shots[0])), (std::pair{320, 240}));
    // Its pixels are one frame of the stream, as ffmpeg decodes it.
    auto frames = reference_frames("video_320x240.h264", 320, 240, 8);
    ASSERT_EQ(frames.size(), 60u) << "ffmpeg could not decode the fixture";
    auto shot = rgb_samples(shots[0], 320, 240, 8);
    std::vector<double> differences;
    for (const auto& frame : frames) differences.push_back(mean_difference(frame, shot));
    std::sort(differences.begin(), differences.end());
    EXPECT_LT(differences[0], 3.0) << "the screenshot matches no frame of the stream";
    EXPECT_GT(differences[2], differences[0] + 1.5) << "the comparison does not tell frames apart";

    // The recording is one movie of the stream, named for the time it began, that the readers play.
    auto movies = files_in(desktop->home() / "Films" / "Velacast");
    ASSERT_EQ(movies.size(), 1u);
    EXPECT_TRUE(std::regex_match(movies[0].filename().string(), std::regex(R"(Velacast \d{4}-\d\d-\d\d at \d\d\.\d\d\.\d\d\.mov)")))
        << movies[0];
    auto info = movie_check::probe(movies[0]);
    ASSERT_TRUE(info.is_object()) << "ffprobe could not read it";
    const auto& video = info["streams"][0];
    EXPECT_EQ(video["codec_name"], "h264");
    EXPECT_EQ(video["width"], 320);
    EXPECT_EQ(video["height"], 240);
    EXPECT_GE(std::stoi(video["nb_read_frames"].get<std::string>()), 30);
    EXPECT_EQ(movie_check::decode_complaints(movies[0]), "");
    expect_nothing_left();
}

TEST_F(MirrorView, AScreenshotWhileASecondPhoneConnectsHoldsNothingOfTheFirstPhone)
{
    fs::create_directories(desktop->home() / ".config");
    std::ofstream(desktop->home() / ".config" / "user-dirs.dirs") << "XDG_PICTURES_DIR=\"$HOME/Shots\"\n";
    phone->set_scenario(e2e::serving_scenario({e2e::usb_phone_line("FIRST01"), e2e::usb_phone_line("SECOND1")}));
    phone->set_server_scenario("FIRST01", {{"fixture", "video_320x240.h264"}, {"fps", 30}, {"loop", true}});
    // The second phone's server listens only after 4 s: "Connecting to …" shows meanwhile.
    phone->set_server_scenario("SECOND1", {{"fixture", "video_640x360.h264"}, {"fps", 30}, {"loop", true}, {"listen_delay", 4}});
    auto result = page(R"(
        const toast = async (what) => {
          await until(() => !$('#toast').hidden && /^Screenshot/.test($('#toast').textContent), what);
          const text = $('#toast').textContent;
          $('#toast').hidden = true;
          return text;
        };
        await startFromCard('FIRST01');
        await until(() => $('#loading').hidden, 'the first phone\'s first frame');
        await sleep(300);
        click('#toolbar [data-act=disconnect]');
        await until(() => view() === 'home', 'the home view');
        await startFromCard('SECOND1');
        await until(() => view() === 'mirror' && !$('#loading').hidden, 'Connecting to the second phone');
        click('#toolbar [data-act=screenshot]');
        const connecting = { toast: await toast('the screenshot while connecting'), loading: $('#loading-text').textContent };
        await until(() => $('#loading').hidden, 'the second phone\'s first frame', 30000);
        click('#toolbar [data-act=screenshot]');
        const painted = await toast('the screenshot of the second phone');
        click('#toolbar [data-act=disconnect]');
        await until(() => view() === 'home', 'the home view');
        return { connecting, painted };)", 90s);
    ASSERT_TRUE(result.is_object());
    EXPECT_EQ(result["connecting"], json::Value::parse(
        R"({"toast":"Screenshot failed: Error: Nothing to capture yet","loading":"Connecting to Fake Phone…"})"));
    EXPECT_TRUE(result["painted"].get<std::string>().starts_with("Screenshot saved")) << result["painted"];
    // One file only: the second phone's picture at its own size.
    auto shots = files_in(desktop->home() / "Shots" / "Velacast");
    ASSERT_EQ(shots.size(), 1u);
    EXPECT_EQ(png_size(read_file(shots[0])), (std::pair{640, 360}));
    expect_nothing_left();
}

// The phone turns from upright to its side while the user presses Screenshot the moment the window
// follows, and a few times just after: between the new size and its first painted picture the canvas is
// empty, so each press either saves a picture of the turned phone or says there is nothing to capture.
TEST_F(MirrorView, ScreenshotsPressedAsTheWindowFollowsARotationAreThePhonesPictureOrNothing)
{
    fs::create_directories(desktop->home() / ".config");
    std::ofstream(desktop->home() / ".config" / "user-dirs.dirs") << "XDG_PICTURES_DIR=\"$HOME/Turned\"\n";
    list_only("TURN001");
    std::set<std::string> toasts;
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        // Three seconds upright at 60 frames a second, then on its side.
        phone->set_server_scenario("TURN001", {{"fixture", "video_720x1600.h264"}, {"fps", 60}, {"config_change_after", 180},
                                               {"config_change_fixture", "video_1600x720.h264"}, {"loop", true}});
        auto result = page(R"(
            const texts = [];
            new MutationObserver(() => { if (!$('#toast').hidden) texts.push($('#toast').textContent); })
              .observe($('#toast'), { attributes: true, childList: true, subtree: true });
            const press = () => click('#toolbar [data-act=screenshot]');
            await startFromCard('TURN001');
            await until(() => $('#loading').hidden && $('#status-res').textContent === '720×1600', 'the upright picture', 30000);
            const turned = new Promise((resolve) => {
              new MutationObserver((_, observer) => {
                if ($('#status-res').textContent !== '1600×720') return;
                observer.disconnect();
                // The window is asked to follow now; the user presses as it does, and again after it did.
                press();
                window.addEventListener('resize', () => { press(); resolve(); }, { once: true });
              }).observe($('#status-res'), { childList: true, characterData: true, subtree: true });
            });
            await turned;
            for (const wait of [0, 40, 80, 120]) { await sleep(wait); press(); }
            // Once the turned picture has long been painted, a press saves it.
            await sleep(2000);
            press();
            await until(() => texts.length > 0, 'a toast', 30000);
            let seen = -1;
            while (seen !== texts.length) { seen = texts.length; await sleep(2000); }
            click('#toolbar [data-act=disconnect]');
            await until(() => view() === 'home', 'the home view');
            return [...new Set(texts)];)", 90s);
        ASSERT_TRUE(result.is_array());
        for (const auto& text : result) toasts.insert(text.get<std::string>());
    }
    for (const auto& text : toasts)
        EXPECT_TRUE(text == "Screenshot saved and copied Show" || text == "Screenshot failed: Error: Nothing to capture yet") << text;

    // Every saved picture shows the turned phone: the turned size, and not one blank pixel row after another.
    auto shots = files_in(desktop->home() / "Turned" / "Velacast");
    ASSERT_GE(shots.size(), 2u) << "few presses found a picture to save";
    for (const auto& shot : shots) {
        SCOPED_TRACE(shot.filename().string());
        EXPECT_EQ(png_size(read_file(shot)), (std::pair{1600, 720}));
        auto samples = rgb_samples(shot, 1600, 720, 16);
        ASSERT_FALSE(samples.empty()) << "ffmpeg could not read it";
        EXPECT_GT(*std::max_element(samples.begin(), samples.end()), 64) << "a blank picture";
    }
    expect_nothing_left();
}

// The phone's server ends during a recording: the banner that says the session ended also names the
// movie, which plays.
TEST_F(MirrorView, ARecordingThatThePhoneEndsIsNamedInTheBannerAndPlays)
{
    fs::create_directories(desktop->home() / ".config");
    std::ofstream(desktop->home() / ".config" / "user-dirs.dirs") << "XDG_VIDEOS_DIR=\"$HOME/Ended\"\n";
    list_only("GONE001");
    phone->set_server_scenario("GONE001", {{"fixture", "video_320x240.h264"}, {"fps", 30}, {"loop", true}});
    auto recording = page(R"(
        await startFromCard('GONE001');
        await until(() => $('#loading').hidden, 'the first frame', 30000);
        click('#toolbar [data-act=record]');
        await until(() => !$('#status-rec').hidden, 'the REC tag', 30000);
        await until(() => /^0:0[2-9]$/.test($('#status-rec-time').textContent), 'two seconds of recording', 30000);
        return true;)", 90s);
    ASSERT_EQ(recording, true);
    // The phone's server ends while it records.
    ASSERT_FALSE(phone->server_pids().empty());
    ::kill(phone->server_pids().back(), SIGKILL);
    auto result = page(R"(
        await until(() => view() === 'home' && !$('#banner').hidden, 'the end of the session', 30000);
        await sleep(1000);
        return { text: $('#banner-text').textContent, kind: $('#banner').className };)", 60s);
    ASSERT_TRUE(result.is_object());
    auto movies = files_in(desktop->home() / "Ended" / "Velacast");
    ASSERT_EQ(movies.size(), 1u);
    const std::string text = result["text"].get<std::string>();
    EXPECT_TRUE(text.starts_with("Disconnected from GONE001.\n")) << text;
    EXPECT_TRUE(text.ends_with("\nRecording saved: " + movies[0].string())) << text;
    EXPECT_EQ(result["kind"], "banner");

    auto info = movie_check::probe(movies[0]);
    ASSERT_TRUE(info.is_object()) << "ffprobe could not read it";
    EXPECT_EQ(info["streams"][0]["codec_name"], "h264");
    EXPECT_GE(std::stoi(info["streams"][0]["nb_read_frames"].get<std::string>()), 30);
    EXPECT_EQ(movie_check::decode_complaints(movies[0]), "");
    expect_nothing_left();
}

// A rectangle on the X screen: x, y, width, height.
using Rect = std::array<int, 4>;

std::vector<int> numbers_after(const std::string& text, const std::string& marker)
{
    std::vector<int> out;
    auto at = text.find(marker);
    if (at == std::string::npos) return out;
    std::istringstream rest(text.substr(at + marker.size()));
    for (std::string item; std::getline(rest, item, ',');) {
        try {
            out.push_back(std::stoi(item));
        } catch (const std::exception&) {
            break;
        }
    }
    return out;
}

// The whole window of that title on the screen, its window manager's frame included; none when absent.
std::optional<Rect> framed_window(const e2e::Desktop& desktop, const std::string& title)
{
    auto found = desktop.run({"/usr/bin/xdotool", "search", "--name", "^" + title + "$"});
    if (found.empty()) return std::nullopt;
    const std::string id = found.substr(0, found.find('\n'));
    const std::string info = desktop.run({"/usr/bin/xwininfo", "-id", id});
    auto field = [&](const std::string& name) {
        auto values = numbers_after(info, name + ":");
        return values.empty() ? -100000 : values[0];
    };
    auto frame = numbers_after(desktop.run({"/usr/bin/xprop", "-id", id, "_NET_FRAME_EXTENTS"}), "=");
    if (frame.size() != 4) return std::nullopt;  // left, right, top, bottom
    return Rect{field("Absolute upper-left X") - frame[0], field("Absolute upper-left Y") - frame[2],
                field("Width") + frame[0] + frame[1], field("Height") + frame[2] + frame[3]};
}

bool inside(const Rect& inner, const Rect& outer)
{
    return inner[0] >= outer[0] && inner[1] >= outer[1] && inner[0] + inner[2] <= outer[0] + outer[2] &&
           inner[1] + inner[3] <= outer[1] + outer[3];
}

std::string shown(const std::optional<Rect>& rect)
{
    if (!rect) return "no window";
    return std::to_string((*rect)[2]) + "x" + std::to_string((*rect)[3]) + "+" + std::to_string((*rect)[0]) + "+" +
           std::to_string((*rect)[1]);
}

// On a 1280 x 720 screen under a window manager, an upright phone's window and the home view's window
// after Disconnect lie whole on the screen and in its work area, frame and all.
TEST(MirrorViewOnASmallScreen, MirroringAndDisconnectKeepTheWindowOnTheScreen)
{
    e2e::Program program({.scenario = e2e::serving_scenario({e2e::usb_phone_line("SMALL01")}),
                          .desktop = {.width = 1280, .height = 720, .window_manager = true}});
    program.phone->set_server_scenario("SMALL01", {{"fixture", "video_720x1600.h264"}, {"fps", 30}, {"loop", true}});
    const Rect screen{0, 0, 1280, 720};
    auto area = numbers_after(program.desktop->run({"/usr/bin/xprop", "-root", "_NET_WORKAREA"}), "=");
    ASSERT_GE(area.size(), 4u) << "the window manager gives no work area";
    const Rect work{area[0], area[1], area[2], area[3]};
    auto run = [&](const std::string& body) { return e2e::page_value(*program.app, std::string(e2e::page_waits) + page_helpers, body, 60s); };

    auto mirroring = run(R"(
        await startFromCard('SMALL01');
        await until(() => $('#loading').hidden && $('#status-res').textContent === '720×1600', 'the upright picture', 30000);
        return [window.innerWidth, window.innerHeight];)");
    ASSERT_TRUE(mirroring.is_array());
    // 720 x 1600 on a 720 px high screen: floor(720 * 0.88) = 633 px high.
    std::optional<Rect> window;
    EXPECT_TRUE(e2e::wait_until([&] { return (window = framed_window(*program.desktop, "Fake Phone")) && (*window)[3] > 633; }, 10s))
        << shown(window);
    EXPECT_TRUE(window && inside(*window, screen) && inside(*window, work)) << shown(window);

    auto home = run(R"(
        click('#toolbar [data-act=disconnect]');
        await until(() => view() === 'home' && mirrorButton('SMALL01'), 'the home view');
        // The window manager applies the size a moment after the page asked for it.
        await until(() => window.innerWidth === 1040, 'the home size', 5000).catch(() => {});
        return [window.innerWidth, window.innerHeight];)");
    EXPECT_EQ(home, json::Value::parse("[1040, 633]"));
    EXPECT_TRUE(e2e::wait_until([&] { return (window = framed_window(*program.desktop, "Velacast")) && (*window)[2] > 1040; }, 10s))
        << shown(window);
    EXPECT_TRUE(window && inside(*window, screen) && inside(*window, work)) << shown(window);
}

// Record pressed (twice) while "Connecting to …" shows records the session from its start's answer on,
// and a second press of Record while the recording's own start is on its way changes nothing: no
// failure shows, and each recording is one movie that plays.
TEST_F(MirrorView, RecordPressedWhileTheSessionOrItsRecordingStartsRecordsOnceWithoutAFailure)
{
    fs::create_directories(desktop->home() / ".config");
    std::ofstream(desktop->home() / ".config" / "user-dirs.dirs") << "XDG_VIDEOS_DIR=\"$HOME/Takes\"\n";
    list_only("RECC001");
    // The phone's server listens only after 3 s: "Connecting to …" shows meanwhile.
    phone->set_server_scenario("RECC001", {{"fixture", "video_320x240.h264"}, {"fps", 30}, {"loop", true}, {"listen_delay", 3}});
    auto result = page(R"(
        const toasts = [];
        new MutationObserver(() => { if (!$('#toast').hidden) toasts.push($('#toast').textContent); })
          .observe($('#toast'), { attributes: true, childList: true, subtree: true });
        const recordTwoSeconds = async (what) => {
          await until(() => !$('#status-rec').hidden, 'the REC tag ' + what, 20000);
          await until(() => /^0:0[2-9]$/.test($('#status-rec-time').textContent), 'two seconds of recording ' + what, 10000);
          click('#toolbar [data-act=record]');
          await until(() => $('#status-rec').hidden && toasts.some((text) => /^Recording/.test(text)), 'the recording toast ' + what, 20000);
          return toasts.splice(0);
        };
        await startFromCard('RECC001');
        await until(() => view() === 'mirror' && !$('#loading').hidden, 'Connecting');
        click('#toolbar [data-act=record]');
        click('#toolbar [data-act=record]');
        await sleep(500);
        const connecting = { loading: $('#loading-text').textContent, rec: !$('#status-rec').hidden, toasts: toasts.slice() };
        const fromTheAnswer = await recordTwoSeconds('pressed while connecting');
        click('#toolbar [data-act=record]');
        click('#toolbar [data-act=record]');
        const pressedTwice = await recordTwoSeconds('pressed twice');
        click('#toolbar [data-act=disconnect]');
        await until(() => view() === 'home', 'the home view');
        return { connecting, fromTheAnswer, pressedTwice };)", 90s);
    ASSERT_TRUE(result.is_object());
    EXPECT_EQ(result["connecting"], json::Value::parse(R"({"loading":"Connecting to Fake Phone…","rec":false,"toasts":[]})"));
    EXPECT_EQ(result["fromTheAnswer"], json::Value::parse(R"(["Recording saved Show"])"));
    EXPECT_EQ(result["pressedTwice"], json::Value::parse(R"(["Recording saved Show"])"));

    auto movies = files_in(desktop->home() / "Takes" / "Velacast");
    ASSERT_EQ(movies.size(), 2u);
    for (const auto& movie : movies) {
        SCOPED_TRACE(movie.filename().string());
        auto info = movie_check::probe(movie);
        ASSERT_TRUE(info.is_object()) << "ffprobe could not read it";
        EXPECT_GE(std::stoi(info["streams"][0]["nb_read_frames"].get<std::string>()), 30);
        EXPECT_EQ(movie_check::decode_complaints(movie), "");
    }
    expect_nothing_left();
}

// Where a point of the canvas (in CSS pixels from the window's corner) lands in a width x height video.
std::pair<int, int> video_point(const json::Value& rect, int x, int y, int width, int height)
{
    auto map = [](double at, double start, double size, int pixels) {
        return std::clamp(static_cast<int>(std::floor((at - start) / size * pixels + 0.5)), 0, pixels - 1);
    };
    return {map(x, rect[0].get<double>(), rect[2].get<double>(), width), map(y, rect[1].get<double>(), rect[3].get<double>(), height)};
}

std::string touch_line(int action, std::pair<int, int> at)
{
    int pressure = action == 1 ? 0 : 65535;
    int action_button = action == 2 ? 0 : 1;
    int buttons = action == 1 ? 0 : 1;
    return "touch " + std::to_string(action) + " -1 " + std::to_string(at.first) + " " + std::to_string(at.second) + " 320x240 p" +
           std::to_string(pressure) + " " + std::to_string(action_button) + " " + std::to_string(buttons);
}

TEST_F(MirrorView, RealInputThroughTheXServerReachesThePhoneAsControlMessages)
{
    list_only("INPUT01");
    phone->set_server_scenario("INPUT01", {{"fps", 30}, {"loop", true}});
    auto rect = page(R"(
        await startFromCard('INPUT01');
        await until(() => $('#loading').hidden && $('#status-res').textContent === '320×240', 'the first frame');
        await until(() => $('#screen').getBoundingClientRect().width > 300, 'the fitted canvas');
        await sleep(300);
        return canvasRect();)");
    ASSERT_TRUE(rect.is_array()) << rect.dump();
    auto window = xdotool({"search", "--name", "^Fake Phone$"});
    ASSERT_FALSE(window.empty());
    window = window.substr(0, window.find('\n'));
    const int left = static_cast<int>(rect[0].get<double>());
    const int top = static_cast<int>(rect[1].get<double>());
    const std::pair<int, int> p1{left + 100, top + 80}, p2{left + 200, top + 300}, p3{left + 420, top + 150};
    auto at = [&](std::pair<int, int> point) { return std::vector<std::string>{"mousemove", "--window", window, std::to_string(point.first), std::to_string(point.second)}; };
    auto run = [&](std::vector<std::string> args, std::vector<std::string> more = {}) {
        args.insert(args.end(), more.begin(), more.end());
        xdotool(args);
        std::this_thread::sleep_for(150ms);
    };

    run(at(p1), {"click", "1"});
    run(at(p2), {"mousedown", "1"});
    run(at({(p2.first + p3.first) / 2, (p2.second + p3.second) / 2}));
    run(at(p3), {"mouseup", "1"});
    run(at(p1), {"click", "3"});
    run(at(p1), {"click", "2"});
    run(at(p1), {"click", "4"});
    run(at(p1), {"click", "5"});
    run({"type", "Hi"});
    run({"key", "Return"});
    desktop->run({"/bin/sh", "-c", "printf 'from the desktop' | xclip -selection clipboard >/dev/null 2>&1"});
    run({"key", "ctrl+v"});
    run({"key", "ctrl+shift+v"});
    run({"key", "ctrl+shift+v"});

    // Key-frame requests (type 17) may come at any time, for instance while the decoder starts up.
    auto input_wire = [&] {
        auto all = wire("INPUT01");
        std::erase(all, "type 17");
        return all;
    };
    std::vector<std::string> got;
    e2e::wait_until([&] { return (got = input_wire()).size() >= 20 && got.back().starts_with("clipboard 2"); }, 10s);
    auto v = [&](std::pair<int, int> point) { return video_point(rect, point.first, point.second, 320, 240); };

    // The drag: its down, one or more moves (the last at the release's point), its up.
    auto drag_end = std::find(got.begin(), got.end(), touch_line(1, v(p3)));
    ASSERT_NE(drag_end, got.end()) << "no release at the drag's end";
    std::vector<std::string> before(got.begin(), got.begin() + 3);
    EXPECT_EQ(before, (std::vector<std::string>{touch_line(0, v(p1)), touch_line(1, v(p1)), touch_line(0, v(p2))}));
    std::vector<std::string> moves(got.begin() + 3, drag_end);
    ASSERT_GE(moves.size(), 1u);
    for (const auto& move : moves) EXPECT_TRUE(move.starts_with("touch 2 -1 ")) << move;
    EXPECT_EQ(moves.back(), touch_line(2, v(p3)));

    std::vector<std::string> rest(drag_end + 1, got.end());
    auto [x1, y1] = v(p1);
    std::string position = std::to_string(x1) + " " + std::to_string(y1) + " 320x240 ";
    ASSERT_GE(rest.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(rest.begin(), rest.begin() + 4),
              (std::vector<std::string>{"back 0", "back 1", "key 0 3 0 0", "key 1 3 0 0"}));
    // The wheel: up then down at the pointer, whatever step the webview gives a notch.
    ASSERT_GE(rest.size(), 6u);
    EXPECT_TRUE(rest[4].starts_with("scroll " + position + "0 ")) << rest[4];
    EXPECT_TRUE(rest[5].starts_with("scroll " + position + "0 -")) << rest[5];
    EXPECT_FALSE(rest[4].starts_with("scroll " + position + "0 -") || rest[4].starts_with("scroll " + position + "0 0 ")) << rest[4];
    std::vector<std::string> typed(rest.begin() + 6, rest.end());
    EXPECT_EQ(typed, (std::vector<std::string>{"text H", "text i", "key 0 66 0 0", "key 1 66 0 0",
                                               "key 0 50 0 12288", "key 1 50 0 0",
                                               "clipboard 1 1 from the desktop", "clipboard 2 1 from the desktop"}));

    page("click('#toolbar [data-act=disconnect]'); await until(() => view() === 'home', 'the home view');");
    expect_nothing_left();
}

}  // namespace
