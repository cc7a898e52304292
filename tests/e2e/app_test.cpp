// The program end to end: its window, its page, the bridge, the grants, a second start, a start without
// a display, the signals it ignores, and closing the window.

#include "support/files.hpp"
#include "program_suite.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <sstream>
#include <thread>

using namespace std::chrono_literals;

namespace {

// One program without a phone for the tests of its window, page and bridge.
class AppTest : public e2e::ProgramSuite<AppTest> {
protected:
    static e2e::ProgramOptions options() { return {.phone = false}; }
};

using test_support::read_file;

TEST_F(AppTest, OpensWindowMainWithTitleAndSize)
{
    // The window is found by its exact title and must open at the start size of 1040 by 760; the
    // page's own document title must match the window title.
    auto window = desktop->find_window("Velacast");
    ASSERT_TRUE(window);
    EXPECT_EQ(window->width, 1040);
    EXPECT_EQ(window->height, 760);
    auto title = app->eval("return document.title;");
    EXPECT_EQ(title.value, "Velacast");
}

TEST_F(AppTest, WindowOperationsResizeWithinTheMinimumAndRetitle)
{
    // Each row asks for a size and gives the size the window must settle at. A request of 400 by
    // 300 is under the minimum on both sides, so the window stops at 820 by 560. Rows run in
    // order, so the last row restores the start size for later tests.
    struct Case {
        const char* name;
        int width, height;
        int expected_width, expected_height;
    } cases[] = {
        {"larger", 1200, 900, 1200, 900},
        {"below the minimum", 400, 300, 820, 560},
        {"back to the start size", 1040, 760, 1040, 760},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        auto done = app->invoke("plugin:window|set_size",
                                "{width: " + std::to_string(row.width) + ", height: " + std::to_string(row.height) + "}");
        ASSERT_TRUE(done.ok) << done.value.dump();
        std::optional<e2e::Desktop::WindowInfo> window;
        // The new size does not show at once, so this polls up to 50 times, 50 ms apart (2.5 s).
        // On a timeout, the last window seen is still checked, and the failure shows its real
        // size.
        for (int i = 0; i < 50; ++i) {
            window = desktop->find_window("Velacast");
            if (window && window->width == row.expected_width && window->height == row.expected_height) break;
            std::this_thread::sleep_for(50ms);
        }
        ASSERT_TRUE(window);
        EXPECT_EQ(window->width, row.expected_width);
        EXPECT_EQ(window->height, row.expected_height);
    }
    // The window is searched under the new title in both spellings that the source holds.
    ASSERT_TRUE(app->invoke("plugin:window|set_title", R"({title: "Velacast — Pixel"})").ok);
    bool retitled = false;
    // The loop's step sleeps after each check, so the first lookup runs without waiting.
    for (int i = 0; i < 50 && !retitled; ++i, std::this_thread::sleep_for(50ms))
        retitled = desktop->find_window("Velacast \xe2\x80\x94 Pixel") || desktop->find_window("Velacast — Pixel");
    EXPECT_TRUE(retitled);
    // The old title comes back so that later tests in the same program still find the window by
    // it.
    ASSERT_TRUE(app->invoke("plugin:window|set_title", R"({title: "Velacast"})").ok);
}

// A title from the page of any length: the X server refuses one request of 16 MiB (BadLength), and
// GDK's default handler of that ends the process, so titles are cut after 4,096 bytes.
TEST_F(AppTest, LongTitlesAreCutAfter4096Bytes)
{
    // Each row uses its own letter, so a title left from an earlier row can never match. For
    // example, 4,097 copies of 'b' must show as a title of exactly 4,096 copies of 'b'.
    struct Case {
        const char* name;
        char letter;
        std::size_t length;
        std::size_t shown;
    } cases[] = {
        {"4,096 bytes stay whole", 'a', 4096, 4096},
        {"one byte more is cut", 'b', 4097, 4096},
        {"16 MiB is cut and the program lives on", 'c', 16u << 20, 4096},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        // 16 MiB go through the page's bridge, which takes more than the usual 20 s on a busy machine.
        auto done = app->eval("return await window.__VELACAST_INTERNALS__.invoke('plugin:window|set_title', {title: '" +
                                  std::string(1, row.letter) + "'.repeat(" + std::to_string(row.length) + ")});",
                              120s);
        ASSERT_TRUE(done.ok) << done.value.dump();
        // Every 50 ms for up to 30 s, this looks for a window titled exactly shown copies of the
        // row's letter.
        const bool shown = e2e::wait_until(
            [&] { return desktop->find_window(std::string(row.shown, row.letter)).has_value(); }, 30s, 50ms);
        EXPECT_TRUE(shown);
        // After the 16 MiB row, a running program shows that the X error did not end the process.
        EXPECT_TRUE(app->running());
    }
    ASSERT_TRUE(app->invoke("plugin:window|set_title", R"({title: "Velacast"})").ok);
}

TEST_F(AppTest, ServesTheBuiltPageFiles)
{
    // Each regular file under the built page folder is fetched by its path relative to that
    // folder. For example, ui-dist/assets/a.js is fetched as /assets/a.js.
    std::filesystem::path dist = std::filesystem::path(std::getenv("VELACAST_BINARY_DIR")) / "ui-dist";
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dist)) {
        if (!entry.is_regular_file()) continue;
        std::string path = "/" + std::filesystem::relative(entry.path(), dist).generic_string();
        SCOPED_TRACE(path);
        // The page returns the content type and the body. The body must equal the file on disk,
        // and the content type is checked only for .html files.
        auto served = app->eval("const r = await fetch('" + path + "'); return [r.headers.get('content-type'), await r.text()];");
        ASSERT_TRUE(served.ok) << served.value.dump();
        EXPECT_EQ(served.value[1], read_file(entry.path()));
        if (path.ends_with(".html")) EXPECT_EQ(served.value[0], "text/html; charset=utf-8");
    }
}

