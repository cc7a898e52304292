// The update end to end: the program (a copy of the test host) finds version 0.3.0 on a local HTTPS
// server, refuses a package signed by another key and keeps running as it was, then installs the package
// signed by its key, restarts itself and comes back as the new version, which the About page shows, with
// no zombie and no descriptor of the old process. And a package for another kind of machine, one that
// holds a shared library, or the next release as it could have been built (for a newer C library, linked
// to a library this system lacks, naming a directory or a relative path as its program interpreter) is
// refused, the old program stays and runs, and the update bar says why.

#include "desktop.hpp"
#include "elf_edit.hpp"
#include "release_kit.hpp"

#include <gtest/gtest.h>

#include <elf.h>
#include <fcntl.h>

#include <filesystem>
#include <fstream>
#include <thread>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using updates_test::read_file;

// Evaluates `expression` in the page until it equals `expected`; answers the last value seen.
json::Value wait_for(e2e::App& app, const std::string& expression, const json::Value& expected, std::chrono::seconds timeout)
{
    json::Value last;
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        auto result = app.eval("return " + expression + ";", 3s);
        if (result.ok) last = result.value;
        if (result.ok && result.value == expected) break;
        std::this_thread::sleep_for(100ms);
    }
    return last;
}

void click(e2e::App& app, const std::string& selector)
{
    auto done = app.eval("document.querySelector(" + json::write(json::Json(selector)) + ").click(); return true;");
    ASSERT_TRUE(done.ok) << done.value.dump();
}

const std::string update_text = "document.getElementById('update-text').textContent";

// The children of `pid` that have ended and wait to be reaped.
int zombie_children(pid_t pid)
{
    int zombies = 0;
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
        std::ifstream list(task.path() / "children");
        for (pid_t child = 0; list >> child;) {
            std::string stat = read_file("/proc/" + std::to_string(child) + "/stat");
            auto end = stat.rfind(')');
            if (end != std::string::npos && end + 2 < stat.size() && stat[end + 2] == 'Z') ++zombies;
        }
    }
    return zombies;
}

// How many descriptors of `pid` lack close-on-exec (O_CLOEXEC in the octal "flags" of fdinfo). WebKit's
// memory monitor opens /proc/meminfo, /proc/zoneinfo and cgroup files without it when it first looks, at
// a moment of its own some seconds after start (measured: before or after the restarted page is back, run
// by run): those are the new process's own, and are left out.
int inheritable_descriptors(pid_t pid)
{
    const fs::path process = "/proc/" + std::to_string(pid);
    int count = 0;
    for (const auto& entry : fs::directory_iterator(process / "fdinfo")) {
        std::error_code gone;
        const std::string target = fs::read_symlink(process / "fd" / entry.path().filename(), gone).string();
        if (target == "/proc/meminfo" || target == "/proc/zoneinfo" ||
            (target.starts_with("/proc/") && target.ends_with("/cgroup")) || target.starts_with("/sys/fs/cgroup/"))
            continue;
        std::ifstream info(entry.path());
        std::string key, flags;
        while (info >> key >> flags)
            if (key == "flags:" && (std::stoul(flags, nullptr, 8) & O_CLOEXEC) == 0) ++count;
    }
    return count;
}

// The test host of the next version, which the releases of these tests hold.
fs::path next_host() { return fs::path(e2e::test_host_path()).parent_path() / "velacast_test_host_next"; }

// The test host with another machine in its ELF header.
std::string program_for_another_machine(const std::string& program)
{
    std::string bytes = program;
    const std::uint16_t machine = bytes[18] == static_cast<char>(EM_AARCH64) ? EM_X86_64 : EM_AARCH64;
    bytes[18] = static_cast<char>(machine & 0xff);  // little-endian, as both machines are
    bytes[19] = static_cast<char>(machine >> 8);
    return bytes;
}

