/*
 * Supports the session tests that run adb: a temporary folder, the fake adb under fake_phone and a
 * way to rerun this binary as a child. A static initializer points ADB at the fake before any test
 * runs, except in child runs. FakeAdb writes its scenario into its own TempDir and exports paths
 * for the scenario, call log and phone state, which the fake reads while the object lives; calls()
 * reads that log back. run_in_child restarts this executable under `env -i` and parses each line
 * it prints as JSON.
 */
#include "fake_adb.hpp"

#include "base/child_process.hpp"
#include "base/text.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace test {

namespace fs = std::filesystem;

TempDir::TempDir()
{
    // mkdtemp rewrites the trailing XXXXXX in this buffer in place, so the created path is read
    // back from pattern.
    std::string pattern = (fs::temp_directory_path() / "velacast-test-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    m_path = pattern;
}

TempDir::~TempDir()
{
    // Errors are dropped so the destructor never throws, even when the folder is already gone.
    std::error_code ignored;
    fs::remove_all(m_path, ignored);
}

void write_file(const fs::path& path, std::string_view content, fs::perms perms)
{
    // Binary mode writes the bytes unchanged; the permissions are set afterwards on the finished
    // file.
    std::ofstream(path, std::ios::binary) << content;
    fs::permissions(path, perms);
}

fs::path fake_phone_dir()
{
    if (const char* dir = std::getenv("FAKE_PHONE_DIR")) return dir;
    // Run by hand, outside ctest: the folder beside this file's.
    return fs::path(__FILE__).parent_path().parent_path().parent_path() / "fake_phone";
}

fs::path fake_adb_path()
{
    return fake_phone_dir() / "adb";
}

namespace {

// Every use of adb in this binary reaches the fake adb, whichever test uses adb first: the location is
// fixed at the first use. Children started by run_in_child get exactly the environment they are given.
const bool adb_is_fake = [] {
    if (!std::getenv("VELACAST_TEST_CHILD")) ::setenv("ADB", fake_adb_path().c_str(), 1);
    return true;
}();

}  // namespace

FakeAdb::FakeAdb(const nlohmann::json& scenario)
{
    // m_dir already exists when the body runs; the scenario file is readable and writable only by
    // its owner.
    write_file(m_dir / "scenario.json", scenario.dump(), fs::perms::owner_read | fs::perms::owner_write);
    ::setenv("FAKE_ADB_SCENARIO", (m_dir / "scenario.json").c_str(), 1);
    ::setenv("FAKE_ADB_LOG", (m_dir / "calls.log").c_str(), 1);
    ::setenv("FAKE_PHONE_STATE", (m_dir / "state").c_str(), 1);
}

// Only the variables are cleared; the folder with its log and state goes when m_dir is destroyed
// after this body.
FakeAdb::~FakeAdb()
{
    ::unsetenv("FAKE_ADB_SCENARIO");
    ::unsetenv("FAKE_ADB_LOG");
    ::unsetenv("FAKE_PHONE_STATE");
}

std::vector<std::vector<std::string>> FakeAdb::calls() const
{
    std::vector<std::vector<std::string>> calls;
    // Each log line is one JSON array of strings; with no log file yet, the stream fails and the
    // result is empty.
    std::ifstream log(m_dir / "calls.log");
    for (std::string line; std::getline(log, line);)
        calls.push_back(nlohmann::json::parse(line).get<std::vector<std::string>>());
    return calls;
}

std::vector<std::vector<std::string>> FakeAdb::calls_without_start_server() const
{
    auto all = calls();
    // Removes every run whose whole argument list is just start-server, leaving runs that merely
    // contain that word.
    std::erase(all, std::vector<std::string>{"start-server"});
    return all;
}

ChildRun run_in_child(const std::string& action, const std::map<std::string, std::string>& environment)
{
    // `env -i` starts from an empty environment; run_in_child("x", {{"A", "1"}}) runs env -i
    // VELACAST_TEST_CHILD=x A=1 followed by this executable's path.
    ProcessCommand command{.program = "/usr/bin/env", .args = {"-i"}, .stdout_mode = Stdio::Pipe};
    command.args.push_back("VELACAST_TEST_CHILD=" + action);
    for (const auto& [name, value] : environment) command.args.push_back(name + "=" + value);
    command.args.push_back(fs::read_symlink("/proc/self/exe").string());

    ChildRun run;
    auto child = ChildProcess::spawn(command);
    // Spawn or wait failures are reported as test failures and give a run with no results and
    // exited_cleanly false.
    if (!child) {
        ADD_FAILURE() << child.error().text;
        return run;
    }
    auto output = child->wait_with_output();
    if (!output) {
        ADD_FAILURE() << output.error().text;
        return run;
    }
    run.exited_cleanly = output->status.success();
    // A line that is not valid JSON makes parse throw, which fails the calling test.
    for (std::string_view line : split_lines(output->stdout_bytes)) run.results.push_back(nlohmann::json::parse(line));
    return run;
}

}  // namespace test
