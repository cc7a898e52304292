// The located adb is fixed for the life of a process, so each case here runs in a fresh process.

#include "session/adb.hpp"

#include "base/child_process.hpp"
#include "fake_adb.hpp"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>

#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Builds the JSON results the child reports for one adb run, with ok or error and the text.
json ok(std::string text) { return {{"ok", true}, {"text", std::move(text)}}; }
json error(std::string text) { return {{"ok", false}, {"text", std::move(text)}}; }

struct LocationCase {
    const char* name;
    // Applied to the copy before each row's child runs.
    fs::perms perms;               // of the copy of the fake adb that ADB names
    // Passed as VELACAST_TEST_BETWEEN, an action the child takes between its two runs, empty for
    // none.
    std::string between;           // what changes between the two runs
    std::vector<json> expected;
};

// The fake adb answers "version" with "fake 1.0". Each row runs two adb calls in one child and
// checks that the second still uses the adb located for the first.
TEST(AdbLocation, IsSearchedOnceAndKeptWhateverHappensToTheFile)
{
    test::TempDir dir;
    test::write_file(dir / "scenario.json", R"({"rules": [{"match": ["version"], "stdout": "fake 1.0\n"}]})",
                     fs::perms::owner_read | fs::perms::owner_write);
    fs::path adb = dir / "adb";
    const LocationCase cases[] = {
        {"a deleted adb is not searched for again", fs::perms::owner_all, "delete:" + adb.string(),
         {ok("fake 1.0\n"), error("Could not run adb: No such file or directory (os error 2)")}},
        {"a file without execute permission is found but cannot run", fs::perms::owner_read, "",
         {error("Could not run adb: Permission denied (os error 13)"),
          error("Could not run adb: Permission denied (os error 13)")}},
    };
    for (const LocationCase& row : cases) {
        SCOPED_TRACE(row.name);
        // The copy is removed and made again for each row, since the first row's child deletes it.
        fs::remove(adb);
        fs::copy_file(test::fake_adb_path(), adb);
        fs::permissions(adb, row.perms);
        auto run = test::run_in_child("run_adb_twice", {{"ADB", adb.string()},
                                                         {"PATH", "/usr/bin:/bin"},
                                                         {"FAKE_ADB_SCENARIO", (dir / "scenario.json").string()},
                                                         {"VELACAST_TEST_BETWEEN", row.between}});
        EXPECT_TRUE(run.exited_cleanly);
        EXPECT_EQ(run.results, row.expected);
    }
}

// PATH holds only the empty bin folder, and system adb is hidden. The child copies the fake adb
// into bin between its runs, yet both runs report not found.
TEST(AdbLocation, NotFoundStaysNotFoundAfterAdbIsInstalled)
{
    test::TempDir dir;
    fs::create_directories(dir / "bin");
    fs::path adb = dir / "bin/adb";
    auto run = test::run_in_child("run_adb_twice",
                                  {{"PATH", (dir / "bin").string()},
                                   {"VELACAST_TEST_HIDE_SYSTEM_ADB", "1"},
                                   {"VELACAST_TEST_BETWEEN", "install:" + test::fake_adb_path().string() + ":" + adb.string()}});
    // The child answers with a `skip` entry when it cannot hide the system's adb.
    if (!run.results.empty() && run.results[0].contains("skip")) GTEST_SKIP() << run.results[0]["skip"];
    EXPECT_TRUE(run.exited_cleanly);
    std::string not_found(session::adb_not_found_text);
    EXPECT_EQ(run.results, (std::vector<json>{error(not_found), error(not_found)}));
    // Confirms the install between the runs did take place.
    EXPECT_TRUE(fs::exists(adb));
}

// The scenario fails the first start-server and lets the second succeed. Three listings in one
// child log the calls made.
TEST(ListDevices, StartsTheServerUntilOneStartSucceeds)
{
    test::TempDir dir;
    test::write_file(dir / "scenario.json", R"({"rules": [
        {"match": ["start-server"], "responses": [{"exit": 1, "stderr": "cannot bind"}, {}]},
        {"match": ["devices", "-l"], "stdout": "List of devices attached\nABC\tdevice\n"}]})",
                     fs::perms::owner_read | fs::perms::owner_write);
    auto run = test::run_in_child("list_devices", {{"ADB", test::fake_adb_path().string()},
                                                   {"PATH", "/usr/bin:/bin"},
                                                   {"FAKE_ADB_SCENARIO", (dir / "scenario.json").string()},
                                                   {"FAKE_ADB_LOG", (dir / "calls.log").string()},
                                                   {"VELACAST_TEST_COUNT", "3"}});
    EXPECT_TRUE(run.exited_cleanly);
    ASSERT_EQ(run.results.size(), 3u);
    for (const json& result : run.results) EXPECT_EQ(result["devices"][0]["serial"], "ABC");
    std::ifstream log(dir / "calls.log");
    std::vector<json> calls;
    for (std::string line; std::getline(log, line);) calls.push_back(json::parse(line));
    // The failed start does not stop the first listing. The second listing starts the server
    // again, and the third skips starting it.
    EXPECT_EQ(calls, (std::vector<json>{{"start-server"}, {"devices", "-l"}, {"start-server"}, {"devices", "-l"},
                                        {"devices", "-l"}}));
}

// A port no adb server of anyone else listens on, so the test starts and stops a server of its own.
int free_port()
{
    // Binding to port 0 on loopback lets the system pick a free port, which getsockname reads back
    // before the socket is closed.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{.sin_family = AF_INET, .sin_port = 0, .sin_addr = {htonl(INADDR_LOOPBACK)}};
    socklen_t length = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

TEST(ListDevices, RealAdbWithoutPhonesListsNothing)
{
    fs::path real_adb = "/usr/lib/android-sdk/platform-tools/adb";
    if (!fs::exists(real_adb)) real_adb = "/usr/bin/adb";
    // Runs only where a real adb is installed in one of two known places.
    if (!fs::exists(real_adb)) GTEST_SKIP() << "adb is not installed";
    test::TempDir home;
    // A HOME of its own and the free port keep this adb server apart from any other on the
    // machine.
    std::map<std::string, std::string> environment = {{"ADB", real_adb.string()},
                                                      {"HOME", home.path().string()},
                                                      {"PATH", "/usr/bin:/bin"},
                                                      {"ANDROID_ADB_SERVER_PORT", std::to_string(free_port())}};
    // The child gets one listing, and the kill-server call below gets the same environment without
    // the count.
    auto environment_copy = environment;
    environment_copy["VELACAST_TEST_COUNT"] = "1";
    auto run = test::run_in_child("list_devices", environment_copy);

    // Stop the server that the listing started, whatever the listing answered.
    ProcessCommand kill_server{.program = "/usr/bin/env", .args = {"-i"}, .stdout_mode = Stdio::Null,
                               .stderr_mode = Stdio::Null};
    // "env -i" clears the environment, so adb kill-server sees only these variables and reaches
    // the server on the same port.
    for (const auto& [name, value] : environment) kill_server.args.push_back(name + "=" + value);
    kill_server.args.insert(kill_server.args.end(), {real_adb.string(), "kill-server"});
    auto killer = ChildProcess::spawn(kill_server);
    ASSERT_TRUE(killer);
    EXPECT_TRUE(killer->wait());

    EXPECT_TRUE(run.exited_cleanly);
    // With no phones attached, the listing succeeds with an empty device list.
    EXPECT_EQ(run.results, (std::vector<json>{{{"ok", true}, {"devices", json::array()}}}));
}

}  // namespace