TEST(UpdateEndToEnd, RefusesABadSignatureThenInstallsAndRestartsAsTheNewVersion)
{
    updates_test::TempFolder folder;
    fs::create_directories(folder.path() / "installed");
    fs::create_directories(folder.path() / "site");
    const fs::path program = folder.path() / "installed" / "velacast";
    fs::copy_file(e2e::test_host_path(), program);
    const std::string as_installed = read_file(program);

    fs::create_directories(folder.path() / "ours");
    fs::create_directories(folder.path() / "theirs");
    updates_test::SigningKey key(folder.path() / "ours");
    updates_test::SigningKey stranger(folder.path() / "theirs");
    updates_test::HttpsServer server(folder.path() / "site");
    updates_test::make_release(next_host(), "0.3.0", stranger, server.origin(), folder.path() / "site");

    e2e::Desktop desktop;
    e2e::App app(desktop,
                 {{"VELACAST_TEST_UPDATE_ENDPOINT", server.origin() + "/latest.json"},
                  {"VELACAST_TEST_UPDATE_PUBKEY", key.public_base64()}},
                 program);
    ASSERT_TRUE(app.wait_for_page(60s)) << app.stderr_text();
    const pid_t pid = app.pid();
    // Measured before the update, with the web and network processes up.
    const int inheritable_before = inheritable_descriptors(pid);

    // Only what the plug-in's own check found can be installed.
    auto unchecked = app.eval("const internals = window.__VELACAST_INTERNALS__;"
                              "return await internals.invoke('plugin:updater|download_and_install',"
                              " { version: '9.9.9', onEvent: new internals.Channel() });");
    EXPECT_FALSE(unchecked.ok);
    EXPECT_EQ(unchecked.value, "No update to version 9.9.9 has been found; check for updates first.");

    // A fresh profile checks by itself 5 seconds after start and shows the bar.
    EXPECT_EQ(wait_for(app, update_text, "Velacast 0.3.0 is available.", 60s), "Velacast 0.3.0 is available.");
    EXPECT_EQ(app.eval("return document.getElementById('update-bar').hidden;").value, false);

    click(app, "#update-now");
    const std::string refused = "The update failed: the update is not signed by the publisher: the signature was made with a different key";
    EXPECT_EQ(wait_for(app, update_text, refused, 60s), refused);
    EXPECT_EQ(read_file(program), as_installed);
    EXPECT_EQ(app.eval("return document.getElementById('update-now').disabled;").value, false);

    // The publisher's own package: Check now finds it, Update now installs it and restarts.
    updates_test::make_release(next_host(), "0.3.0", key, server.origin(), folder.path() / "site");
    click(app, "#update-check");
    EXPECT_EQ(wait_for(app, "document.getElementById('update-status').textContent", "Version 0.3.0 is ready to install.", 60s),
              "Version 0.3.0 is ready to install.");
    click(app, "#update-now");

    const std::string version = "(await window.__VELACAST_INTERNALS__.invoke('plugin:app|version', {}))";
    EXPECT_EQ(wait_for(app, version, "0.3.0", 120s), "0.3.0") << app.stderr_text();
    EXPECT_EQ(app.pid(), pid);
    ASSERT_TRUE(app.wait_for_page(60s));
    EXPECT_EQ(read_file(program), read_file(next_host()));
    click(app, "#nav [data-page='about']");
    EXPECT_EQ(wait_for(app, "document.getElementById('about-version').textContent", "Version 0.3.0", 30s), "Version 0.3.0");
    EXPECT_TRUE(desktop.find_window("Velacast"));
    EXPECT_EQ(zombie_children(pid), 0);
    EXPECT_LE(inheritable_descriptors(pid), inheritable_before);
}

// What the program says of a file it refuses: the whole text, or, where it holds the loader's words,
// which name libraries by this system's own paths, how it starts and how it ends.
struct Said {
    std::string start;
    std::string end;

    bool operator()(const std::string& text) const
    {
        return end.empty() ? text == start : text.starts_with(start) && text.ends_with(end);
    }
};

std::ostream& operator<<(std::ostream& out, const Said& said)
{
    return out << '"' << said.start << (said.end.empty() ? "" : "…" + said.end) << '"';
}

// Evaluates `expression`, a text, in the page until `said` holds of it; answers the last value seen.
std::string wait_until(e2e::App& app, const std::string& expression, const Said& said, std::chrono::seconds timeout)
{
    std::string last;
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        auto result = app.eval("return " + expression + ";", 3s);
        if (result.ok && result.value.is_string()) last = result.value.get<std::string>();
        if (said(last)) break;
        std::this_thread::sleep_for(100ms);
    }
    return last;
}

// The paths of one test: the installed program, and the site the release is served from.
struct UpdateFolder {
    updates_test::TempFolder folder;
    fs::path program = folder.path() / "installed" / "velacast";
    fs::path site = folder.path() / "site";
};

// A package that the publisher signed by mistake, holding `payload`: Update now fails with `refused` in
// the update bar, and the program stays as it was and runs. Then `payload` itself in the program's place
// by the time of the restart (renamed over it, executable, as an installer does: the running file itself
// cannot be written): the restart is refused while the page hears it, with `clause` about the file, and
// the running program's file is put back with its own mode.
void expect_refused_and_put_back(const UpdateFolder& paths, const std::string& payload, const Said& refused,
                                 const Said& clause)
{
    const fs::path& program = paths.program;
    fs::create_directories(program.parent_path());
    fs::create_directories(paths.site);
    fs::copy_file(e2e::test_host_path(), program);
    fs::permissions(program, fs::perms(0750));
    const std::string as_installed = read_file(program);

    updates_test::SigningKey key(paths.folder.path());
    updates_test::HttpsServer server(paths.site);
    updates_test::publish_package(updates_test::gzip(payload), "0.3.0", key, server.origin(), paths.site);

    e2e::Desktop desktop;
    e2e::App app(desktop,
                 {{"VELACAST_TEST_UPDATE_ENDPOINT", server.origin() + "/latest.json"},
                  {"VELACAST_TEST_UPDATE_PUBKEY", key.public_base64()}},
                 program);
    ASSERT_TRUE(app.wait_for_page(60s)) << app.stderr_text();
    const pid_t pid = app.pid();
    EXPECT_EQ(wait_for(app, update_text, "Velacast 0.3.0 is available.", 60s), "Velacast 0.3.0 is available.");

    click(app, "#update-now");
    const Said failed{"The update failed: " + refused.start, refused.end};
    const std::string shown = wait_until(app, update_text, failed, 60s);
    EXPECT_TRUE(failed(shown)) << shown << "\nis not " << failed;
    EXPECT_TRUE(read_file(program) == as_installed);
    EXPECT_EQ(app.eval("return document.getElementById('update-now').disabled;").value, false);
    EXPECT_EQ(app.eval("return document.getElementById('update-later').hidden;").value, false);

    updates_test::write_file(program.string() + ".next", payload);
    fs::permissions(program.string() + ".next", fs::perms(0755));
    fs::rename(program.string() + ".next", program);
    auto restart = app.eval("return await window.__VELACAST_INTERNALS__.invoke('plugin:process|restart', {});", 60s);
    EXPECT_FALSE(restart.ok);
    const Said restart_refused{"The program cannot be started again: " + program.string() + " " + clause.start,
                               clause.end + "; the running version was put back"};
    const std::string restart_text = restart.value.is_string() ? restart.value.get<std::string>() : restart.value.dump();
    EXPECT_TRUE(restart_refused(restart_text)) << restart_text << "\nis not " << restart_refused;
    EXPECT_TRUE(read_file(program) == as_installed);
    EXPECT_EQ(fs::status(program).permissions(), fs::perms(0750));
    EXPECT_EQ(app.pid(), pid);
    EXPECT_EQ(app.eval("return 1 + 1;").value, 2);
}

