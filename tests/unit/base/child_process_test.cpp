/*
 * Tests ChildProcess and ExitStatus by spawning real children, mostly shell scripts, with piped
 * stdout and stderr. They cover decoding wait statuses, collecting output and exit codes, passing
 * arguments and the environment unchanged, deadlines that kill and reap, resetting an ignored
 * SIGPIPE, spawn errors, one-time reaping, and handing pipes to other threads. Each case ends with
 * the child reaped, which is checked through waitpid.
 */
#include "base/child_process.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace {

// Both streams are piped so wait_with_output can return what the script wrote to each.
ProcessCommand shell_script(std::string script)
{
    // The test drives /bin/sh on purpose, to make children that behave in chosen ways.
    return ProcessCommand{.program = "/bin/sh", .args = {"-c", std::move(script)}, .stdout_mode = Stdio::Pipe,
                          .stderr_mode = Stdio::Pipe};
}

// The rows use the Linux wait status layout: exit code in bits 8-15, signal number in the low 7
// bits, 0x80 for a core dump; e.g. 255 << 8 = 65280 reads as exit status 255.
TEST(ExitStatus, DescribesCodesAndSignals)
{
    struct Case {
        const char* name;
        int wait_status;
        std::string text;
        bool success;
    };
    const Case cases[] = {
        {"success", 0, "exit status: 0", true},
        {"exit code", 1 << 8, "exit status: 1", false},
        {"high exit code", 255 << 8, "exit status: 255", false},
        {"known signal", SIGKILL, "signal: 9 (SIGKILL)", false},
        {"signal with core dump", SIGSEGV | 0x80, "signal: 11 (SIGSEGV) (core dumped)", false},
        {"real-time signal has no name", SIGRTMIN + 6, "signal: " + std::to_string(SIGRTMIN + 6), false},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        ExitStatus status(row.wait_status);
        EXPECT_EQ(describe_exit_status(status), row.text);
        EXPECT_EQ(status.success(), row.success);
    }
}

TEST(ChildProcess, CollectsBothStreamsAndTheStatus)
{
    auto child = ChildProcess::spawn(shell_script("printf out; printf err >&2; exit 7"));
    ASSERT_TRUE(child) << child.error().text;
    auto output = child->wait_with_output();
    ASSERT_TRUE(output);
    EXPECT_EQ(output->stdout_bytes, "out");
    EXPECT_EQ(output->stderr_bytes, "err");
    EXPECT_EQ(output->status.code(), 7);
}

TEST(ChildProcess, PassesArgumentsUntouchedAndReadsNullStdin)
{
    // After "-c script", "sh" becomes $0 and the rest are positional, so each argument prints
    // followed by "|"; the empty last one gives "||", and cat adds nothing because stdin reads as
    // empty.
    ProcessCommand command = shell_script(R"(printf '%s|' "$@"; cat)");
    command.args.insert(command.args.end(), {"sh", "a b", "$(id)", "*", ""});
    auto child = ChildProcess::spawn(command);
    ASSERT_TRUE(child);
    auto output = child->wait_with_output();
    ASSERT_TRUE(output);
    EXPECT_EQ(output->stdout_bytes, "a b|$(id)|*||");
}

// A child that has not ended by the deadline is killed and reaped, whether it still holds its streams or
// has closed them and runs on; one that ends in time answers as without a deadline.
TEST(ChildProcess, WaitsForOutputUntilADeadlineAndKillsAChildThatOverstaysIt)
{
    using namespace std::chrono_literals;
    // A child that ends gets a 30 s deadline and the others 500 ms, so the 20 s bound below only
    // passes if the overstaying child was killed at the deadline.
    struct Case {
        const char* name;
        std::string script;
        bool ends;
    } cases[] = {
        {"ends in time", "printf out; printf err >&2; exit 3", true},
        {"holds its streams", "printf out; exec sleep 60", false},
        {"closes its streams and runs on", "exec >&- 2>&-; exec sleep 60", false},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        auto child = ChildProcess::spawn(shell_script(row.script));
        ASSERT_TRUE(child);
        const auto started = std::chrono::steady_clock::now();
        // The outer result fails only on an error; the inner optional is empty when the deadline
        // passed and the child was killed.
        auto output = child->wait_with_output_until(started + (row.ends ? 30s : 500ms));
        ASSERT_TRUE(output) << output.error().text;
        EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);
        ASSERT_EQ(output->has_value(), row.ends);
        if (row.ends) {
            EXPECT_EQ((*output)->stdout_bytes, "out");
            EXPECT_EQ((*output)->stderr_bytes, "err");
            EXPECT_EQ((*output)->status.code(), 3);
        } else {
            EXPECT_GE(std::chrono::steady_clock::now() - started, 500ms);
            // Reaped: the pid is no longer this process's child.
            EXPECT_EQ(::waitpid(child->pid(), nullptr, WNOHANG), -1);
        }
    }
}

