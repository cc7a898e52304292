// The webview's rendering mode in the real window: started as a user starts it on this desktop (Xvfb,
// no GPU), the program turns WebKit's compositing off; a user's own WebKit variable still wins. Checked
// twice: WebKit's own report of the window's policy, and the web process's threads (composited through
// Mesa's software GL, it runs eight "llvmpipe-N" threads and a ThreadedCompositor; painted without
// compositing, none).

#include "desktop.hpp"
#include "program_suite.hpp"
#include "support/processes.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

using namespace std::chrono_literals;

namespace {

// How many threads of `pid` have a name that holds `part` (WebKit keeps the last 15 characters of a long
// name: its "ThreadedCompositor" threads read "eadedCompositor").
int threads_named(pid_t pid, std::string_view part)
{
    int count = 0;
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
        std::string name;
        std::getline(std::ifstream(task.path() / "comm"), name);
        if (name.find(part) != std::string::npos) ++count;
    }
    return count;
}

TEST(RenderingMode, StartedLikeAUserWithoutGpuCompositingIsOffAndTheUsersVariableWins)
{
    // The desktop passes this process's environment on; a run that sets WebKit's variables itself
    // would not start the program as a user does.
    ASSERT_EQ(std::getenv("WEBKIT_DISABLE_COMPOSITING_MODE"), nullptr) << "unset it to run this test";
    ASSERT_EQ(std::getenv("WEBKIT_FORCE_COMPOSITING_MODE"), nullptr) << "unset it to run this test";
    if (std::filesystem::exists("/dev/dri")) GTEST_SKIP() << "this machine has /dev/dri: compositing may rightly stay on";

    struct Case {
        const char* name;
        std::map<std::string, std::string> environment;
        const char* policy;  // as WebKit reports it
        bool software_gl;    // llvmpipe threads in the web process
    } cases[] = {
        {"as a user starts it", {}, "never", false},
        {"the user forces compositing", {{"WEBKIT_FORCE_COMPOSITING_MODE", "1"}}, "always", true},
        {"the user says not to disable it", {{"WEBKIT_DISABLE_COMPOSITING_MODE", "0"}}, "always", true},
    };
    e2e::Desktop desktop;
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        e2e::App app(desktop, row.environment);
        auto policy = app.invoke("plugin:test|rendering");
        ASSERT_TRUE(policy.ok) << policy.value.dump();
        EXPECT_EQ(policy.value, row.policy);

        auto web = test_support::children_named(app.pid(), "WebKitWebProces");
        ASSERT_EQ(web.size(), 1u);
        if (row.software_gl) {
            // Composited through llvmpipe on a loaded machine, the page's frames can take seconds: wait
            // for the threads rather than for a frame.
            EXPECT_TRUE(e2e::wait_until([&] { return threads_named(web.front(), "llvmpipe-") > 0; }, 60s, 200ms));
        } else {
            // Two animation frames: the page has been painted. The compositor, were it on, would have
            // started its threads by then.
            auto painted = app.eval("await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))); return true;", 30s);
            ASSERT_TRUE(painted.ok) << painted.value.dump();
            std::this_thread::sleep_for(2s);
            EXPECT_EQ(threads_named(web.front(), "llvmpipe-"), 0);
            EXPECT_EQ(threads_named(web.front(), "Compositor"), 0);
        }
    }
}

}  // namespace
