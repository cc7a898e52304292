#pragma once
// A private desktop for end-to-end tests: an Xvfb display and a D-Bus session bus of its own, and the
// program (the test host) running on them, driven through scripts run in its page.

#include "base/child_process.hpp"
#include "base/json_reader.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <thread>
#include <optional>
#include <string>
#include <vector>

namespace e2e {

// The build's test host and the shipped program.
std::string test_host_path();
std::string program_path();
// The test host without the program's web-process extension, so that the page's channels take the
// stream of the URI scheme; it keeps the exact clock below.
std::string stream_road_host_path();
// The test host with no web-extensions folder at all (no exact clock either).
std::string no_extensions_host_path();

// The exact clock of the test hosts' pages: `window.__velacastMonotonicMs()` returns CLOCK_MONOTONIC in
// milliseconds as a number with nanosecond resolution (the page's own clock moves in whole
// milliseconds here). Stamp native messages with monotonic_us() and compare in the page with
// `__velacastMonotonicMs() * 1000`. Only the test hosts' pages have it (tests/e2e/test_page_tools.cpp).
inline constexpr const char* exact_clock_function = "__velacastMonotonicMs";
std::uint64_t monotonic_us();

// What a test's desktop is like: the screen's size, and whether a window manager runs on it (openbox:
// it maps, decorates, moves and maximises windows as a user's desktop does, and sets the work area).
struct DesktopOptions {
    int width = 1600;
    int height = 1000;
    bool window_manager = false;
};

class Desktop {
public:
    explicit Desktop(DesktopOptions options = {});
    ~Desktop();
    Desktop(const Desktop&) = delete;
    Desktop& operator=(const Desktop&) = delete;

    const std::string& display() const { return m_display; }
    const std::string& bus_address() const { return m_bus; }
    // A home folder of its own, so the page's storage starts empty.
    const std::filesystem::path& home() const { return m_home; }

    // The environment a program on this desktop runs with: DISPLAY, the bus, HOME, XDG folders, plus
    // `extra`. Nothing chooses WebKit's rendering: the program picks its mode itself, as a user starts it.
    std::vector<std::string> environment(const std::map<std::string, std::string>& extra = {}) const;

    // Runs a command on this desktop, to its end, and returns what it printed.
    std::string run(const std::vector<std::string>& command) const;

    // The title and size of the top-level window of this title, from the X server; none when absent.
    struct WindowInfo {
        int width = 0;
        int height = 0;
    };
    std::optional<WindowInfo> find_window(const std::string& title) const;

private:
    void start_window_manager();

    std::optional<ChildProcess> m_xvfb;
    std::optional<ChildProcess> m_dbus;
    std::optional<ChildProcess> m_window_manager;
    std::string m_display;
    std::string m_bus;
    std::filesystem::path m_home;
};

struct ScriptResult {
    bool ok = false;
    json::Value value;  // the value, or the error text as a string
};

class App {
public:
    // Starts `program` (the test host by default) on the desktop; waits until its page's bridge is there.
    explicit App(const Desktop& desktop, const std::map<std::string, std::string>& env = {}, std::string program = {});
    ~App();

    // Waits until the page's bridge answers (a test host started from another path, or after a restart).
    bool wait_for_page(std::chrono::milliseconds timeout);

    // Runs `body` as the body of an async function in the page and returns its value or what it threw.
    ScriptResult eval(const std::string& body, std::chrono::milliseconds timeout = std::chrono::seconds(20));

    // Shortcut: awaits invoke(cmd, args) in the page; the error side holds the rejection's text.
    ScriptResult invoke(const std::string& command, const std::string& args_json = "{}");

    // Waits for the process to end and returns its status; kills it at the deadline.
    std::optional<ExitStatus> wait_exit(std::chrono::milliseconds timeout);
    std::string stderr_text();
    bool running();
    pid_t pid() const { return m_process->pid(); }
    std::chrono::milliseconds startup_time() const { return m_startup; }

private:
    std::optional<std::string> read_line(std::chrono::steady_clock::time_point deadline);

    std::optional<ChildProcess> m_process;
    Fd m_stdin;
    Fd m_stdout;
    std::shared_ptr<struct StderrLog> m_stderr_log;
    std::jthread m_stderr_reader;
    std::string m_buffer;
    std::int64_t m_next_id = 1;
    std::chrono::milliseconds m_startup{0};
};

}  // namespace e2e
