/*
 * Keeps a fake adb's whole world in one private temporary folder: the constructor makes that
 * folder and its state subfolder and writes a first scenario with no phones, and the destructor
 * deletes everything in it. environment() points the program at the fake script and at the
 * scenario, state and log paths inside the folder. The query methods then read back what the fake
 * wrote there: its call log of one JSON array per line, the server command log and the forwards
 * folder. The free functions build the scenario JSON, a list of rules matched against adb command
 * lines together with the output each one gives.
 */
#include "fake_phone.hpp"

#include "desktop.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace e2e {

namespace fs = std::filesystem;

namespace {

fs::path fake_adb_path()
{
    // The variable is read on every call, and its absence throws, so environment() fails at once
    // instead of handing the program a path to an adb that is not there.
    const char* dir = std::getenv("FAKE_PHONE_DIR");
    if (!dir) throw std::runtime_error("FAKE_PHONE_DIR is not set");
    return fs::path(dir) / "adb";
}

}  // namespace

FakePhone::FakePhone()
{
    // mkdtemp overwrites the six X characters in place, so the array must be writable, and
    // afterwards it holds the new folder's name.
    char dir_template[] = "/tmp/velacast-fake-phone-XXXXXX";
    if (!mkdtemp(dir_template)) throw std::runtime_error("mkdtemp failed");
    m_dir = dir_template;
    fs::create_directory(state_dir());
    // Writes scenario.json before any program can start, so the fake always finds a scenario to
    // read.
    set_scenario(devices_scenario({}));
}

FakePhone::~FakePhone()
{
    // This overload of remove_all reports failure through the error_code, so a folder that cannot
    // be removed never throws out of the destructor.
    std::error_code ignored;
    fs::remove_all(m_dir, ignored);
}

void FakePhone::set_scenario(const json::Json& scenario)
{
    const fs::path aside = m_dir / "scenario.json.new";
    {
        std::ofstream out(aside, std::ios::binary | std::ios::trunc);
        out << json::write(scenario);
        if (!out.flush()) throw std::runtime_error("cannot write " + aside.string());
    }
    // The rename stays within one folder, so on POSIX it replaces scenario.json in a single step.
    fs::rename(aside, m_dir / "scenario.json");
}

std::map<std::string, std::string> FakePhone::environment() const
{
    // The fake is a "#!/usr/bin/env python3" script. A Python version manager's shim found first on PATH
    // costs about 0.7 s per run here (against 0.09 s for the system's Python), enough to make polls
    // overlap and answers land late, so the system's folders come first.
    const char* path = std::getenv("PATH");
    // These entries are the ones the program's environment needs; the PATH value keeps the
    // caller's own PATH after the system folders.
    return {
        {"PATH", std::string("/usr/bin:/bin") + (path ? std::string(":") + path : std::string())},
        {"ADB", fake_adb_path().string()},
        {"FAKE_ADB_SCENARIO", (m_dir / "scenario.json").string()},
        {"FAKE_PHONE_STATE", state_dir().string()},
        {"FAKE_ADB_LOG", (m_dir / "calls.log").string()},
    };
}

std::vector<std::vector<std::string>> FakePhone::calls() const
{
    std::vector<std::vector<std::string>> calls;
    std::ifstream log(m_dir / "calls.log");
    // A line that does not parse, or that is not an array, is skipped, for example one the fake is
    // still writing.
    for (std::string line; std::getline(log, line);) {
        auto parsed = json::parse(line);
        if (parsed && parsed->is_array()) calls.push_back(parsed->get<std::vector<std::string>>());
    }
    return calls;
}

std::size_t FakePhone::count(const std::vector<std::string>& args) const
{
    std::size_t found = 0;
    // Each match adds the bool as 0 or 1. The comparison is element by element, so {"devices"}
    // does not count a call {"devices", "-l"}.
    for (const auto& call : calls()) found += call == args;
    return found;
}

void FakePhone::set_server_scenario(const std::string& serial, const json::Json& scenario)
{
    // Truncates any earlier server scenario for this serial, so the file holds only the latest
    // one.
    std::ofstream out(state_dir() / ("scenario-" + serial + ".json"), std::ios::binary | std::ios::trunc);
    out << json::write(scenario);
    if (!out.flush()) throw std::runtime_error("cannot write the server scenario of " + serial);
}

std::vector<pid_t> FakePhone::server_pids() const
{
    std::vector<pid_t> pids;
    std::ifstream log(state_dir() / "server_commands.jsonl");
    for (std::string line; std::getline(log, line);) {
        auto parsed = json::parse(line);
        // Only object lines with an integer "pid" count; any other line is passed over.
        if (parsed && parsed->is_object() && (*parsed)["pid"].is_number_integer()) pids.push_back((*parsed)["pid"].get<pid_t>());
    }
    return pids;
}

std::size_t FakePhone::forwards_left() const
{
    const fs::path folder = state_dir() / "forwards";
    std::error_code error;
    // A folder that does not exist, because no forward was ever made, counts as zero, and the
    // error_code keeps the check from throwing.
    if (!fs::is_directory(folder, error)) return 0;
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

json::Json devices_scenario(const std::vector<std::string>& device_lines, const json::Json& extra_rules)
{
    std::string listing = "List of devices attached\n";
    for (const auto& line : device_lines) listing += line + "\n";
    json::Json rules = json::Json::array();
    // This rule has no stdout, so the fake answers start-server with empty output.
    rules.push_back({{"match", json::Json::array({"start-server"})}});
    // The extra "\n" leaves the blank line that ends adb's listing.
    rules.push_back({{"match", json::Json::array({"devices", "-l"})}, {"stdout", listing + "\n"}});
    for (const auto& rule : extra_rules) rules.push_back(rule);
    return {{"rules", rules}};
}

fs::path stand_in_server_file()
{
    // The program looks for it in "resources" beside its binary.
    fs::path server = fs::path(test_host_path()).parent_path() / "resources" / "scrcpy-server";
    // The file is made only when missing, so later calls reuse the existing file.
    if (!fs::exists(server)) {
        fs::create_directories(server.parent_path());
        std::ofstream(server) << "stand-in for the mirroring server\n";
    }
    return server;
}

json::Json server_push_rule()
{
    return {{"match", {"-s", "*", "push", "*", server_phone_path}}, {"stdout", "1 file pushed\n"}};
}

json::Json server_present_rule()
{
    // The size is read when the rule is built, and stand_in_server_file() has made the file by
    // then.
    return {{"match", {"-s", "*", "shell", "stat", "-c", "%s", server_phone_path}},
            {"stdout", std::to_string(fs::file_size(stand_in_server_file())) + "\n"}};
}

json::Json serving_scenario(const std::vector<std::string>& device_lines)
{
    return devices_scenario(device_lines, json::Json::array({server_push_rule()}));
}

std::string usb_phone_line(const std::string& serial, const std::string& model)
{
    // For example, "FAKE0001" with the default model gives "FAKE0001 device usb:1-1 product:fake
    // model:Fake_Phone device:fake transport_id:1".
    return serial + " device usb:1-1 product:fake model:" + model + " device:fake transport_id:1";
}

}  // namespace e2e
