// The web process that runs the page dies during a session (the phone's H.264 is decoded there, so a
// decoder crash lands there too): the program stops the session as a closed window would (the phone's
// server, its forward and the sound end), loads the page again in a new web process, and the page says
// what happened in its banner, where a screen reader reads it, with the recording that the loss ended.
// The new page mirrors the phone again; a loss while adb hangs in a start or in the session's stop leaves
// the window answering; and a page that dies at every load is loaded again only a few times, after which
// the window says so.

#include "movie_check.hpp"
#include "page_helpers.hpp"
#include "program_suite.hpp"
#include "session_page.hpp"
#include "support/processes.hpp"
#include "unit/audio/sound_card.hpp"

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>

using namespace std::chrono_literals;

namespace {

constexpr const char* crash_notice = "The page crashed and was loaded again; any mirroring was stopped.";

bool alive(pid_t pid) { return ::kill(pid, 0) == 0; }

std::set<pid_t> web_processes(pid_t program)
{
    auto found = test_support::children_named(program, "WebKitWebProces");
    return {found.begin(), found.end()};
}

// Kills every web process of the program, as a crash or the kernel's memory killer would, and waits
// until a new one runs the page again.
void kill_page(e2e::App& app)
{
    const std::set<pid_t> killed = web_processes(app.pid());
    ASSERT_FALSE(killed.empty()) << "the page runs in a child process of the program";
    for (pid_t pid : killed) ASSERT_EQ(::kill(pid, SIGKILL), 0);
    EXPECT_TRUE(e2e::wait_until([&] {
        auto now = web_processes(app.pid());
        return std::any_of(now.begin(), now.end(), [&](pid_t pid) { return !killed.contains(pid); });
    }, 30s)) << "a new web process runs the page";
    ASSERT_TRUE(app.wait_for_page(30s)) << app.stderr_text();
}

// What a user does on the home view: mirror a phone from its card (answering once frames are painted on
// the canvas, with whether they are), and read the banner.
constexpr const char* mirror_helpers = R"(
const mirrorButton = (serial) => $(`#devices [data-act=mirror][data-serial="${serial}"]`);
const mirror = async (serial) => {
  await until(() => mirrorButton(serial) && !mirrorButton(serial).disabled, 20000);
  mirrorButton(serial).click();
  await until(() => $('#loading').hidden && /^[1-9][0-9]* fps$/.test($('#status-fps').textContent), 40000);
  const canvas = $('#screen');
  const data = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
  return data.some((value, i) => i % 4 !== 3 && value > 16);
};
const banner = () => ($('#banner').hidden ? null : $('#banner-text').textContent);
)";

json::Value in_page(e2e::App& app, const std::string& body, std::chrono::milliseconds timeout = 60s)
{
    return e2e::page_value(app, std::string(e2e::page_basics) + mirror_helpers, body, timeout);
}

// The program on a desktop with an accessibility bus, whose sound card plays in real time into a file,
// and whose recordings go to ~/Videos/Velacast.
class WebProcess : public e2e::ProgramSuite<WebProcess> {
protected:
    static e2e::ProgramOptions options()
    {
        return {.scenario = e2e::serving_scenario(),
                .accessibility = true,
                .prepare_home = [](const std::filesystem::path& home) {
                    audio_test::write_asoundrc(home, {"FLOAT_LE", 2, 44100}, played_path());
                    std::filesystem::create_directories(home / ".config");
                    std::ofstream(home / ".config" / "user-dirs.dirs") << "XDG_VIDEOS_DIR=\"$HOME/Videos\"\n";
                }};
    }

    static std::filesystem::path played_path() { return desktop->home() / "played.raw"; }

    static std::uintmax_t played_bytes()
    {
        std::error_code error;
        auto size = std::filesystem::file_size(played_path(), error);
        return error ? 0 : size;
    }

    // Whether the card played nothing more for a whole second (it plays 352,800 bytes a second while
    // the output is open, silence included).
    static bool sound_stopped()
    {
        auto before = played_bytes();
        std::this_thread::sleep_for(1s);
        return played_bytes() == before;
    }

    // The text of the banner as a screen reader reads it, and how a change of it is announced, once it
    // reads `expected` (or what it read last after 20 s).
    static std::pair<std::string, std::string> banner_read_out(const std::string& expected)
    {
        std::pair<std::string, std::string> read;
        for (auto deadline = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < deadline;) {
            auto found = e2e::atspi::find_all(bus->tree(app->pid()), [](const json::Value& node) {
                return node["attributes"].value("id", std::string()) == "banner-text";
            });
            if (!found.empty()) read = {e2e::atspi::text_of(found.front()), found.front()["attributes"].value("live", std::string())};
            if (read.first == expected) break;
            std::this_thread::sleep_for(200ms);
        }
        return read;
    }
};