// Signed for this machine's platform by mistake: tools/release.py would publish it under its own.
TEST(UpdateEndToEnd, RefusesAProgramForAnotherMachineAndKeepsTheOldOneRunning)
{
    UpdateFolder paths;
    expect_refused_and_put_back(paths, program_for_another_machine(read_file(e2e::test_host_path())),
                                {"the package holds a program for another kind of machine"},
                                {"is a program for another kind of machine"});
}

// A shared library for this machine (exec starts it, and it dies at once) is not a program.
TEST(UpdateEndToEnd, RefusesASignedLibraryAndKeepsTheSameProgramRunning)
{
    UpdateFolder paths;
    expect_refused_and_put_back(paths, read_file(UPDATE_FIXTURE_LIBRARY),
                                {"the package holds a file that is a shared library, not a program"},
                                {"is a shared library, not a program"});
}

// The next release as built on a newer system than this one, or linked to a library that this one lacks:
// exec would start it and it would end in the loader, so this system's loader is asked first, and its
// own words say what is missing.
TEST(UpdateEndToEnd, RefusesTheNextReleaseBuiltForANewerCLibrary)
{
    UpdateFolder paths;
    const std::string program = paths.program.string();
    const std::string words_end = "version `GLIBC_2.99' not found (required by " + program + ")";
    expect_refused_and_put_back(
        paths, updates_test::with_needed_version(read_file(next_host()), "GLIBC_2.34", "GLIBC_2.99"),
        {"the package holds a program that does not load here: " + program + ": ", words_end},
        {"does not load here: " + program + ": ", words_end});
}

TEST(UpdateEndToEnd, RefusesTheNextReleaseLinkedToAMissingLibrary)
{
    UpdateFolder paths;
    const std::string words = paths.program.string() +
                              ": error while loading shared libraries: libasound.so.9: cannot open shared object file: "
                              "No such file or directory";
    expect_refused_and_put_back(
        paths, updates_test::with_needed_library(read_file(next_host()), "libasound.so.2", "libasound.so.9"),
        {"the package holds a program that does not load here: " + words}, {"does not load here: " + words});
}

// The next release naming a directory as its program interpreter: exec would fail after the windows closed.
TEST(UpdateEndToEnd, RefusesTheNextReleaseWhoseInterpreterIsADirectory)
{
    UpdateFolder paths;
    expect_refused_and_put_back(paths, updates_test::with_interpreter(read_file(next_host()), "/usr/lib"),
                                {"the package holds a file that needs the program interpreter /usr/lib, which is a directory"},
                                {"needs the program interpreter /usr/lib, which is a directory"});
}

// The working folder for the life of one object, then the one before.
class InFolder {
public:
    explicit InFolder(const fs::path& folder) : m_before(fs::current_path()) { fs::current_path(folder); }
    ~InFolder() { fs::current_path(m_before); }

private:
    fs::path m_before;
};

// The next release naming its interpreter by a relative path, started from the root folder, where that path
// leads to this system's loader: it would run from there and nowhere else.
TEST(UpdateEndToEnd, RefusesTheNextReleaseWhoseInterpreterIsARelativePathEvenFromTheRootFolder)
{
    UpdateFolder paths;
    const std::string next = read_file(next_host());
    const std::string relative = updates_test::interpreter_of(next).substr(1);
    ASSERT_TRUE(fs::exists(fs::path("/") / relative));
    InFolder root("/");
    const std::string clause =
        "names the program interpreter " + relative + " by a relative path, which exec looks up from the folder the program is started in";
    expect_refused_and_put_back(paths, updates_test::with_interpreter(next, relative),
                                {"the package holds a file that " + clause}, {clause});
}

}  // namespace