TEST_F(AppTest, AnswersCommandsAndRejectsUnknownNames)
{
    // Command names match exactly, so a change of case or one extra character is refused. Argument
    // errors name the first bad field, and grants refuse window close and clipboard read on window
    // main. stop_session answers with null even for a serial that was never started.
    struct Case {
        const char* name;
        const char* command;
        const char* args;
        bool ok;
        json::Value expected;
    } cases[] = {
        {"unknown name", "no_such_command", "{}", false, "Command no_such_command not found"},
        {"letter case differs", "Set_muted", "{}", false, "Command Set_muted not found"},
        {"one character more", "set_mutedd", "{}", false, "Command set_mutedd not found"},
        {"serial not connected", "set_muted", R"({"serial":"abc","muted":true})", false, "abc is not connected"},
        {"first argument missing", "set_muted", R"({"muted":"x"})", false,
         "invalid args `serial` for command `set_muted`: missing field `serial`"},
        {"boolean given as number", "set_muted", R"({"serial":"abc","muted":1})", false,
         "invalid args `muted` for command `set_muted`: invalid type: integer `1`, expected a boolean"},
        {"task command answers from a worker", "stop_session", R"({"serial":"nobody"})", true, nullptr},
        {"granted shell operation", "plugin:app|version", "{}", true, "0.2.1"},
        {"refused shell operation", "plugin:window|close", "{}", false, "window.close not allowed on window `main`"},
        {"refused clipboard read", "plugin:clipboard|read_text", "{}", false,
         "clipboard.read_text not allowed on window `main`"},
        {"updater without endpoints", "plugin:updater|check", "{}", false, "Updater does not have any endpoints set."},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        // Both the ok flag and the whole value, whether error text or result, must match the row.
        auto result = app->invoke(row.command, row.args);
        EXPECT_EQ(result.ok, row.ok);
        EXPECT_EQ(result.value, row.expected);
    }
}

// What became of a fetch, a WebSocket and a navigation to a listener on this machine, and whether
// anything ever connected to it.
struct RemoteAttempts {
    // The entries run in order: fetch, WebSocket, image, navigation. If the script itself failed,
    // this holds the dumped error as one string.
    json::Value outcomes;
    // This starts true, so the empty result returned when the listener cannot be set up fails both
    // checks in the caller.
    bool connected = true;
};