TEST_F(WebProcess, KilledDuringASessionStopsTheSessionReloadsThePageAndSaysSo)
{
    phone->set_server_scenario("CRASH001", {{"fps", 30}, {"loop", true}});
    auto started = app->eval(std::string(e2e::session_page_prelude) + R"(
        const statuses = [];
        await ipc.listen('audio-status', (event) => statuses.push(event.payload));
        const channel = new ipc.Channel();
        channel.onmessage = () => {};
        await ipc.invoke('start_session', { serial: 'CRASH001', options, onVideo: channel });
        await until(() => statuses.length > 0, 'audio-status', 20000);
        return statuses[0].state;)", 40s);
    ASSERT_TRUE(started.ok) << started.value.dump();
    ASSERT_EQ(started.value, "playing");
    ASSERT_EQ(phone->server_pids().size(), 1u);
    const pid_t server = phone->server_pids().front();
    ASSERT_EQ(phone->forwards_left(), 1u);
    ASSERT_FALSE(sound_stopped()) << "the sound plays";

    kill_page(*app);
    EXPECT_TRUE(e2e::wait_until([&] { return !alive(server) && phone->forwards_left() == 0; }, 30s))
        << "the phone's server and its forward end with the page";
    EXPECT_TRUE(e2e::wait_until([] { return sound_stopped(); }, 20s, 0ms)) << "the sound ends with the page";
    EXPECT_TRUE(app->running());

    auto shown = e2e::page_value(*app, e2e::page_basics, R"(
        await until(() => !$('#banner').hidden);
        const ipc = window.__VELACAST_INTERNALS__;
        let muted = null;
        try { await ipc.invoke('set_muted', { serial: 'CRASH001', muted: true }); } catch (e) { muted = e; }
        return { text: $('#banner-text').textContent, kind: $('#banner').className, home: !$('#shell').hidden,
                 muted };)", 20s);
    EXPECT_EQ(shown, json::Value::parse(R"({"text": ")" + std::string(crash_notice) +
                                        R"(", "kind": "banner", "home": true, "muted": "CRASH001 is not connected"})"));

    // What a screen reader reads: the text in the banner's live region, read out at once.
    EXPECT_EQ(banner_read_out(crash_notice), std::make_pair(std::string(crash_notice), std::string("assertive")));
}

