/*
 * Builds a throwaway desktop and drives a program on it. Desktop makes a temporary home, starts
 * Xvfb and reads back the display it picked, then starts a dbus-daemon and reads its address, and
 * can start openbox last. Every later command on the desktop goes through /usr/bin/env with
 * environment(), so each one sees that display, bus and home. App starts a program the same way
 * and talks to its page over a line protocol: eval writes one JSON line {id, js} to stdin and
 * reads stdout until a line starting with "@@" carries the same id. A thread drains stderr into a
 * shared log.
 */
#include "desktop.hpp"

#include "unit/audio/sound_card.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace e2e {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Shared between App and its stderr reader thread; the mutex orders the thread's appends against
// stderr_text's copies.
struct StderrLog {
    std::mutex mutex;
    std::string text;
};

namespace {

std::string binary_dir()
{
    // Every path function below is built on this, so a missing variable fails each of them at its
    // first call.
    const char* dir = std::getenv("VELACAST_BINARY_DIR");
    if (!dir) throw std::runtime_error("VELACAST_BINARY_DIR is not set");
    return dir;
}

// command must not be empty: its first entry is the executable and the rest are its arguments.
// Each stream defaults to Null, and a spawn failure throws with the child's error text.
ChildProcess start(const std::vector<std::string>& command, Stdio out = Stdio::Null, Stdio in = Stdio::Null,
                   Stdio err = Stdio::Null)
{
    ProcessCommand spawn{command.front(), {command.begin() + 1, command.end()}, in, out, err};
    auto child = ChildProcess::spawn(spawn);
    if (!child) throw std::runtime_error("cannot start " + command.front() + ": " + child.error().text);
    return std::move(*child);
}

// Reads one line from a pipe, waiting at most until the deadline.
std::optional<std::string> read_line_from(int fd, std::string& buffer, std::chrono::steady_clock::time_point deadline)
{
    // The buffer outlives the call, so bytes read past a newline are kept for the next line. A
    // trailing partial line is never returned: it waits in the buffer until its newline arrives.
    for (;;) {
        if (auto newline = buffer.find('\n'); newline != std::string::npos) {
            std::string line = buffer.substr(0, newline);
            buffer.erase(0, newline + 1);
            return line;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::nullopt;
        pollfd ready{fd, POLLIN, 0};
        // A timeout or a failed poll (such as EINTR) loops back, where the deadline check ends the
        // wait.
        if (poll(&ready, 1, static_cast<int>(left.count())) <= 0) continue;
        char chunk[65536];
        ssize_t got = ::read(fd, chunk, sizeof chunk);
        // End of file or a read error gives up at once, even before the deadline.
        if (got <= 0) return std::nullopt;
        buffer.append(chunk, static_cast<std::size_t>(got));
    }
}

// The pid that the lock file of `display` (":123") names; none when there is no readable lock.
std::optional<pid_t> lock_owner(const std::string& display)
{
    // ":123" becomes "/tmp/.X123-lock". The file holds the server's pid as text, which >> reads
    // past leading spaces.
    std::ifstream lock("/tmp/.X" + display.substr(1) + "-lock");
    long pid = 0;
    if (!(lock >> pid) || pid <= 0) return std::nullopt;
    return static_cast<pid_t>(pid);
}

// Whether the child has ended, without reaping it: while it is a zombie its pid cannot be reused, so a
// lock file that names the pid still names this server.
bool has_ended(pid_t pid)
{
    siginfo_t info{};
    // WNOHANG returns 0 and leaves si_pid at 0 while the child still runs. ECHILD (no such child,
    // for example one already reaped) counts as ended. Any other error counts as still running.
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT | WNOHANG) != 0) return errno == ECHILD;
    return info.si_pid == pid;
}

}  // namespace

std::string test_host_path() { return binary_dir() + "/tests/e2e/velacast_test_host"; }
std::string program_path() { return binary_dir() + "/src/velacast"; }
std::string stream_road_host_path() { return binary_dir() + "/tests/e2e/stream-road/velacast_test_host"; }
std::string no_extensions_host_path() { return binary_dir() + "/tests/e2e/no-extensions/velacast_test_host"; }

