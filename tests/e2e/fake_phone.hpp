#pragma once
// The fake adb of tests/fake_phone for a program under test: a scenario file that the test may rewrite
// while the program runs (the fake reads it on every call), the fake's call log and its state folder,
// all in a temporary folder of their own.

#include "base/json_reader.hpp"

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace e2e {

class FakePhone {
public:
    // Starts with a scenario in which adb knows no phone.
    FakePhone();
    ~FakePhone();
    FakePhone(const FakePhone&) = delete;
    FakePhone& operator=(const FakePhone&) = delete;

    // Replaces the scenario in one step (written aside, then renamed), so a call that runs meanwhile
    // reads either the old scenario or the new one, never half of one.
    void set_scenario(const json::Json& scenario);

    // What the program needs in its environment to run this fake as its adb.
    std::map<std::string, std::string> environment() const;

    // The argument lists the fake received so far, in order.
    std::vector<std::vector<std::string>> calls() const;
    // How many calls had exactly these arguments.
    std::size_t count(const std::vector<std::string>& args) const;

    // The fake mirroring server started for `serial` follows this scenario (see fake_server.py).
    void set_server_scenario(const std::string& serial, const json::Json& scenario);
    // The pids of the fake mirroring servers started so far, in order.
    std::vector<pid_t> server_pids() const;
    // How many forwards the fake adb holds now (made and not yet removed).
    std::size_t forwards_left() const;
    // The fakes' state folder: the adb's forwards and counters, and for each fake mirroring server what it
    // received on its control connection (control-<serial>.bin) and what it is to send there next
    // (device-<serial>.bin), see fake_server.py.
    std::filesystem::path state_dir() const { return m_dir / "state"; }

private:
    std::filesystem::path m_dir;
};

// A scenario in which `adb devices -l` lists these lines (without the header) and the adb server starts,
// followed by the `extra` rules, which may answer further command lines.
json::Json devices_scenario(const std::vector<std::string>& device_lines, const json::Json& extra_rules = json::Json::array());

// The server file as the tests hand it over. The program pushes the file it finds beside its binary to
// this path on the phone, and starts the server from there.
inline constexpr const char* server_phone_path = "/data/local/tmp/velacast-server-5.0.1.jar";
// The test host's stand-in for the server file (the fake adb takes any file for it), made when missing.
std::filesystem::path stand_in_server_file();
// The rule under which the fake adb takes the push of the server file.
json::Json server_push_rule();
// The rule under which the phone already holds the stand-in (its size matches), so nothing is pushed.
json::Json server_present_rule();
// A scenario in which adb lists these phones and takes the push of the server file. Starting a session
// does not look at the list: with no phones listed, the home view's polling stays quiet.
json::Json serving_scenario(const std::vector<std::string>& device_lines = {});
// A ready phone of this serial as `adb devices -l` lists it, attached over USB.
std::string usb_phone_line(const std::string& serial, const std::string& model = "Fake_Phone");

}  // namespace e2e