RemoteAttempts try_remote_content(e2e::App& app)
{
    // The zeroed port lets the kernel pick a free one, which getsockname reads back. Non-blocking
    // mode makes the later accept return at once instead of waiting.
    int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(listener, 8) != 0) return {};
    getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    std::string origin = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port));

    // Each fetch or WebSocket races a 1.5 s timer. It gives 'loaded' if it succeeds, 'pending' if
    // neither settles, and 'refused' if it throws. A failing image also gives 'refused'. After 300
    // ms, an unchanged address gives 'stayed'.
    auto result = app.eval(R"(
        const outcomes = [];
        for (const url of [')" + origin + R"(/x.js', 'ws://127.0.0.1:)" + std::to_string(ntohs(address.sin_port)) + R"(/']) {
            try {
                const attempt = url.startsWith('ws')
                    ? new Promise((ok, no) => { const s = new WebSocket(url); s.onopen = ok; s.onerror = no; })
                    : fetch(url);
                const late = new Promise((ok) => setTimeout(() => ok('late'), 1500));
                outcomes.push((await Promise.race([attempt, late])) === 'late' ? 'pending' : 'loaded');
            } catch (e) { outcomes.push('refused'); }
        }
        const image = new Image();
        outcomes.push(await new Promise((ok) => {
            image.onload = () => ok('loaded');
            image.onerror = () => ok('refused');
            image.src = ')" + origin + R"(/x.png';
        }));
        const before = location.href;
        location.href = ')" + origin + R"(/';
        await new Promise((r) => setTimeout(r, 300));
        outcomes.push(location.href === before ? 'stayed' : 'navigated');
        return outcomes;)");
    // On a failed eval, the error becomes a JSON string, so the mismatch in the test prints it.
    RemoteAttempts attempts{result.ok ? result.value : json::Value(result.value.dump()), false};
    // accept sees only connections already queued. Any attempt that reached the listener during
    // the script makes this true.
    attempts.connected = accept(listener, nullptr, nullptr) >= 0;
    close(listener);
    return attempts;
}

TEST_F(AppTest, RefusesRemoteContentAndOtherOrigins)
{
    auto attempts = try_remote_content(*app);
    EXPECT_EQ(attempts.outcomes, json::Value::parse(R"(["refused","refused","refused","stayed"])"));
    EXPECT_FALSE(attempts.connected) << "nobody ever connected";
}

// The compiled rule cannot be kept in the cache folder (its path runs through a file): remote content
// is refused all the same.
TEST(AppStart, RefusesRemoteContentAlsoWithAnUnwritableCacheFolder)
{
    e2e::Desktop desktop;
    // A plain file stands where a folder would be, and the cache path lies beneath it, so no cache
    // folder can be made there.
    const auto blocker = desktop.home() / "not-a-folder";
    std::ofstream(blocker).put('\n');
    e2e::App app(desktop, {{"XDG_CACHE_HOME", (blocker / "cache").string()}});
    auto attempts = try_remote_content(app);
    EXPECT_EQ(attempts.outcomes, json::Value::parse(R"(["refused","refused","refused","stayed"])"));
    EXPECT_FALSE(attempts.connected) << "nobody ever connected";
}

TEST_F(AppTest, ClipboardTakesAPngImageFromThePage)
{
    // A 40 by 30 canvas is filled, encoded as PNG, and its bytes go to write_image as a
    // Uint8Array.
    auto written = app->eval(R"(
        const canvas = document.createElement('canvas');
        canvas.width = 40; canvas.height = 30;
        const context = canvas.getContext('2d');
        context.fillStyle = '#6447f0';
        context.fillRect(0, 0, 40, 30);
        const blob = await new Promise((resolve) => canvas.toBlob(resolve, 'image/png'));
        const png = new Uint8Array(await blob.arrayBuffer());
        return await window.__VELACAST_INTERNALS__.invoke('plugin:clipboard|write_image', png);)");
    ASSERT_TRUE(written.ok) << written.value.dump();
    // The clipboard is read back through xclip as image/png. Bytes 1 to 3 of a PNG signature spell
    // "PNG".
    std::string image = desktop->run({"/usr/bin/xclip", "-o", "-selection", "clipboard", "-t", "image/png"});
    ASSERT_GT(image.size(), 8u);
    EXPECT_EQ(image.substr(1, 3), "PNG");

    // Three bytes are not an image, so writing them must fail.
    auto refused = app->eval("return await window.__VELACAST_INTERNALS__.invoke('plugin:clipboard|write_image', new Uint8Array([1, 2, 3]));");
    EXPECT_FALSE(refused.ok);
}