std::uint64_t monotonic_us()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    // For example, tv_sec 2 and tv_nsec 500000000 give 2000000 + 500000 = 2500000 µs.
    return static_cast<std::uint64_t>(now.tv_sec) * 1000000 + static_cast<std::uint64_t>(now.tv_nsec) / 1000;
}

Desktop::Desktop(DesktopOptions options)
{
    // mkdtemp fills in the XXXXXX in place, so the array holds the real path afterwards.
    char home_template[] = "/tmp/velacast-e2e-XXXXXX";
    if (!mkdtemp(home_template)) throw std::runtime_error("mkdtemp failed");
    m_home = home_template;
    // A sound card, as a desktop has one: ALSA's default plays in real time into nothing, so a session's
    // sound plays and the page offers its mute.
    audio_test::write_asoundrc(m_home, {}, "/dev/null");

    // Xvfb takes the first free display itself (its lock file is what makes a display taken, so two
    // desktops starting together never share one) and writes the number to `-displayfd` once it accepts
    // connections.
    auto xvfb = start({"/usr/bin/Xvfb", "-displayfd", "1", "-screen", "0",
                       std::to_string(options.width) + "x" + std::to_string(options.height) + "x24", "-nolisten", "tcp"}, Stdio::Pipe);
    // "-displayfd 1" is fd 1, which is this pipe, so the display number arrives on it.
    Fd display_out = xvfb.take_stdout();
    std::string display_buffer;
    auto number = read_line_from(display_out.get(), display_buffer, std::chrono::steady_clock::now() + 30s);
    // Only an all-digit line is taken: "99" gives ":99".
    if (!number || number->empty() || number->find_first_not_of("0123456789") != std::string::npos)
        throw std::runtime_error("could not start Xvfb");
    m_display = ":" + *number;
    // Kept only after the number is known, so a failed start never leaves an m_xvfb that other
    // members would use.
    m_xvfb = std::move(xvfb);

    // A session bus with nothing to activate: no desktop portals or accessibility services start behind
    // the program's back, so every test sees the same quiet desktop.
    fs::path bus_config = m_home / "session-bus.conf";
    std::ofstream(bus_config) << R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=/tmp</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";
    // --print-address=1 writes the bus address on stdout, the pipe read below.
    auto dbus = start({"/usr/bin/dbus-daemon", "--config-file=" + bus_config.string(), "--nofork", "--nopidfile",
                       "--print-address=1"},
                      Stdio::Pipe);
    Fd out = dbus.take_stdout();
    std::string buffer;
    auto address = read_line_from(out.get(), buffer, std::chrono::steady_clock::now() + 10s);
    if (!address || address->empty()) throw std::runtime_error("could not start dbus-daemon");
    m_bus = *address;
    m_dbus = std::move(dbus);
    // Started last, because it runs through environment() and needs both the display and the bus.
    if (options.window_manager) start_window_manager();
}

void Desktop::start_window_manager()
{
    // An empty config element, so openbox runs on its built-in defaults.
    fs::path config = m_home / "openbox.xml";
    std::ofstream(config) << "<?xml version=\"1.0\"?>\n<openbox_config xmlns=\"http://openbox.org/3.4/rc\"/>\n";
    std::vector<std::string> command = {"/usr/bin/env"};
    for (auto& entry : environment()) command.push_back(entry);
    command.insert(command.end(), {"/usr/bin/openbox", "--config-file", config.string()});
    m_window_manager = start(command);
    // A window manager announces itself on the root window once it manages the screen; a window mapped
    // before then would be placed and decorated by nobody.
    auto deadline = std::chrono::steady_clock::now() + 30s;
    // run returns an empty string on failure, so a failed xprop simply polls again. The loop polls
    // every 50 ms for up to 30 s.
    while (run({"/usr/bin/xprop", "-root", "_NET_SUPPORTING_WM_CHECK"}).find("window id") == std::string::npos) {
        if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("openbox did not start");
        std::this_thread::sleep_for(50ms);
    }
}