// Three times over: a session with sound and a recording, the page's process killed, and then what the
// user sees: the banner says what happened and where the recording was saved (a movie that plays), and
// the same phone mirrors again from its card, its frames painted.
TEST_F(WebProcess, AfterEachOfThreeKillsTheRecordingIsReportedAndThePhoneMirrorsAgain)
{
    phone->set_scenario(e2e::serving_scenario({e2e::usb_phone_line("CRASH002")}));
    phone->set_server_scenario("CRASH002", {{"fps", 30}, {"loop", true}});
    for (int cycle = 1; cycle <= 3; ++cycle) {
        SCOPED_TRACE("cycle " + std::to_string(cycle));
        const std::size_t servers = phone->server_pids().size();
        ASSERT_EQ(in_page(*app, R"(
            $('#nav [data-page=devices]').click();
            const painted = await mirror('CRASH002');
            $('#toolbar [data-act=record]').click();
            await until(() => !$('#status-rec').hidden);
            return painted;)"), true) << app->stderr_text();
        ASSERT_EQ(phone->server_pids().size(), servers + 1);
        const pid_t server = phone->server_pids().back();
        ASSERT_FALSE(sound_stopped()) << "the sound plays";
        std::this_thread::sleep_for(2s);  // two seconds of recording

        kill_page(*app);
        EXPECT_TRUE(e2e::wait_until([&] { return !alive(server) && phone->forwards_left() == 0; }, 30s))
            << "the phone's server and its forward end with the page";
        EXPECT_TRUE(e2e::wait_until([] { return sound_stopped(); }, 20s, 0ms)) << "the sound ends with the page";

        auto shown = in_page(*app, "return await until(() => banner()?.includes('\\n') && banner());", 30s);
        ASSERT_TRUE(shown.is_string()) << shown.dump();
        const std::string text = shown.get<std::string>();
        const std::string saved = std::string(crash_notice) + "\nRecording saved: ";
        ASSERT_TRUE(text.starts_with(saved)) << text;
        const std::filesystem::path movie = text.substr(saved.size());
        EXPECT_EQ(movie.parent_path(), desktop->home() / "Videos" / "Velacast");
        auto info = movie_check::probe(movie);
        ASSERT_TRUE(info.is_object()) << "ffprobe cannot read " << movie;
        ASSERT_EQ(info["streams"].size(), 2u) << "a video and a sound track: " << info.dump();
        EXPECT_GE(std::stoi(info["streams"][0]["nb_read_frames"].get<std::string>()), 20);
        EXPECT_EQ(movie_check::decode_complaints(movie), "");
        if (cycle == 1) {
            EXPECT_EQ(banner_read_out(text), std::make_pair(text, std::string("assertive")));
        }
    }

    ASSERT_EQ(in_page(*app, "return await mirror('CRASH002');"), true) << app->stderr_text();
    EXPECT_EQ(in_page(*app, R"(
        $('#toolbar [data-act=disconnect]').click();
        await until(() => !$('#shell').hidden);
        return banner();)"), nullptr);
    EXPECT_TRUE(e2e::wait_until([] { return phone->forwards_left() == 0; }, 20s));
}

// The page's process dies while adb hangs under the program: in a start of the lost page (a copy of the
// server that hangs), or in the stop of its session (a forward removal that hangs). The window answers
// all along and the page is back at once; the user mirrors the phone again while adb still hangs, and
// once adb returns the picture comes, nothing of the lost page is left on the phone, and after the
// Disconnect nothing at all.
TEST(WebProcessWhileAdbHangs, TheWindowAnswersAndThePhoneMirrorsAgain)
{
    // adb hangs while this file exists; it goes at the latest with the test, after the program.
    const auto hold = std::filesystem::temp_directory_path() / ("velacast-adb-hold-" + std::to_string(::getpid()));
    const std::unique_ptr<const std::filesystem::path, void (*)(const std::filesystem::path*)> release(
        &hold, [](const std::filesystem::path* path) { std::filesystem::remove(*path); });
    struct Row {
        const char* name;
        std::string serial;
        json::Json hung;          // the adb rule that hangs
        bool session;             // the page is lost during a session, else during the start
        std::size_t new_servers;  // servers started by the start that was lost, or the session, and the next
    };
    const Row rows[] = {
        {"a start waits in adb push", "STUCK01",
         {{"match", {"-s", "STUCK01", "push", "..."}}, {"hold_file", hold.string()}, {"stdout", "1 file pushed\n"}}, false, 1},
        {"the stop of the session waits in adb forward --remove", "UNFWD01",
         {{"match", {"-s", "UNFWD01", "forward", "--remove", "..."}}, {"hold_file", hold.string()}, {"builtin", true}}, true, 2},
    };
    json::Json rules = json::Json::array();
    std::vector<std::string> phones;
    for (const Row& row : rows) {
        rules.push_back(row.hung);
        phones.push_back(e2e::usb_phone_line(row.serial));
    }
    rules.push_back(e2e::server_push_rule());
    e2e::Program program({.scenario = e2e::devices_scenario(phones, rules)});
    e2e::App& app = *program.app;
    e2e::FakePhone& phone = *program.phone;

    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::ofstream(hold).put('\n');
        const std::size_t servers = phone.server_pids().size();
        if (row.session) {
            ASSERT_EQ(in_page(app, "return await mirror('" + row.serial + "');"), true) << app.stderr_text();
        } else {
            in_page(app, "mirror('" + row.serial + "'); return null;");
            ASSERT_TRUE(e2e::wait_until([&] {
                auto calls = phone.calls();
                return std::any_of(calls.begin(), calls.end(), [&](const auto& call) { return call.size() > 2 && call[1] == row.serial && call[2] == "push"; });
            }, 20s)) << "the start waits in adb push";
        }
        ASSERT_TRUE(app.invoke("plugin:test|loop_stall").ok);  // the longest pause of the main loop counts from here

        kill_page(app);
        auto stall = app.invoke("plugin:test|loop_stall");
        ASSERT_TRUE(stall.ok) << stall.value.dump();
        EXPECT_LT(stall.value.get<std::int64_t>(), 1'000'000) << "the main loop stood still for microseconds";

        in_page(app, "window.again = mirror('" + row.serial + "'); return null;");
        std::this_thread::sleep_for(1s);  // the new start is on its way while adb still hangs
        std::filesystem::remove(hold);
        ASSERT_EQ(in_page(app, "return await window.again;"), true) << app.stderr_text();
        auto pids = phone.server_pids();
        ASSERT_EQ(pids.size(), servers + row.new_servers) << "the start of the lost page started no server";
        EXPECT_TRUE(e2e::wait_until([&] { return std::none_of(pids.begin(), pids.end() - 1, alive); }, 20s))
            << "the lost page's server ended";
        EXPECT_EQ(phone.forwards_left(), 1u) << "only the new session's forward";

        EXPECT_EQ(in_page(app, R"(
            $('#toolbar [data-act=disconnect]').click();
            await until(() => !$('#shell').hidden);
            try { await window.__VELACAST_INTERNALS__.invoke('set_muted', { serial: ')" + row.serial + R"(', muted: true }); }
            catch (error) { return String(error); }
            return 'still registered';)"), row.serial + " is not connected");
        EXPECT_TRUE(e2e::wait_until([&] { return phone.forwards_left() == 0 && !alive(pids.back()); }, 20s)) << "nothing is left";
    }
}

// A page whose process dies at every load (here each new one is killed once the page runs in it): the
// program loads it again a few times, after longer and longer pauses, and then not at all; it lives on at
// a low CPU cost, and its window says in text a screen reader reads why the page is gone and how to start
// again.
TEST(WebProcessThatKeepsDying, IsLoadedAgainOnlyAFewTimesAndTheWindowSaysSo)
{
    e2e::Program program({.phone = false, .accessibility = true});
    e2e::App& app = *program.app;
    std::set<pid_t> killed;
    // A web process killed before WebKit has read its process id from it makes WebKit end the whole
    // program (exit 133, "readPIDFromPeer"), and on a busy machine that read can come late. WebKit hands
    // a process its page only after that read, so the test kills a process only once the page answers
    // from it, and then at once: the pauses between the loads are the program's own.
    auto fresh_processes = [&] {
        std::set<pid_t> fresh;
        for (pid_t pid : web_processes(app.pid()))
            if (!killed.contains(pid)) fresh.insert(pid);
        return fresh;
    };
    auto kill_loaded_pages = [&](std::chrono::seconds limit, std::size_t enough) {
        for (auto until = std::chrono::steady_clock::now() + limit;
             killed.size() < enough && std::chrono::steady_clock::now() < until;) {
            const auto fresh = fresh_processes();
            if (fresh.size() == 1 && app.wait_for_page(30s) && fresh_processes() == fresh) {
                ASSERT_EQ(::kill(*fresh.begin(), SIGKILL), 0);
                killed.insert(*fresh.begin());
            }
            std::this_thread::sleep_for(20ms);
        }
    };
    // Five deaths take the pauses (0, 0, 2 and 4 s) and five loads: well within the minute they count in.
    kill_loaded_pages(120s, 5);
    ASSERT_EQ(killed.size(), 5u) << app.stderr_text();
    ASSERT_TRUE(e2e::wait_until([&] { return web_processes(app.pid()).empty(); }, 20s)) << "the last page's process ended";

    // The next 15 s: no new load (a sixth page would be killed and counted as well), and little CPU.
    const double cpu_before = test_support::tree_cpu_seconds(app.pid());
    kill_loaded_pages(15s, 6);
    const double cpu_last_15s = test_support::tree_cpu_seconds(app.pid()) - cpu_before;

    ASSERT_TRUE(app.running()) << app.stderr_text();
    EXPECT_EQ(killed.size(), 5u) << "the page is loaded again four times within the minute, then no more";
    EXPECT_TRUE(web_processes(app.pid()).empty());
    EXPECT_LT(cpu_last_15s, 15 * 0.1) << "CPU seconds in the last 15 s";

    const std::string message = "Velacast's page keeps failing: its process ended 5 times within a minute (the last time, "
                                "it crashed), so it is not loaded again. Any mirroring was stopped.\n\nClose this window "
                                "and start Velacast again.";
    auto labels = e2e::atspi::find_all(program.bus->tree(app.pid(), 20s, e2e::AccessibilityBus::Page::NotNeeded),
                                       [](const json::Value& node) { return node["role"] == "label"; });
    std::vector<std::string> texts;
    for (const auto& label : labels)
        if (!label["name"].get<std::string>().empty()) texts.push_back(label["name"].get<std::string>());
    EXPECT_EQ(texts, std::vector<std::string>{message});
}

}  // namespace
