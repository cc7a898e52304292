#pragma once
// The program under test as the end-to-end tests and benchmarks start it: the test host on a desktop of
// its own, with the fake phone as its adb and, when asked, an accessibility bus. The pieces start in
// this order and stop in the reverse one.

#include "accessibility.hpp"
#include "desktop.hpp"
#include "fake_phone.hpp"

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>

namespace e2e {

struct ProgramOptions {
    // The fake phone as the program's adb; without it, the program runs with the desktop's PATH.
    bool phone = true;
    // The fake adb's first scenario; null keeps the fake's own (adb knows no phone).
    json::Json scenario = nullptr;
    // An accessibility bus on the desktop, and the program's windows on it.
    bool accessibility = false;
    // More for the program's environment; these win over the phone's.
    std::map<std::string, std::string> environment;
    // Runs once the desktop is there, before the program starts, with its home folder: files the
    // program reads at its start, a sound card.
    std::function<void(const std::filesystem::path& home)> prepare_home;
    // The binary to run; empty: the test host.
    std::string binary;
    // The screen's size and whether a window manager runs on it.
    DesktopOptions desktop;
};

class Program {
public:
    Program() = default;
    explicit Program(const ProgramOptions& options) { start(options); }
    ~Program() { stop(); }
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    // Starts the phone, the desktop, the bus and the program, in this order; waits for the page.
    void start(const ProgramOptions& options);
    // Ends what runs, the program first.
    void stop();

    std::unique_ptr<FakePhone> phone;  // none when the options ask for no phone
    std::unique_ptr<Desktop> desktop;
    std::unique_ptr<AccessibilityBus> bus;  // none unless asked for
    std::unique_ptr<App> app;
};

}  // namespace e2e