Desktop::~Desktop()
{
    // The window manager and the bus go first, while their display still exists; Xvfb is ended
    // last.
    m_window_manager.reset();
    m_dbus.reset();
    // Asked to end, Xvfb removes its lock file and socket itself. One that has to be killed leaves them
    // behind; they are removed only while the lock still names this server (another server may hold the
    // display by now, and its socket is not ours to delete).
    const pid_t server = m_xvfb->pid();
    ::kill(server, SIGTERM);
    // About 2 s of grace: 100 checks, 20 ms apart.
    for (int wait = 0; wait < 100 && !has_ended(server); ++wait) std::this_thread::sleep_for(20ms);
    if (!has_ended(server)) {
        ::kill(server, SIGKILL);
        while (!has_ended(server)) std::this_thread::sleep_for(5ms);
    }
    std::error_code ignored;
    // With no readable lock, lock_owner gives none, which never equals server, so nothing is
    // removed.
    if (lock_owner(m_display) == server) {
        fs::remove("/tmp/.X11-unix/X" + m_display.substr(1), ignored);
        fs::remove("/tmp/.X" + m_display.substr(1) + "-lock", ignored);
    }
    m_xvfb.reset();
    // Also takes the generated configs (the session bus config, the openbox config and the sound
    // card setup) with the home.
    fs::remove_all(m_home, ignored);
}

std::vector<std::string> Desktop::environment(const std::map<std::string, std::string>& extra) const
{
    // A std::map, so keys in extra replace these defaults and the output comes out sorted by key.
    std::map<std::string, std::string> env = {
        {"DISPLAY", m_display},
        {"DBUS_SESSION_BUS_ADDRESS", m_bus},
        {"HOME", m_home.string()},
        {"XDG_CONFIG_HOME", (m_home / ".config").string()},
        {"XDG_DATA_HOME", (m_home / ".local/share").string()},
        {"XDG_CACHE_HOME", (m_home / ".cache").string()},
        {"XDG_RUNTIME_DIR", m_home.string()},
        {"NO_AT_BRIDGE", "1"},
        {"GTK_USE_PORTAL", "0"},
        {"WAYLAND_DISPLAY", ""},
    };
    for (const auto& [key, value] : extra) env[key] = value;
    std::vector<std::string> out;
    for (const auto& [key, value] : env) out.push_back(key + "=" + value);
    return out;
}

std::string Desktop::run(const std::vector<std::string>& command) const
{
    std::vector<std::string> full = {"/usr/bin/env"};
    for (auto& entry : environment()) full.push_back(entry);
    full.insert(full.end(), command.begin(), command.end());
    // Only stdout is piped; stdin and stderr go to Null, so error output is lost and a failed run
    // returns an empty string.
    auto child = start(full, Stdio::Pipe);
    auto output = child.wait_with_output();
    return output ? output->stdout_bytes : std::string();
}

std::optional<Desktop::WindowInfo> Desktop::find_window(const std::string& title) const
{
    std::istringstream tree(run({"/usr/bin/xwininfo", "-root", "-tree"}));
    // A title of Velacast gives the pattern "Velacast": (, which matches the window's name and not
    // its class list.
    const std::string wanted = "\"" + title + "\": (";
    for (std::string line; std::getline(tree, line);) {
        auto at = line.find(wanted);
        if (at == std::string::npos) continue;
        // ...  "Velacast": ("velacast" "Velacast")  1040x760+0+0  +0+0
        std::istringstream rest(line.substr(line.find(')', at) + 1));
        std::string geometry;
        rest >> geometry;
        WindowInfo info;
        // Windows 10 or fewer pixels wide are skipped, and the first larger match wins.
        if (std::sscanf(geometry.c_str(), "%dx%d", &info.width, &info.height) == 2 && info.width > 10) return info;
    }
    return std::nullopt;
}

App::App(const Desktop& desktop, const std::map<std::string, std::string>& env, std::string program)
    : m_stderr_log(std::make_shared<StderrLog>())
{
    std::vector<std::string> command = {"/usr/bin/env"};
    for (auto& entry : desktop.environment(env)) command.push_back(entry);
    command.push_back(program.empty() ? test_host_path() : program);
    auto started = std::chrono::steady_clock::now();
    m_process = start(command, Stdio::Pipe, Stdio::Pipe, Stdio::Pipe);
    m_stdin = m_process->take_stdin();
    m_stdout = m_process->take_stdout();
    // The lambda owns the stderr Fd and its own shared_ptr to the log. The thread loops until read
    // returns 0 or an error.
    m_stderr_reader = std::jthread([log = m_stderr_log, err = m_process->take_stderr()] {
        char chunk[4096];
        for (ssize_t got; (got = ::read(err.get(), chunk, sizeof chunk)) > 0;) {
            std::lock_guard lock(log->mutex);
            log->text.append(chunk, static_cast<std::size_t>(got));
        }
    });
    // m_startup stays 0 on this path.
    if (program == program_path()) return;  // the shipped program has no driver to wait for

    if (!wait_for_page(30s)) throw std::runtime_error("the program's page did not come up:\n" + stderr_text());
    m_startup = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
}

