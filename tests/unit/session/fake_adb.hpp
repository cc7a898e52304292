#pragma once
// Test support for everything that runs adb: the fake adb of tests/fake_phone driven by a scenario, a
// temporary folder, and a way to run one action in a fresh process with an environment of our choosing
// (the located adb and the adb server flag are fixed once per process).

#include <nlohmann/json.hpp>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace test {

// A folder under /tmp, removed with everything in it at the end.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return m_path; }
    std::filesystem::path operator/(std::string_view name) const { return m_path / name; }

private:
    std::filesystem::path m_path;
};

void write_file(const std::filesystem::path& path, std::string_view content, std::filesystem::perms perms);

// The folder of the fake phone's tools.
std::filesystem::path fake_phone_dir();
std::filesystem::path fake_adb_path();

// Gives the fake adb `scenario` (the JSON described at the top of tests/fake_phone/adb) with a fresh log
// and state, until destroyed. ADB names the fake adb for the whole test binary (set before main), so
// whichever test uses adb first fixes that location.
class FakeAdb {
public:
    explicit FakeAdb(const nlohmann::json& scenario);
    ~FakeAdb();

    // The argument lists the fake received so far, in order.
    std::vector<std::vector<std::string>> calls() const;
    // The same without the "start-server" runs, which depend on what earlier tests of the process did.
    std::vector<std::vector<std::string>> calls_without_start_server() const;

    const TempDir& dir() const { return m_dir; }

private:
    TempDir m_dir;
};

// What a run of one action in a fresh process printed, line by line, and whether it ended with code 0.
struct ChildRun {
    bool exited_cleanly = false;
    std::vector<nlohmann::json> results;  // one JSON value per printed line
};

// Runs this test binary again with exactly `environment` (nothing inherited) and VELACAST_TEST_CHILD set
// to `action`; the binary runs the action from child_actions.cpp instead of its tests.
ChildRun run_in_child(const std::string& action, const std::map<std::string, std::string>& environment);

}  // namespace test
