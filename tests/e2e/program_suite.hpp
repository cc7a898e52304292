#pragma once
// One program for all the tests of a suite: started before the first test, stopped after the last.
//
//   class HomeView : public e2e::ProgramSuite<HomeView> { ... };
//
// A suite that needs more than the default (the fake phone knowing no phone, a plain desktop) says so in
// `static e2e::ProgramOptions options()`. One that must act on the running program once it is up, or
// before it goes, defines its own SetUpTestSuite (calling ProgramSuite::SetUpTestSuite() first) or
// TearDownTestSuite (calling ProgramSuite::TearDownTestSuite() last). The tests reach the pieces as
// `phone`, `desktop`, `bus` and `app`.

#include "program.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

namespace e2e {

template <class Suite>
class ProgramSuite : public ::testing::Test {
protected:
    static ProgramOptions options() { return {}; }

    static void SetUpTestSuite() { program.start(SuiteOptions::read()); }
    static void TearDownTestSuite() { program.stop(); }

    static inline Program program;
    static inline std::unique_ptr<FakePhone>& phone = program.phone;
    static inline std::unique_ptr<Desktop>& desktop = program.desktop;
    static inline std::unique_ptr<AccessibilityBus>& bus = program.bus;
    static inline std::unique_ptr<App>& app = program.app;

private:
    // The suite's options(), also when the suite keeps it protected (as GoogleTest reaches its hooks).
    struct SuiteOptions : Suite {
        static ProgramOptions read() { return Suite::options(); }
    };
};

// Runs `prelude` and then `body` in the page and answers the value; a script that throws fails the test
// and answers null.
inline json::Value page_value(App& app, const std::string& prelude, const std::string& body, std::chrono::milliseconds timeout)
{
    auto result = app.eval(prelude + body, timeout);
    if (!result.ok) {
        ADD_FAILURE() << "script failed: " << result.value.dump() << "\n" << body;
        return nullptr;
    }
    return result.value;
}

// Asks `test()` every `step` until it answers true or `timeout` has passed; answers whether it did.
template <typename Test>
bool wait_until(Test test, std::chrono::milliseconds timeout, std::chrono::milliseconds step = std::chrono::milliseconds(20))
{
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!test()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(step);
    }
    return true;
}

}  // namespace e2e