bool App::wait_for_page(std::chrono::milliseconds timeout)
{
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        // Each probe gets 5 s, so one that hangs cannot use up the whole timeout.
        auto ready = eval("return typeof window.__VELACAST_INTERNALS__ === 'object' && document.readyState === 'complete';", 5s);
        if (ready.ok && ready.value == true) return true;
        // A program that has exited ends the wait at once instead of polling until the deadline.
        if (!running()) return false;
        std::this_thread::sleep_for(50ms);
    }
    return false;
}

App::~App()
{
    // The program's stdin is closed before the kill.
    m_stdin.reset();
    if (m_process) (void)m_process->kill();
    m_process.reset();
}

ScriptResult App::eval(const std::string& body, std::chrono::milliseconds timeout)
{
    // Ids grow with each call, so a late reply to an earlier eval that timed out is skipped by the
    // id check below.
    std::int64_t id = m_next_id++;
    // The body runs inside an async function in a try. A throw becomes {ok: false} holding
    // e.message when it exists, or else the thrown value itself.
    std::string wrapped = "try { return { ok: true, value: await (async () => { " + body +
                          " })() }; } catch (e) { return { ok: false, value: (e && e.message !== undefined) ? e.message : e }; }";
    std::string line = json::write(json::Json{{"id", id}, {"js", wrapped}}) + "\n";
    // A failed or short write means the pipe is gone, so this answers at once without waiting.
    if (::write(m_stdin.get(), line.data(), line.size()) != static_cast<ssize_t>(line.size()))
        return {false, json::Value("the program is gone")};
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (auto reply = read_line(deadline)) {
        // Lines without the "@@" prefix are the program's own output and are skipped.
        if (!reply->starts_with("@@")) continue;
        auto parsed = json::parse(reply->substr(2));
        if (!parsed || (*parsed)["id"] != id) continue;
        // A false outer "ok" is a failure reported by the driver, outside the wrapper; its text is
        // in "error".
        if (!(*parsed)["ok"].get<bool>()) return {false, (*parsed)["error"]};
        auto& outcome = (*parsed)["value"];
        // Anything but the wrapper's {ok, value} object counts as a failure and is passed back as
        // it came.
        if (!outcome.is_object()) return {false, outcome};
        return {outcome["ok"] == true, outcome["value"]};
    }
    return {false, json::Value("no answer from the page in time")};
}

ScriptResult App::invoke(const std::string& command, const std::string& args_json)
{
    // The command is JSON-quoted, but args_json goes in raw as a JavaScript expression, so it must
    // be valid JSON or script.
    return eval("return await window.__VELACAST_INTERNALS__.invoke(" + json::write(json::Json(command)) + ", " + args_json + ");");
}

std::optional<std::string> App::read_line(std::chrono::steady_clock::time_point deadline)
{
    return read_line_from(m_stdout.get(), m_buffer, deadline);
}

std::optional<ExitStatus> App::wait_exit(std::chrono::milliseconds timeout)
{
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        auto status = m_process->try_wait();
        // Only a present exit status returns; a failed try_wait or no status yet keeps polling
        // every 20 ms until the deadline gives none.
        if (status && *status) return **status;
        std::this_thread::sleep_for(20ms);
    }
    return std::nullopt;
}

bool App::running()
{
    auto status = m_process->try_wait();
    // True only when try_wait succeeded and found no exit status; a failed try_wait counts as not
    // running.
    return status && !*status;
}

std::string App::stderr_text()
{
    // Copies under the lock, since the reader thread may be appending at the same time.
    std::lock_guard lock(m_stderr_log->mutex);
    return m_stderr_log->text;
}

}  // namespace e2e