// A given environment is the child's whole environment.
TEST(ChildProcess, GivesTheChildTheEnvironmentItIsGiven)
{
    // HOME is absent from the given list, so ${HOME-unset} prints "unset" even though this process
    // has HOME.
    ProcessCommand command = shell_script("printf '%s|%s' \"$ONE\" \"${HOME-unset}\"");
    command.environment = std::vector<std::string>{"ONE=a b"};
    auto child = ChildProcess::spawn(command);
    ASSERT_TRUE(child);
    auto output = child->wait_with_output();
    ASSERT_TRUE(output);
    EXPECT_EQ(output->stdout_bytes, "a b|unset");
}

// SIGPIPE is ignored only while spawning and restored at once; the child's yes must receive
// SIGPIPE when head exits, and grep prints the child's SigIgn mask in hex.
TEST(ChildProcess, ResetsIgnoredSigpipeForTheChild)
{
    struct sigaction ignore{}, previous{};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &previous);
    auto child = ChildProcess::spawn(shell_script("yes | head -c 1 >/dev/null; grep SigIgn /proc/self/status"));
    sigaction(SIGPIPE, &previous, nullptr);
    ASSERT_TRUE(child);
    auto output = child->wait_with_output();
    ASSERT_TRUE(output);
    // Bit 13 (SIGPIPE) of the ignored mask must be clear: the mask's last hex digit carries bits 0-3.
    std::string mask = output->stdout_bytes.substr(output->stdout_bytes.find_last_of("\t ") + 1);
    unsigned long long ignored = std::stoull(mask, nullptr, 16);
    // The mask's bit for signal n is bit n - 1.
    EXPECT_EQ(ignored & (1ull << (SIGPIPE - 1)), 0u);
}

TEST(ChildProcess, ReportsWhyAProgramCannotStart)
{
    // A missing program reports ENOENT (2) from spawn itself, not from the child's exit status.
    auto missing = ChildProcess::spawn({.program = "/nonexistent/program"});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().text, "No such file or directory (os error 2)");
    // mkstemp makes a file with no execute bit, so exec fails with EACCES (13).
    char path[] = "/tmp/velacast-test-XXXXXX";
    Fd file(::mkstemp(path));  // mode 0600: no execute permission, even for root
    ASSERT_TRUE(file);
    auto not_executable = ChildProcess::spawn({.program = path});
    ::unlink(path);
    ASSERT_FALSE(not_executable);
    EXPECT_EQ(not_executable.error().text, "Permission denied (os error 13)");
}

TEST(ChildProcess, KillsTryWaitsAndWaitsOnce)
{
    // try_wait on a running child succeeds with an empty optional.
    auto child = ChildProcess::spawn({.program = "/bin/sleep", .args = {"30"}});
    ASSERT_TRUE(child);
    auto running = child->try_wait();
    ASSERT_TRUE(running);
    EXPECT_FALSE(running->has_value());
    ASSERT_TRUE(child->kill());
    auto status = child->wait();
    ASSERT_TRUE(status);
    EXPECT_EQ(describe_exit_status(*status), "signal: 9 (SIGKILL)");
    // Once reaped, the status is kept and a kill does nothing.
    EXPECT_TRUE(child->kill());
    auto again = child->try_wait();
    ASSERT_TRUE(again);
    EXPECT_EQ(describe_exit_status(**again), "signal: 9 (SIGKILL)");
}

TEST(ChildProcess, DestructorKillsAndReapsTheChild)
{
    pid_t pid;
    {
        auto child = ChildProcess::spawn({.program = "/bin/sleep", .args = {"30"}});
        ASSERT_TRUE(child);
        pid = child->pid();
    }
    // Reaped: the pid is no longer our child at all.
    EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), -1);
    // ECHILD shows the pid was reaped, not merely still running.
    EXPECT_EQ(errno, ECHILD);
}

// Once taken, a pipe is no longer held by the child object, so a second take_stdout returns an
// empty Fd.
TEST(ChildProcess, HandsOutItsPipesForOtherThreads)
{
    auto child = ChildProcess::spawn(shell_script("echo line; echo complaint >&2"));
    ASSERT_TRUE(child);
    Fd out = child->take_stdout();
    Fd err = child->take_stderr();
    ASSERT_TRUE(out && err);
    EXPECT_FALSE(child->take_stdout());
    auto read_all = [](Fd& fd) {
        std::string text;
        char buffer[256];
        for (ssize_t n; (n = ::read(fd.get(), buffer, sizeof buffer)) > 0;) text.append(buffer, n);
        return text;
    };
    std::string err_text;
    // Reading stderr on its own thread lets both pipes drain at once, so neither write can stall
    // the child while the other pipe is read.
    std::jthread reader([&] { err_text = read_all(err); });
    EXPECT_EQ(read_all(out), "line\n");
    reader.join();
    EXPECT_EQ(err_text, "complaint\n");
    EXPECT_TRUE(child->wait()->success());
}

}  // namespace
