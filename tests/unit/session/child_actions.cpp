// The actions that run_in_child() runs in a fresh copy of this binary: they need a process whose adb
// location and adb server flag are still unset. They run before main() and end the process, so no test
// of the binary runs in the child.

#include "session/adb.hpp"
#include "session/devices.hpp"

#include <nlohmann/json.hpp>

#include <sched.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;

void print(const nlohmann::json& line)
{
    std::string text = line.dump() + "\n";
    std::fwrite(text.data(), 1, text.size(), stdout);
}

void print_result(const Result<std::string>& result)
{
    print(result ? nlohmann::json{{"ok", true}, {"text", *result}}
                 : nlohmann::json{{"ok", false}, {"text", result.error().text}});
}

std::string variable(const char* name)
{
    const char* value = std::getenv(name);
    return value ? value : "";
}

// "delete:PATH" removes a file; "install:FROM:TO" copies an executable into place.
void change_files(const std::string& change)
{
    if (change.starts_with("delete:")) fs::remove(change.substr(7));
    if (change.starts_with("install:")) {
        std::string rest = change.substr(8);
        size_t colon = rest.find(':');
        fs::copy_file(rest.substr(0, colon), rest.substr(colon + 1));
    }
}

// Runs `adb version`, changes the files as VELACAST_TEST_BETWEEN says, and runs it again.
void run_adb_twice()
{
    print_result(session::run_adb(std::nullopt, {"version"}));
    change_files(variable("VELACAST_TEST_BETWEEN"));
    print_result(session::run_adb(std::nullopt, {"version"}));
}

// Lists the devices VELACAST_TEST_COUNT times.
void list_devices_repeatedly()
{
    int count = std::atoi(variable("VELACAST_TEST_COUNT").c_str());
    for (int i = 0; i < count; ++i) {
        auto devices = session::list_devices();
        if (!devices) {
            print({{"ok", false}, {"text", devices.error().text}});
            continue;
        }
        nlohmann::json list = nlohmann::json::array();
        for (const auto& device : *devices) list.push_back(nlohmann::json::parse(session::to_json(device).dump()));
        print({{"ok", true}, {"devices", list}});
    }
}

// The fixed places of the search cannot be moved, and this machine has adb in one of them. In a mount
// namespace of its own, the child covers them with the null device, which is no regular file.
bool hide_system_adb()
{
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        print({{"skip", std::string("no mount namespace: ") + std::strerror(errno)}});
        return false;
    }
    for (const char* path : {"/opt/homebrew/bin/adb", "/usr/local/bin/adb", "/usr/bin/adb"}) {
        if (fs::exists(path) && ::mount("/dev/null", path, nullptr, MS_BIND, nullptr) != 0) {
            print({{"skip", std::string("cannot cover ") + path + ": " + std::strerror(errno)}});
            return false;
        }
    }
    return true;
}

const bool child_ran = [] {
    std::string action = variable("VELACAST_TEST_CHILD");
    if (action.empty()) return false;
    if (!variable("VELACAST_TEST_HIDE_SYSTEM_ADB").empty() && !hide_system_adb()) std::_Exit(0);
    if (action == "run_adb_twice") run_adb_twice();
    else if (action == "list_devices") list_devices_repeatedly();
    else print({{"ok", false}, {"text", "unknown child action " + action}});
    std::fflush(stdout);
    std::_Exit(0);
}();

}  // namespace