TEST_F(AppTest, RawBodyReachesTheDispatcher)
{
    // A binary body still reaches name lookup, which answers with the unknown-command text.
    auto result = app->eval("return await window.__VELACAST_INTERNALS__.invoke('no_such_raw', new Uint8Array([1, 2, 3]));");
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.value, "Command no_such_raw not found");
}

TEST_F(AppTest, EventsReachListenersFromWorkerThreads)
{
    // The listener is registered before the emit is invoked, so the event cannot arrive unheard.
    auto result = app->eval(R"(
        const ipc = window.__VELACAST_INTERNALS__;
        const got = new Promise((resolve) => ipc.listen('session-ended', (e) => resolve(e)));
        await ipc.invoke('plugin:test|emit', { event: 'session-ended', payload: { serial: 'x', reason: 'gone' } });
        return await got;)");
    ASSERT_TRUE(result.ok) << result.value.dump();
    EXPECT_EQ(result.value["event"], "session-ended");
    EXPECT_EQ(result.value["payload"]["reason"], "gone");
}

TEST(AppStart, SecondStartExitsZeroWithoutWindow)
{
    e2e::Desktop desktop;
    // The shipped program is started a second time while the first copy still runs on the same
    // desktop.
    e2e::App first(desktop);
    e2e::App second(desktop, {}, e2e::program_path());
    auto status = second.wait_exit(20s);
    ASSERT_TRUE(status);
    EXPECT_EQ(status->code(), 0);
    EXPECT_TRUE(first.running());
    // xdotool prints one window id per line, so exactly one newline means one window with the
    // exact title.
    auto windows = desktop.run({"/usr/bin/xdotool", "search", "--name", "^Velacast$"});
    EXPECT_EQ(std::count(windows.begin(), windows.end(), '\n'), 1) << windows;
}

TEST(AppStart, WithoutDisplayFailsOnStderr)
{
    e2e::Desktop desktop;
    // An empty DISPLAY gives no display to open. The process must abort with its error on stderr
    // and show no window.
    e2e::App app(desktop, {{"DISPLAY", ""}}, e2e::program_path());
    auto status = app.wait_exit(20s);
    ASSERT_TRUE(status);
    EXPECT_EQ(status->signal(), SIGABRT);
    EXPECT_NE(app.stderr_text().find("error while running velacast application"), std::string::npos) << app.stderr_text();
    EXPECT_FALSE(desktop.find_window("Velacast"));
}

// The shipped program from its start: a write to a closed pipe or past a file-size limit fails with an
// error (which a recording reports) instead of ending it.
TEST(AppStart, TheProgramOutlivesWritesThatFail)
{
    e2e::Desktop desktop;
    e2e::App app(desktop, {}, e2e::program_path());
    // This polls every 100 ms for up to 30 s, and stops early if the process ends.
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!desktop.find_window("Velacast") && app.running() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(100ms);
    ASSERT_TRUE(desktop.find_window("Velacast")) << app.stderr_text();
    // SigIgn holds 16 hex digits; bit n-1 set means signal n is ignored. For example, SIGPIPE is
    // 13, so bit 12, which is 0x1000.
    const std::string status = read_file("/proc/" + std::to_string(app.pid()) + "/status");
    const auto at = status.find("SigIgn:\t");
    ASSERT_NE(at, std::string::npos) << status;
    const auto ignored = std::stoull(status.substr(at + 8, 16), nullptr, 16);
    for (int signal_number : {SIGPIPE, SIGXFSZ})
        EXPECT_TRUE(ignored & (1ull << (signal_number - 1))) << "signal " << signal_number << " is not ignored";
}

TEST(AppStart, ClosingTheWindowEndsTheProcess)
{
    e2e::Desktop desktop;
    e2e::App app(desktop);
    // The answer to close is not checked; the exit status of 0 is what the test needs.
    app.invoke("plugin:test|close");
    auto status = app.wait_exit(20s);
    ASSERT_TRUE(status);
    EXPECT_EQ(status->code(), 0);
}

}  // namespace
