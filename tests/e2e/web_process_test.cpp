// The web process that runs the page dies during a session (the phone's H.264 is decoded there, so a
// decoder crash lands there too): the program stops the session as a closed window would (the phone's
// server, its forward and the sound end), loads the page again in a new web process, and the page says
// what happened in its banner, where a screen reader reads it.

#include "page_helpers.hpp"
#include "program_suite.hpp"
#include "session_page.hpp"
#include "support/processes.hpp"
#include "unit/audio/sound_card.hpp"

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <set>

using namespace std::chrono_literals;

namespace {

constexpr const char* crash_notice = "The page crashed and was loaded again; any mirroring was stopped.";

bool alive(pid_t pid) { return ::kill(pid, 0) == 0; }

// The program on a desktop with an accessibility bus, whose sound card plays in real time into a file.
class WebProcess : public e2e::ProgramSuite<WebProcess> {
protected:
    static e2e::ProgramOptions options()
    {
        return {.scenario = e2e::serving_scenario(),
                .accessibility = true,
                .prepare_home = [](const std::filesystem::path& home) {
                    audio_test::write_asoundrc(home, {"FLOAT_LE", 2, 44100}, played_path());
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

    static std::set<pid_t> web_processes()
    {
        auto found = test_support::children_named(app->pid(), "WebKitWebProces");
        return {found.begin(), found.end()};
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

    const std::set<pid_t> killed = web_processes();
    ASSERT_FALSE(killed.empty()) << "the page runs in a child process of the program";
    for (pid_t pid : killed) ASSERT_EQ(::kill(pid, SIGKILL), 0);

    EXPECT_TRUE(e2e::wait_until([&] { return !alive(server) && phone->forwards_left() == 0; }, 30s))
        << "the phone's server and its forward end with the page";
    EXPECT_TRUE(e2e::wait_until([] { return sound_stopped(); }, 20s, 0ms)) << "the sound ends with the page";
    EXPECT_TRUE(e2e::wait_until([&] {
        auto now = web_processes();
        return std::any_of(now.begin(), now.end(), [&](pid_t pid) { return !killed.contains(pid); });
    }, 30s)) << "a new web process runs the page";
    ASSERT_TRUE(app->wait_for_page(30s)) << app->stderr_text();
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
    std::pair<std::string, std::string> read;
    for (auto deadline = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < deadline;) {
        auto found = e2e::atspi::find_all(bus->tree(app->pid()), [](const json::Value& node) {
            return node["attributes"].value("id", std::string()) == "banner-text";
        });
        if (!found.empty()) read = {e2e::atspi::text_of(found.front()), found.front()["attributes"].value("live", std::string())};
        if (read.first == crash_notice) break;
        std::this_thread::sleep_for(200ms);
    }
    EXPECT_EQ(read, std::make_pair(std::string(crash_notice), std::string("assertive")));
}

}  // namespace
